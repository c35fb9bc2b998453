/*
 * Puts a symbolic link in place by making it under a temporary name and renaming that over the
 * path, and takes it away later if it still names the same device. The two halves share device_:
 * make sets it only after the rename has succeeded, and while it is empty remove does nothing.
 */
#include "tools/DeviceLink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace xydist::instrument {

namespace {

std::string reason(const std::string& path, const std::string& what) {
  return path + ": " + what + ": " + std::strerror(errno);
}

// What the symbolic link at `path` names; empty when it is none.
std::string linkTarget(const std::string& path) {
  std::vector<char> text(4096);
  const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
  // readlink adds no terminator, and a result that fills the buffer may be cut short, so that
  // counts as no link.
  if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return {};
  return std::string(text.data(), static_cast<std::size_t>(n));
}

}  // namespace

void DeviceLink::make(const std::string& device) {
  struct stat found {};
  // lstat looks at the link itself, so a link whose device has gone is still seen as a link.
  if (::lstat(path_.c_str(), &found) == 0 && !S_ISLNK(found.st_mode)) {
    throw std::runtime_error(path_ + ": exists and is not a symbolic link; it is left as it is");
  }
  // The process id keeps running processes apart; a leftover of the same name is unlinked first,
  // since symlink fails on an existing name.
  const std::string fresh = path_ + ".new-" + std::to_string(::getpid());
  ::unlink(fresh.c_str());
  if (::symlink(device.c_str(), fresh.c_str()) != 0) throw std::runtime_error(reason(fresh, "cannot make the link"));
  if (::rename(fresh.c_str(), path_.c_str()) != 0) {
    // The text is built before unlink, which may change errno.
    const std::string why = reason(path_, "cannot make the link");
    ::unlink(fresh.c_str());
    throw std::runtime_error(why);
  }
  device_ = device;
}

void DeviceLink::remove() {
  if (device_.empty()) return;
  if (linkTarget(path_) == device_) ::unlink(path_.c_str());
  device_.clear();
}

}  // namespace xydist::instrument
