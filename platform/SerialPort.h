#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace xydist::platform {

enum class Parity : std::uint8_t { none, even, odd, mark, space };

// What the port is programmed with.
struct LineSettings {
  int speed = 300;  // baud
  Parity parity = Parity::even;
  int dataBits = 7;
  int stopBits = 2;
};

// The modem-status inputs; as a set of required lines, the lines in it.
struct ModemLines {
  bool cts = false;
  bool dsr = false;
  bool dcd = false;

  bool any() const { return cts || dsr || dcd; }
  // Every line of `required` is up in this status.
  bool cover(const ModemLines& required) const {
    return (cts || !required.cts) && (dsr || !required.dsr) && (dcd || !required.dcd);
  }
  friend bool operator==(const ModemLines&, const ModemLines&) = default;
};

// One received character with the line errors the port flagged with it.
struct ReceivedCharacter {
  std::uint8_t code = 0;
  bool framingError = false;
  bool breakSignal = false;
  bool parityError = false;

  friend bool operator==(const ReceivedCharacter&, const ReceivedCharacter&) = default;
};

// What a take of received characters met besides the characters.
struct Reception {
  bool overrun = false;         // the port lost characters before those taken
  bool hungUp = false;          // the device went away; nothing more will come
  bool terminated = false;      // the program was asked to end while waiting
  bool breakRequested = false;  // the operator's break ended a wait that a break may end
  bool waiting = false;         // characters wait to be taken (awaitInput)
};

// The clock a port's waits are timed by.
using PortClock = std::chrono::steady_clock;

enum class TickOutcome { elapsed, terminated };

// What ended a wait for an absent device.
enum class DeviceWait {
  tick,            // the next clock tick came
  changed,         // something on the device's path changed: it may be usable now
  breakRequested,  // the operator pressed the break key
  terminated,      // the program was asked to end
};

// A serial port as the instrument link uses it. The port receives on its own
// while it is open; the link takes what arrived when it reads.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens the device; false when the machine has no such port (or it is in
  // use elsewhere). Opening an open port is not done.
  virtual bool open() = 0;
  // Drops DTR and RTS, discards what was not taken and closes. Never fails;
  // closing a closed port does nothing.
  virtual void close() = 0;
  virtual void configure(const LineSettings& settings) = 0;
  virtual void setDtr(bool on) = 0;
  virtual void setRts(bool on) = 0;
  virtual ModemLines modemLines() = 0;
  // Drops every character received and not yet taken; how many there were
  // (1 when the device cannot tell whether there were any).
  virtual std::size_t discardInput() = 0;

  // Appends the characters received since the last take, in arrival order.
  // With `wait`, and nothing received yet, blocks without a time limit until
  // a character arrives, the device hangs up or a termination is requested.
  virtual Reception receive(std::vector<ReceivedCharacter>& into, bool wait) = 0;
  // As receive with a wait, which also ends at `deadline` (with nothing
  // taken) and, with `breakEnds`, at the operator's break request (one made
  // before the call ends it at once).
  virtual Reception receiveUntil(std::vector<ReceivedCharacter>& into, PortClock::time_point deadline,
                                 bool breakEnds) = 0;
  // Waits as receiveUntil does, but takes nothing: returns as soon as
  // characters wait (`waiting`), or as receiveUntil would end.
  virtual Reception awaitInput(PortClock::time_point deadline, bool breakEnds) = 0;
  // The time on the clock of receiveUntil.
  virtual PortClock::time_point now() = 0;

  // Waits for the next clock tick (about 55 ms) or a termination request.
  virtual TickOutcome waitTick() = 0;

  // Watching an absent device, for the open to take it the moment it can.
  // watchDevice starts watching and counts the clock ticks from now;
  // awaitDevice blocks until the next tick, a change on the device's path, a
  // break or a termination request (a request already made ends it at once);
  // stopWatching gives up what watching holds and does nothing when nothing
  // is watched.
  virtual void watchDevice() = 0;
  virtual DeviceWait awaitDevice() = 0;
  virtual void stopWatching() = 0;
};

}  // namespace xydist::platform
