#pragma once

#include <string>

#include "platform/WallClock.h"

namespace xydist::platform {

// The system's wall clock (CLOCK_REALTIME), as an administrator sets it.
class LinuxWallClock final : public WallClock {
 public:
  WallTime now() override;
};

// This machine's host name (gethostname); "localhost" when it has none.
std::string hostName();

}  // namespace xydist::platform
