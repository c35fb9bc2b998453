#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace xydist::platform {

// A lock that the kernel lists in /proc/locks (flock, POSIX or open file
// description lock), with the node it is on as the list names it: the
// device of the file system that holds the node, and the node's inode.
struct HeldLock {
  pid_t pid = 0;  // -1 or 0 when the lock belongs to no one process
  unsigned fileSystemMajor = 0;
  unsigned fileSystemMinor = 0;
  ino_t inode = 0;

  // Whether the lock is on the node with this inode in the file system of
  // this device (stat's st_dev, split into major and minor).
  bool on(unsigned major, unsigned minor, ino_t node) const {
    return inode == node && fileSystemMajor == major && fileSystemMinor == minor;
  }
};

// The locks held (not those waited for) that /proc/locks lists; lines it
// cannot read are passed over.
std::vector<HeldLock> parseLocks(const std::string& text);

}  // namespace xydist::platform
