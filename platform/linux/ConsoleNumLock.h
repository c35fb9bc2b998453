#pragma once

#include <optional>

#include "platform/linux/TerminalSystem.h"

namespace xydist::platform {

// On a Linux virtual console NumLock is off after boot, and the keypad then
// sends arrows (keypad 4 is Left, which erases). While the station holds its
// console, NumLock is on; the lock flags go back as they were found at every
// end and stop. A terminal that refuses the console's request for the flags
// (anything but a virtual console) is never changed, and nothing is said.
class ConsoleNumLock {
 public:
  ConsoleNumLock(TerminalSystem& system, int fd);

  // At start and at each continue.
  void turnOn();
  // At every end and stop.
  void putBack();
  // The flags as found; none where the terminal is no console.
  std::optional<char> found() const { return found_; }

 private:
  TerminalSystem& system_;
  int fd_;
  std::optional<char> found_;
};

}  // namespace xydist::platform
