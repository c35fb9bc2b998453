/*
 * Simulates a serial line on a clock of its own, with no thread or real delay. Scheduled actions
 * and cues put characters in a queue or set flags, and the waits test that state again after each
 * move of the clock. runUntil alone changes the clock. Termination and break requests stay set
 * once made, so later waits see them too.
 */
#include "platform/memory/MemorySerialPort.h"

#include <algorithm>

namespace xydist::platform {

namespace {

constexpr std::chrono::milliseconds tick{55};

}  // namespace

void MemorySerialPort::arrive(std::string_view characters) {
  // The cast keeps codes above 127 positive where char is signed: byte 0xE9 arrives as 233, not
  // -23.
  for (const char c : characters) arrive(ReceivedCharacter{.code = static_cast<std::uint8_t>(c)});
}

void MemorySerialPort::arrive(const ReceivedCharacter& character) {
  if (open_ || keepWhileClosed_) received_.push_back(character);
}

void MemorySerialPort::at(PortClock::duration after, std::function<void()> what) {
  scheduled_.emplace(now_ + after, std::move(what));
}

void MemorySerialPort::sendPaced(std::string_view characters, PortClock::duration characterTime) {
  PortClock::duration after = characterTime;
  for (const char c : characters) {
    // Each action holds its own copy of the character, so the caller's text may be gone by then.
    // With the clock at 100 ms and 10 ms a character, "AB" arrives at 110 and 120 ms.
    at(after, [this, c] { arrive(std::string_view(&c, 1)); });
    after += characterTime;
  }
}

void MemorySerialPort::advance(PortClock::duration time) { runUntil(now_ + time); }

void MemorySerialPort::runUntil(PortClock::time_point time) {
  while (!scheduled_.empty() && scheduled_.begin()->first <= time) {
    const auto next = scheduled_.begin();
    now_ = std::max(now_, next->first);
    auto what = std::move(next->second);
    // The entry leaves the schedule before its action runs, since the action may schedule more or
    // move the clock itself.
    scheduled_.erase(next);
    what();
  }
  // An action may already have moved the clock past this time; the maximum keeps it from going
  // back.
  now_ = std::max(now_, time);
}

bool MemorySerialPort::open() {
  ++openAttempts_;
  if (!present_) return false;
  open_ = true;
  ++opens_;
  return true;
}

void MemorySerialPort::close() {
  dtr_ = false;
  rts_ = false;
  open_ = false;
  overrun_ = false;
  hungUp_ = false;
  received_.clear();
}

ModemLines MemorySerialPort::modemLines() {
  ++modemTests_;
  return lines_;
}

std::size_t MemorySerialPort::discardInput() {
  const std::size_t waiting = received_.size();
  received_.clear();
  ++discards_;
  return waiting;
}

// Reports an overrun once, but a hang-up on every take until close() clears it.
Reception MemorySerialPort::take(std::vector<ReceivedCharacter>& into) {
  into.insert(into.end(), received_.begin(), received_.end());
  received_.clear();
  Reception reception{.overrun = overrun_, .hungUp = hungUp_};
  overrun_ = false;
  return reception;
}

Reception MemorySerialPort::receive(std::vector<ReceivedCharacter>& into, bool wait) {
  if (wait && nothingToTake()) {
    ++waits_;
    if (terminationRequested_) return Reception{.terminated = true};
    if (!waitCues_.empty()) {
      auto cue = std::move(waitCues_.front());
      waitCues_.pop_front();
      // One cue serves one wait: if it delivers nothing, the take returns empty instead of waiting
      // on.
      cue();
    } else {
      while (nothingToTake() && !terminationRequested_) {
        if (scheduled_.empty()) throw NothingToCome{};
        runUntil(scheduled_.begin()->first);
      }
    }
    if (terminationRequested_) return Reception{.terminated = true};
  }
  return take(into);
}

Reception MemorySerialPort::receiveUntil(std::vector<ReceivedCharacter>& into, PortClock::time_point deadline,
                                         bool breakEnds) {
  ++timedWaits_;
  for (;;) {
    // Tested before the deadline, so a character due exactly at the limit is still taken.
    if (!nothingToTake()) return take(into);
    if (terminationRequested_) return Reception{.terminated = true};
    if (breakEnds && breakRequested_) return Reception{.breakRequested = true};
    if (now_ >= deadline) return {};
    if (scheduled_.empty() || scheduled_.begin()->first > deadline) {
      runUntil(deadline);
    } else {
      runUntil(scheduled_.begin()->first);
    }
  }
}

Reception MemorySerialPort::awaitInput(PortClock::time_point deadline, bool breakEnds) {
  ++timedWaits_;
  for (;;) {
    // Unlike receiveUntil, this leaves the characters queued, and an overrun alone does not end
    // the wait.
    if (hungUp_) return Reception{.hungUp = true};
    if (!received_.empty()) return Reception{.waiting = true};
    if (terminationRequested_) return Reception{.terminated = true};
    if (breakEnds && breakRequested_) return Reception{.breakRequested = true};
    if (now_ >= deadline) return {};
    if (scheduled_.empty() || scheduled_.begin()->first > deadline) {
      runUntil(deadline);
    } else {
      runUntil(scheduled_.begin()->first);
    }
  }
}

TickOutcome MemorySerialPort::waitTick() {
  ++ticks_;
  advance(tick);
  // Runs after the actions due within the tick; a termination requested by either is reported for
  // this same tick.
  if (tickCue_) tickCue_(ticks_);
  return terminationRequested_ ? TickOutcome::terminated : TickOutcome::elapsed;
}

DeviceWait MemorySerialPort::awaitDevice() {
  ++deviceWaits_;
  if (!deviceWaitCues_.empty()) {
    auto cue = std::move(deviceWaitCues_.front());
    deviceWaitCues_.pop_front();
    cue();
  }
  if (terminationRequested_) return DeviceWait::terminated;
  if (breakRequested_) return DeviceWait::breakRequested;
  if (pathChanged_) {
    // A change is reported once; one that comes during the tick below waits for the next call.
    pathChanged_ = false;
    return DeviceWait::changed;
  }
  ++ticks_;
  advance(tick);
  if (tickCue_) tickCue_(ticks_);
  if (terminationRequested_) return DeviceWait::terminated;
  return breakRequested_ ? DeviceWait::breakRequested : DeviceWait::tick;
}

}  // namespace xydist::platform
