/*
 * Classifies a path without following a link in its last component, and returns a link's target
 * text unresolved.
 */
#include "platform/linux/LinuxPathLookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace xydist::platform {

PathEntry LinuxPathLookup::entry(const std::string& path) const {
  using Kind = PathEntry::Kind;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  if (S_ISDIR(info.st_mode)) return {Kind::directory, {}};
  if (S_ISREG(info.st_mode)) return {Kind::regular, {}};
  if (!S_ISLNK(info.st_mode)) return {Kind::other, {}};
  // A link's size is its target's length, where the file system tells it.
  std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    // A link removed since the lstat ends here, as a missing name does.
    if (length < 0) return {};
    // readlink truncates silently, so a full buffer proves nothing: with st_size 0, a 300-byte
    // target fills 256 bytes, then fits in 512.
    if (static_cast<std::size_t>(length) < target.size()) {
      return {Kind::link, std::string(target.data(), static_cast<std::size_t>(length))};
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace xydist::platform
