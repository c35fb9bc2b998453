#include "platform/memory/MemorySerialPort.h"

namespace xydist::platform {

void MemorySerialPort::arrive(std::string_view characters) {
  for (const char c : characters) arrive(ReceivedCharacter{.code = static_cast<std::uint8_t>(c)});
}

void MemorySerialPort::arrive(const ReceivedCharacter& character) {
  if (open_) received_.push_back(character);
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

Reception MemorySerialPort::receive(std::vector<ReceivedCharacter>& into, bool wait) {
  if (wait && received_.empty() && !overrun_ && !hungUp_) {
    ++waits_;
    if (terminationRequested_) return Reception{.terminated = true};
    if (waitCues_.empty()) throw NothingToCome{};
    auto cue = std::move(waitCues_.front());
    waitCues_.pop_front();
    cue();
    if (terminationRequested_) return Reception{.terminated = true};
  }
  into.insert(into.end(), received_.begin(), received_.end());
  received_.clear();
  Reception reception{.overrun = overrun_, .hungUp = hungUp_};
  overrun_ = false;
  return reception;
}

TickOutcome MemorySerialPort::waitTick() {
  ++ticks_;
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
    pathChanged_ = false;
    return DeviceWait::changed;
  }
  ++ticks_;
  if (tickCue_) tickCue_(ticks_);
  if (terminationRequested_) return DeviceWait::terminated;
  return breakRequested_ ? DeviceWait::breakRequested : DeviceWait::tick;
}

}  // namespace xydist::platform
