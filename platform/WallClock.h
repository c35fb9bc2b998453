#pragma once

#include <cstdint>

namespace xydist::platform {

// A reading of the wall clock: seconds since 1970-01-01T00:00:00Z and the
// nanoseconds into that second (0 to 999,999,999, also before 1970).
struct WallTime {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
};

// The wall clock the series data's rows are dated by. Abstract so that the
// rows of a test series get known times.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual WallTime now() = 0;
};

}  // namespace xydist::platform
