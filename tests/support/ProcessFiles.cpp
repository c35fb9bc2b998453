/*
 * Reads a process's /proc entries to tell what it holds open, whether it is blocked in an endless
 * poll and how many write calls it has made, and asks a terminal how much input is waiting.
 */
#include "tests/support/ProcessFiles.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>

namespace xydist::testing {

namespace fs = std::filesystem;

bool holdsOpen(pid_t pid, const fs::path& path) {
  struct stat wanted {};
  if (::stat(path.c_str(), &wanted) != 0) return false;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    struct stat open {};
    // stat follows the descriptor's link to the open file, so another name for the same file still
    // matches.
    if (::stat(entry.path().c_str(), &open) == 0 && open.st_dev == wanted.st_dev && open.st_ino == wanted.st_ino &&
        open.st_rdev == wanted.st_rdev) {
      return true;
    }
  }
  return false;
}

std::optional<int> unreadInput(const fs::path& terminal) {
  const int fd = ::open(terminal.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  int unread = 0;
  // FIONREAD counts the waiting bytes without consuming them.
  const bool asked = ::ioctl(fd, FIONREAD, &unread) == 0;
  ::close(fd);
  if (!asked) return std::nullopt;
  return unread;
}

bool pollsWithoutLimit(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fds;
  std::string count;
  std::string timeout;
  if (!(call >> number >> fds >> count >> timeout)) return false;
  // Arguments are printed in hex: a poll timeout of -1 matches as 0xffffffff, a null ppoll timeout
  // pointer as 0x0. A process not blocked reads "running", which fails the number extraction above
  // and gives false.
  return (number == SYS_poll && timeout == "0xffffffff") || (number == SYS_ppoll && timeout == "0x0");
}

std::optional<long long> writeCalls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string name; io >> name;) {
    long long value = 0;
    if (!(io >> value)) break;
    if (name == "syscw:") return value;
  }
  return std::nullopt;
}

}  // namespace xydist::testing
