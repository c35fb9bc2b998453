/*
 * Answers questions about the running process from what the kernel reports: whether a path leads
 * to a terminal it already uses, and how many descriptors it may still open or hold at most.
 * Terminals are compared by device number, so names and links do not matter. Nothing is kept
 * between calls; each one reads the facts anew.
 */
#include "platform/linux/StartFacts.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/linux/ProcessStat.h"

namespace xydist::platform {

namespace {

// /dev/tty: the controlling terminal, whichever it is.
const dev_t controllingTerminalAlias = makedev(5, 0);

std::optional<dev_t> terminalDevice(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return st.st_rdev;
}

// The controlling terminal's device, as /proc/self/stat gives it.
std::optional<dev_t> controllingTerminal() {
  std::ifstream file("/proc/self/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::optional<ProcessStat> stat = parseProcessStat(text);
  if (!stat || !stat->hasTerminal) return std::nullopt;
  return makedev(stat->terminalMajor, stat->terminalMinor);
}

}  // namespace

bool namesOwnTerminal(const std::string& path, int inFd, int outFd) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const std::optional<dev_t> controlling = controllingTerminal();
  // /dev/tty has a number of its own, not that of the terminal behind it, so the comparison below
  // could not match it.
  if (st.st_rdev == controllingTerminalAlias) return controlling.has_value();
  for (const std::optional<dev_t> own : {terminalDevice(inFd), terminalDevice(outFd), controlling}) {
    if (own && *own == st.st_rdev) return true;
  }
  return false;
}

int freeDescriptors(int wanted) {
  std::vector<int> taken;
  while (static_cast<int>(taken.size()) < wanted) {
    // A path descriptor of the root: it always opens and touches nothing.
    const int fd = ::open("/", O_PATH | O_CLOEXEC);
    if (fd < 0) break;
    taken.push_back(fd);
  }
  // Closed only after the count: closing inside the loop would free each number for the next open.
  for (const int fd : taken) ::close(fd);
  return static_cast<int>(taken.size());
}

long descriptorLimit() {
  rlimit limit{};
  // A limit that cannot be read also gives -1.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace xydist::platform
