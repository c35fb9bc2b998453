/*
 * Asks the system afresh for the time and the host name at each call.
 */
#include "platform/linux/LinuxWallClock.h"

#include <limits.h>
#include <time.h>
#include <unistd.h>

namespace xydist::platform {

WallTime LinuxWallClock::now() {
  timespec time{};
  ::clock_gettime(CLOCK_REALTIME, &time);
  return {static_cast<std::int64_t>(time.tv_sec), static_cast<std::int32_t>(time.tv_nsec)};
}

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte is held back, so the zeroed buffer ends in a null whatever was written.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace xydist::platform
