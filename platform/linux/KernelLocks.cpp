/*
 * Turns the text of the kernel's lock list into HeldLock records, one line at a time, dropping a
 * line as soon as a field does not parse.
 */
#include "platform/linux/KernelLocks.h"

#include <cstdio>
#include <sstream>

namespace xydist::platform {

std::vector<HeldLock> parseLocks(const std::string& text) {
  std::vector<HeldLock> locks;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string id;
    std::string type;
    std::string kind;
    std::string mode;
    std::string file;
    long long pid = 0;
    if (!(words >> id >> type)) continue;
    if (type == "->") continue;  // waits for the lock above it, holds nothing
    if (!(words >> kind >> mode >> pid >> file)) continue;
    unsigned fileSystemMajor = 0;
    unsigned fileSystemMinor = 0;
    unsigned long long inode = 0;
    char end = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu%c", &fileSystemMajor, &fileSystemMinor, &inode, &end) != 3) continue;
    locks.push_back({static_cast<pid_t>(pid), fileSystemMajor, fileSystemMinor, static_cast<ino_t>(inode)});
  }
  return locks;
}

}  // namespace xydist::platform
