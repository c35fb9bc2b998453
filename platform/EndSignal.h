#pragma once

#include <optional>

namespace xydist::platform {

// Which signal asked the program to end, if one did: what the series data
// records of an end that was not the break key.
class EndSignal {
 public:
  virtual ~EndSignal() = default;
  virtual std::optional<int> endSignal() const = 0;
};

}  // namespace xydist::platform
