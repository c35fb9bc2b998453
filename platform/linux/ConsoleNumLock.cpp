#include "platform/linux/ConsoleNumLock.h"

#include <linux/kd.h>

namespace xydist::platform {

ConsoleNumLock::ConsoleNumLock(TerminalSystem& system, int fd) : system_(system), fd_(fd) {
  char flags = 0;
  if (system_.getLockFlags(fd_, &flags) == 0) found_ = flags;
}

void ConsoleNumLock::turnOn() {
  // The other locks, and the console's default flags in the high nibble,
  // stay as found.
  if (found_) system_.setLockFlags(fd_, static_cast<char>(*found_ | K_NUMLOCK));
}

void ConsoleNumLock::putBack() {
  if (found_) system_.setLockFlags(fd_, *found_);
}

}  // namespace xydist::platform
