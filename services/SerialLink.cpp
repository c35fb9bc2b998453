#include "services/SerialLink.h"
#include "series/ErrorNumbers.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>

namespace xydist {

namespace {

constexpr int largestRecordLength = 32735;
constexpr std::size_t recordSpaceOverhead = 32;
constexpr std::size_t deviceNameLength = 5;

bool validMode(std::string_view mode) {
  if (mode.empty()) return false;
  constexpr std::string_view letters = "ABIORabior";
  return letters.find(mode.front()) != std::string_view::npos;
}

}  // namespace

SerialLink::LineTimes SerialLink::lineTimes(const SerialSettings& settings) {
  using std::chrono::microseconds;
  // A start bit, the data bits, the parity bit and the stop bits.
  const int bits = 1 + settings.dataBits + (settings.parity == platform::Parity::none ? 0 : 1) + settings.stopBits;
  const microseconds character{1'000'000L * bits / settings.speed};
  const platform::PortClock::duration quiet = std::max<platform::PortClock::duration>(2 * character,
                                                                                       std::chrono::milliseconds(40));
  return {character, quiet, 17 * character + quiet};
}

void SerialLink::reset() {
  port_.setDtr(false);
  port_.setRts(false);
  oldest_ = 0;
  held_ = 0;
  pendingError_ = 0;
  settings_ = SerialSettings{};
}

bool SerialLink::openPort() {
  // A present port is opened at once, with nothing watched.
  if (port_.open()) return true;

  struct Watching {
    explicit Watching(platform::SerialPort& watched) : port(watched) { port.watchDevice(); }
    ~Watching() { port.stopWatching(); }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
    platform::SerialPort& port;
  } watching{port_};

  int ticks = 0;
  while (ticks < absentTicks) {
    switch (port_.awaitDevice()) {
      case platform::DeviceWait::tick: ++ticks; break;
      case platform::DeviceWait::changed: break;
      // The trap routine's first output item sees the break and ends the
      // program.
      case platform::DeviceWait::breakRequested: return false;
      case platform::DeviceWait::terminated: trap_.endProgram();
    }
    if (port_.open()) return true;
  }
  return false;
}

void SerialLink::prepare(SerialPortId id, std::string_view textAfterDeviceName, CallSite site) {
  if (!openPort()) trap_.raiseError(errors::deviceUnavailable, site);
  // The time the line went unwatched, from the moment the last close began
  // to now, with the port open again.
  const std::optional<platform::PortClock::duration> unwatched =
      closedAt_ ? std::optional{port_.now() - *closedAt_} : std::nullopt;
  state_ = State::prepared;
  reset();
  settings_.port = id;

  const auto parsed = parseSerialSettings(id, textAfterDeviceName);
  if (!parsed) {
    close();
    trap_.raiseError(errors::badSettings, site);
  }
  settings_ = *parsed;

  port_.configure(settings_.lineSettings());
  // Settings that take the speed away from 0 make a serial driver raise DTR
  // and RTS: RTS is set as the settings want right after them, so an RTS the
  // settings keep off is up for no longer than between two calls.
  port_.setRts(!settings_.rtsOff);
  port_.setDtr(true);
  // Whatever waited in the device is dropped, with what arrived while the
  // port still had its earlier settings: the link starts with the characters
  // received in its own.
  const std::size_t discarded = port_.discardInput();
  lastArrival_ = port_.now();

  if (!requiredLinesUp()) {
    close();
    trap_.raiseError(errors::deviceTimeout, site);
  }
  // Characters that waited are part of something under way, as is what
  // follows a close on a line that was not quiet: all of it is dropped. A
  // port closed for longer than a character time may have missed the start
  // of a record (a UART's receiver is off while its port is closed, and its
  // discard then finds nothing): the line is not known to be quiet either.
  const bool mayHaveMissed = !unwatched || *unwatched > lineTimes(settings_).character;
  if (discarded > 0 || !closedQuiet_ || mayHaveMissed) {
    // Nothing is taken until the line is quiet (the drop sees to that).
    // What the open's discard threw away came while the port was closed,
    // which a UART would never have received: it is not told; the rest of
    // it, which the drop meets, is.
    if (dropUntilQuiet(port_.now(), true) == Drop::tooLong) boundMet_ = true;
  }
  closedQuiet_ = true;
  // A line that sends without pause: the read says so, and takes nothing.
  if (boundMet_) pendingError_ = errors::deviceIoError;
  boundMet_ = false;
}

bool SerialLink::requiredLinesUp() {
  const auto& required = settings_.requiredLines;
  if (!required.any()) return true;
  const int longest = std::max({settings_.ctsTime, settings_.dsrTime, settings_.dcdTime});
  const int tests = (longest / 50) | 1;
  for (int test = 0; test < tests; ++test) {
    if (port_.modemLines().cover(required)) return true;
    if (port_.waitTick() == platform::TickOutcome::terminated) {
      close();
      trap_.endProgram();
    }
  }
  return false;
}

bool SerialLink::lineFault(const platform::ReceivedCharacter& received) const {
  // A parity error decides alone: without "PE" such a character is taken
  // without an error, whatever else is flagged with it.
  return received.parityError ? settings_.reportParity : (received.framingError || received.breakSignal);
}

void SerialLink::store(const platform::ReceivedCharacter& received, bool faulty) {
  if (held_ == bufferSize) {
    pendingError_ = errors::receiveBufferOverflow;
    return;
  }
  const unsigned mask = (1U << settings_.dataBits) - 1U;
  unsigned code = received.code & mask;
  // A faulty character of fewer than 8 bits keeps a mark in its eighth bit.
  if (faulty && settings_.dataBits < 8) code |= 0x80U;
  receiveBuffer_[(oldest_ + held_) % bufferSize] = static_cast<std::uint8_t>(code);
  ++held_;
}

namespace {

// CR, LF and blanks, judged without the parity bit as the record's decoding
// reads them.
bool blank(std::uint8_t code) {
  const unsigned plain = code & 0x7FU;
  return plain == '\r' || plain == '\n' || plain == ' ';
}

}  // namespace

bool SerialLink::endsTerminator(std::uint8_t code) const {
  return run_.followsRecord && run_.characters + 1 > 2 && !(run_.blanksOnly && blank(code));
}

void SerialLink::joinRun(std::uint8_t code) {
  // Longer than a terminator: CR, LF and blanks so far were the record's
  // terminator, and the rest is a run of its own; anything else is all one
  // run that is no terminator.
  if (endsTerminator(code)) {
    if (run_.blanksOnly) {
      run_ = {};
    } else {
      run_.followsRecord = false;
    }
  }
  if (run_.characters == 0) runStart_ = port_.now();
  ++run_.characters;
  if (!blank(code)) run_.blanksOnly = false;
}

void SerialLink::frameCharacter(const platform::ReceivedCharacter& received, std::size_t recordLength) {
  const bool faulty = lineFault(received);
  if (faulty) pendingError_ = errors::deviceIoError;
  if (frame_ == Frame::quiet) {
    frame_ = Frame::record;
    recordSoFar_ = 0;
    run_ = {};
  }
  if (frame_ == Frame::record) {
    joinRun(received.code);
    store(received, faulty);
    if (++recordSoFar_ < recordLength) return;
    // The record is whole. What came with it in the same take (a reader
    // that was late, or stopped, sees the line's characters together) is
    // its terminator, or makes it no record.
    frame_ = Frame::unframed;
    recordStart_ = runStart_;
    run_ = {.followsRecord = true};
    recordWhole_ = true;
    return;
  }
  if (recordWhole_ && endsTerminator(received.code)) {
    // Longer than a terminator: what waited is more than one record, and
    // none of it is taken.
    recordWhole_ = false;
    voided_ = true;
    oldest_ = 0;
    held_ = 0;
    run_ = {.characters = recordLength + run_.characters + 1, .blanksOnly = false};
    runStart_ = recordStart_;
    return;
  }
  joinRun(received.code);
}

void SerialLink::takeFramed(const platform::Reception& reception, std::size_t recordLength) {
  if (!arrived_.empty()) lastArrival_ = port_.now();
  if (reception.overrun) pendingError_ = errors::deviceIoError;
  for (const auto& received : arrived_) frameCharacter(received, recordLength);
  if (reception.hungUp) pendingError_ = errors::deviceIoError;
  if (reception.terminated) trap_.endProgram();
}

void SerialLink::endRun(bool quietAfter) {
  if (run_.characters > 0) {
    const bool terminator =
        afterRecord_ && (run_.blanksOnly || (quietAfter && run_.followsRecord && run_.characters <= 2));
    if (!terminator && drops_ != nullptr) drops_->recordDropped(run_.characters, port_.now());
    afterRecord_ = terminator && run_.blanksOnly;
  }
  run_ = {};
}

void SerialLink::lineQuiet(std::string& taken) {
  const bool dropped = run_.characters > 0;
  if (frame_ == Frame::record) {
    // A fragment: the record starts again with the next character.
    taken.clear();
    oldest_ = 0;
    held_ = 0;
    recordSoFar_ = 0;
  }
  endRun(true);
  frame_ = Frame::quiet;
  if (!dropped) return;
  // Discarded in the device too, so that a sender watching the line sees
  // its characters go. What that discard finds came just now: the line is
  // not quiet after all.
  const std::size_t unseen = port_.discardInput();
  if (unseen > 0) {
    frame_ = Frame::unframed;
    run_ = {.characters = unseen, .blanksOnly = false};
    lastArrival_ = port_.now();
  }
}

void SerialLink::abandonRecord() {
  if (frame_ == Frame::record || recordWhole_) {
    frame_ = Frame::unframed;
    run_ = {};
  }
  recordWhole_ = false;
}

void SerialLink::settleRow() {
  if (drops_ == nullptr) return;
  const std::optional<platform::PortClock::time_point> due = drops_->rowDue();
  if (due && port_.now() >= *due) drops_->writeRow();
}

std::string SerialLink::read(int count, CallSite site) {
  std::string result;
  if (count == 0) return result;
  try {
    result.reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    // No room for the result: the link keeps every character it holds.
    trap_.raiseError(errors::outOfTextSpace, site);
  }
  const std::size_t recordLength = static_cast<std::size_t>(count);
  const LineTimes times = lineTimes(settings_);
  if (pendingError_ != 0) {
    // What arrived since the last take comes first, with any error it
    // brought: a later error replaces the earlier one.
    abandonRecord();
    arrived_.clear();
    takeFramed(port_.receive(arrived_, false), recordLength);
  }
  for (;;) {
    if (pendingError_ != 0) {
      // The record under way is lost; the characters still in the ring
      // stay there.
      abandonRecord();
      trap_.raiseError(pendingError_, site);
    }
    // On a quiet line the wait has no limit; otherwise it ends when the
    // line would be quiet, or a run without pause reaches the longest drop,
    // and in any case when a held drop row is due.
    std::optional<platform::PortClock::time_point> until;
    if (frame_ != Frame::quiet) until = lastArrival_ + times.quiet;
    if (frame_ == Frame::unframed && run_.characters > 0) until = std::min(*until, runStart_ + times.longestDrop);
    if (drops_ != nullptr) {
      if (const auto due = drops_->rowDue()) until = until ? std::min(*until, *due) : *due;
    }
    arrived_.clear();
    platform::Reception reception;
    if (!until) {
      reception = port_.receive(arrived_, true);
    } else {
      // A wait that mostly ends with nothing: it only looks, and takes
      // what came once something did.
      reception = port_.awaitInput(*until, false);
      if (reception.waiting) reception = port_.receive(arrived_, false);
    }
    voided_ = false;
    takeFramed(reception, recordLength);
    if (voided_) result.clear();
    if (pendingError_ != 0) continue;
    while (held_ > 0) {
      result.push_back(static_cast<char>(receiveBuffer_[oldest_]));
      oldest_ = (oldest_ + 1) % bufferSize;
      --held_;
    }
    if (recordWhole_) {
      // Taken; what follows it is judged when the line is quiet again.
      recordWhole_ = false;
      afterRecord_ = true;
      // What was dropped while it was awaited is told before its lines.
      if (drops_ != nullptr) drops_->writeRow();
      return result;
    }
    const platform::PortClock::time_point now = port_.now();
    if (arrived_.empty() && frame_ != Frame::quiet && now >= lastArrival_ + times.quiet) {
      lineQuiet(result);
    } else if (frame_ == Frame::unframed && run_.characters > 0 && now >= runStart_ + times.longestDrop) {
      // A line that sends without pause: told, and the read says so.
      endRun(false);
      pendingError_ = errors::deviceIoError;
    }
    settleRow();
  }
}

SerialLink::Drop SerialLink::dropUntilQuiet(platform::PortClock::time_point lastArrival, bool atOpen) {
  const LineTimes times = lineTimes(settings_);
  const platform::PortClock::time_point limit = port_.now() + times.longestDrop;
  // Nothing the drop meets is taken.
  if (frame_ != Frame::unframed) {
    frame_ = Frame::unframed;
    run_ = {};
  }
  for (;;) {
    const platform::PortClock::time_point quietAt = lastArrival + times.quiet;
    const platform::PortClock::time_point until = std::min(quietAt, limit);
    arrived_.clear();
    platform::Reception reception;
    if (!atOpen) {
      // What waits already is looked at even when the quiet time has passed.
      reception = port_.awaitInput(until, true);
      if (reception.hungUp || reception.terminated || reception.breakRequested) {
        // The line went away or the station ends: nothing is judged.
        run_ = {};
        return Drop::ended;
      }
      if (reception.waiting && port_.receive(arrived_, false).hungUp) {
        run_ = {};
        return Drop::ended;
      }
    } else {
      // At an open what comes is read, for the line errors it may carry.
      if (port_.now() < until) reception = port_.receiveUntil(arrived_, until, false);
      const bool lineFault = std::any_of(arrived_.begin(), arrived_.end(), [](const auto& received) {
        return received.breakSignal || received.framingError;
      });
      if (lineFault || reception.hungUp) pendingError_ = errors::deviceIoError;
      if (reception.terminated) {
        close();
        trap_.endProgram();
      }
      if (reception.hungUp) {
        run_ = {};
        return Drop::ended;
      }
    }
    const platform::PortClock::time_point now = port_.now();
    if (!arrived_.empty()) {
      for (const auto& received : arrived_) joinRun(received.code);
      // Discarded in the device as well, so that a sender watching the line
      // sees them go; what that discard finds was not seen, and is no
      // terminator.
      const std::size_t unseen = port_.discardInput();
      run_.characters += unseen;
      if (unseen > 0) run_.blanksOnly = false;
      lastArrival = now;
    } else if (now >= quietAt) {
      endRun(true);
      frame_ = Frame::quiet;
      return Drop::quiet;
    }
    if (now >= limit) {
      // Told now; the drop goes on at the next open.
      endRun(false);
      return Drop::tooLong;
    }
  }
}

void SerialLink::closeQuiet() {
  if (state_ == State::open) {
    // The point's lines are written by now; what comes until the line is
    // quiet is the record's terminator, or something the link will not
    // read.
    held_ = 0;
    abandonRecord();
    const Drop drop = dropUntilQuiet(lastArrival_, false);
    closedQuiet_ = drop == Drop::quiet;
    if (drop == Drop::tooLong) boundMet_ = true;
  }
  close();
  // Held drops go out before the station waits for anything else; at an
  // end nothing waits for the disk, and they are not written.
  if (drops_ != nullptr) drops_->writeRow();
}

void SerialLink::close() {
  if (state_ == State::closed) return;
  closedAt_ = port_.now();
  port_.close();
  state_ = State::closed;
  oldest_ = 0;
  held_ = 0;
  pendingError_ = 0;
  if (frame_ == Frame::record || recordWhole_) frame_ = Frame::unframed;
  recordWhole_ = false;
}

LinkTable::LinkTable(ErrorRaise& trap, platform::SerialPort& com1, platform::SerialPort& com2, DropNotice* drops)
    : trap_(trap),
      links_{std::make_unique<SerialLink>(trap, com1, drops), std::make_unique<SerialLink>(trap, com2, drops)} {}

void LinkTable::openLink(std::string_view mode, int linkNumber, std::string_view settings, int recordLength,
                         CallSite site) {
  if (!validMode(mode)) trap_.raiseError(errors::badLinkMode, site);
  if (settings.empty()) trap_.raiseError(errors::badSettings, site);
  const std::string text = significantSettings(settings);

  SerialPortId id{};
  switch (deviceNamed(text)) {
    case LinkDevice::com1: id = SerialPortId::com1; break;
    case LinkDevice::com2: id = SerialPortId::com2; break;
    default:
      // The keyboard, screen, null and printer devices and disk files are not
      // reachable through links on this station.
      trap_.raiseError(errors::deviceUnavailable, site);
  }
  SerialLink& link = *links_[index(id)];
  if (link.isOpen()) trap_.raiseError(errors::linkAlreadyOpen, site);

  link.prepare(id, std::string_view{text}.substr(deviceNameLength), site);

  if (open_.contains(linkNumber)) {
    link.close();
    trap_.raiseError(errors::linkAlreadyOpen, site);
  }
  if (recordLength < 0 || recordLength > largestRecordLength) {
    link.close();
    trap_.raiseError(errors::invalidOperation, site);
  }
  try {
    open_.emplace(linkNumber, OpenLink{id, std::vector<char>(recordSpaceOverhead + static_cast<std::size_t>(recordLength))});
  } catch (const std::bad_alloc&) {
    link.close();
    trap_.raiseError(errors::outOfTextSpace, site);
  }
  link.markOpen();
}

std::string LinkTable::readLink(int linkNumber, int count, CallSite site) {
  const auto found = open_.find(linkNumber);
  if (found == open_.end()) trap_.raiseError(errors::badLinkMode, site);
  if (count < 0) trap_.raiseError(errors::invalidOperation, site);
  return links_[index(found->second.port)]->read(count, site);
}

void LinkTable::closeLinks() {
  for (const auto& [number, link] : open_) links_[index(link.port)]->closeQuiet();
  open_.clear();
}

void LinkTable::closeLinksAtEnd() {
  for (const auto& [number, link] : open_) links_[index(link.port)]->close();
  open_.clear();
}

}  // namespace xydist
