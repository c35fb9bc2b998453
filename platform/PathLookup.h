#pragma once

#include <string>

namespace xydist::platform {

// What one name shows without following a final link.
struct PathEntry {
  enum class Kind { missing, link, directory, regular, other };
  Kind kind = Kind::missing;
  std::string linkTarget;  // of a link
};

class PathLookup {
 public:
  virtual ~PathLookup() = default;
  // The entry of one name in an absolute folder whose own links are
  // already followed.
  virtual PathEntry entry(const std::string& path) const = 0;
};

}  // namespace xydist::platform
