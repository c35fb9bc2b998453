#pragma once

#include "platform/PathLookup.h"

namespace xydist::platform {

// lstat and readlink. A name that cannot be looked at (no search right on
// its folder) is taken as missing: the station could not open it either.
class LinuxPathLookup final : public PathLookup {
 public:
  PathEntry entry(const std::string& path) const override;
};

}  // namespace xydist::platform
