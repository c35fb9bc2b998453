#pragma once

#include <cstdint>

#include "platform/WallClock.h"

namespace xydist::platform {

// A wall clock for tests: each reading is one step later than the one
// before, from a fixed start.
class MemoryWallClock final : public WallClock {
 public:
  explicit MemoryWallClock(WallTime start = {1798277400, 0}, std::int64_t stepNanoseconds = 1000000)
      : next_(start), step_(stepNanoseconds) {}

  WallTime now() override {
    const WallTime reading = next_;
    const std::int64_t nanoseconds = next_.nanoseconds + step_;
    next_.seconds += nanoseconds / 1000000000;
    next_.nanoseconds = static_cast<std::int32_t>(nanoseconds % 1000000000);
    ++readings_;
    return reading;
  }

  int readings() const { return readings_; }

 private:
  WallTime next_;
  std::int64_t step_;
  int readings_ = 0;
};

}  // namespace xydist::platform
