#include "platform/linux/StartFacts.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/linux/TerminalJudgement.h"

namespace xydist::platform {

bool namesOwnTerminal(const std::string& path, int inFd, int outFd) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  // The judgement the serial port's open and the device check make too.
  KernelTerminalFacts kernel;
  return ownTerminal(kernel, {st.st_rdev, st.st_dev}, {inFd, outFd, STDERR_FILENO});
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
