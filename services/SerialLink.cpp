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
  const bool discarded = port_.discardInput();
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
  if (discarded || !closedQuiet_ || mayHaveMissed) dropUntilQuiet(port_.now(), true);
  closedQuiet_ = true;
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

void SerialLink::receiveCharacter(const platform::ReceivedCharacter& received) {
  // A parity error decides alone: without "PE" such a character is taken
  // without an error, whatever else is flagged with it.
  const bool lineFault =
      received.parityError ? settings_.reportParity : (received.framingError || received.breakSignal);
  if (lineFault) pendingError_ = errors::deviceIoError;
  if (held_ == bufferSize) {
    pendingError_ = errors::receiveBufferOverflow;
    return;
  }
  const unsigned mask = (1U << settings_.dataBits) - 1U;
  unsigned code = received.code & mask;
  // A faulty character of fewer than 8 bits keeps a mark in its eighth bit.
  if (lineFault && settings_.dataBits < 8) code |= 0x80U;
  receiveBuffer_[(oldest_ + held_) % bufferSize] = static_cast<std::uint8_t>(code);
  ++held_;
}

void SerialLink::takeReceived(bool wait) {
  arrived_.clear();
  const platform::Reception reception = port_.receive(arrived_, wait);
  if (!arrived_.empty()) lastArrival_ = port_.now();
  if (reception.overrun) pendingError_ = errors::deviceIoError;
  for (const auto& received : arrived_) receiveCharacter(received);
  if (reception.hungUp) pendingError_ = errors::deviceIoError;
  if (reception.terminated) trap_.endProgram();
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
  // What arrived since the last take comes first, with any error it
  // brought; with nothing held the take waits at once.
  takeReceived(held_ == 0 && pendingError_ == 0);
  while (result.size() < static_cast<std::size_t>(count)) {
    if (pendingError_ != 0) trap_.raiseError(pendingError_, site);
    if (held_ == 0) {
      takeReceived(true);
      continue;
    }
    result.push_back(static_cast<char>(receiveBuffer_[oldest_]));
    oldest_ = (oldest_ + 1) % bufferSize;
    --held_;
  }
  return result;
}

SerialLink::Drop SerialLink::dropUntilQuiet(platform::PortClock::time_point lastArrival, bool atOpen) {
  const LineTimes times = lineTimes(settings_);
  const platform::PortClock::time_point limit = port_.now() + times.longestDrop;
  for (;;) {
    const platform::PortClock::time_point quietAt = lastArrival + times.quiet;
    if (!atOpen) {
      // At a close what comes is discarded in the device, so that a sender
      // watching the line sees it go; what waits already is looked at even
      // when the quiet time has passed.
      const platform::Reception reception = port_.awaitInput(std::min(quietAt, limit), true);
      if (reception.hungUp || reception.terminated || reception.breakRequested) return Drop::ended;
      const platform::PortClock::time_point now = port_.now();
      if (reception.waiting) {
        port_.discardInput();
        lastArrival = now;
      } else if (now >= quietAt) {
        return Drop::quiet;
      }
      if (now >= limit) return Drop::tooLong;
      continue;
    }
    // At an open what comes is read, for the line errors it may carry.
    const platform::PortClock::time_point now = port_.now();
    if (now >= quietAt) return Drop::quiet;
    if (now >= limit) return Drop::tooLong;
    const platform::PortClock::time_point until = std::min(quietAt, limit);
    arrived_.clear();
    const platform::Reception reception = port_.receiveUntil(arrived_, until, false);
    if (!arrived_.empty()) lastArrival = port_.now();
    const bool lineFault = std::any_of(arrived_.begin(), arrived_.end(), [](const auto& received) {
      return received.breakSignal || received.framingError;
    });
    if (lineFault || reception.hungUp) pendingError_ = errors::deviceIoError;
    if (reception.terminated) {
      close();
      trap_.endProgram();
    }
    if (reception.hungUp) return Drop::ended;
  }
}

void SerialLink::closeQuiet() {
  if (state_ == State::open) {
    // The point's lines are written by now; what waits, and what comes
    // until the line is quiet, is the tail of something the link will not
    // read. Characters held in the ring came at the latest with the last
    // take; those still in the device may have come just now.
    held_ = 0;
    closedQuiet_ = dropUntilQuiet(lastArrival_, false) == Drop::quiet;
  }
  close();
}

void SerialLink::close() {
  if (state_ == State::closed) return;
  closedAt_ = port_.now();
  port_.close();
  state_ = State::closed;
  oldest_ = 0;
  held_ = 0;
  pendingError_ = 0;
}

LinkTable::LinkTable(ErrorRaise& trap, platform::SerialPort& com1, platform::SerialPort& com2)
    : trap_(trap),
      links_{std::make_unique<SerialLink>(trap, com1), std::make_unique<SerialLink>(trap, com2)} {}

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
