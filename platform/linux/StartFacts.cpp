#include "platform/linux/StartFacts.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

namespace xydist::platform {

namespace {

// /dev/tty: the controlling terminal, whichever it is.
const dev_t controllingTerminalAlias = makedev(5, 0);

std::optional<dev_t> terminalDevice(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return st.st_rdev;
}

// The controlling terminal's device from /proc/self/stat (field 7, tty_nr;
// 0 without one). The command name in field 2 may hold blanks, so the
// fields are counted from its closing parenthesis.
std::optional<dev_t> controllingTerminal() {
  std::ifstream file("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(end + 1));
  std::string state;
  long parent = 0;
  long group = 0;
  long session = 0;
  unsigned long ttyNumber = 0;
  if (!(fields >> state >> parent >> group >> session >> ttyNumber) || ttyNumber == 0) return std::nullopt;
  // The kernel's encoding: minor in bits 0-7 and 20-31, major in 8-19, the
  // same as glibc's for numbers of this size.
  return makedev(major(ttyNumber), minor(ttyNumber));
}

}  // namespace

bool namesOwnTerminal(const std::string& path, int inFd, int outFd) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const std::optional<dev_t> controlling = controllingTerminal();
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
  for (const int fd : taken) ::close(fd);
  return static_cast<int>(taken.size());
}

long descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace xydist::platform
