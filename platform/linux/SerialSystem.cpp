/*
 * Forwards the serial port's device calls to the kernel and gives /proc and /sys files as text.
 * The device calls hand back the kernel's result unchanged, with errno left for the caller; the
 * text functions share one reader, which turns a file that cannot be opened into an empty string.
 * Callers reach all of it through one shared object behind the abstract interface.
 */
#include "platform/linux/SerialSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

namespace xydist::platform {

namespace {

// A file of /proc or /sys, whole; empty when it cannot be read.
std::string fileText(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  std::array<char, 16384> chunk{};
  // Files in /proc do not tell their length beforehand, so reading goes on until read gives 0; an
  // interrupting signal only repeats the call.
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

class HostSerialSystem final : public SerialSystem {
 public:
  // The leading :: reaches the C library's function; without it the name would find this member
  // first. The same holds for the forwarders below.
  int stat(const char* path, struct stat* node) override { return ::stat(path, node); }
  std::string kernelLocks() override { return fileText("/proc/locks"); }
  std::string kernelConsoles() override { return fileText("/proc/consoles"); }
  std::string activeConsoles() override { return fileText("/sys/class/tty/console/active"); }
  std::string terminalDevice(const std::string& name) override {
    // The name becomes one step of a path, so one that could lead elsewhere, such as ../x, gives
    // an empty text before any file is opened.
    if (name.empty() || name.find('/') != std::string::npos || name.starts_with(".")) return {};
    return fileText("/sys/class/tty/" + name + "/dev");
  }
  std::vector<std::string> processStats() override {
    std::vector<std::string> stats;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return stats;
    while (const dirent* entry = ::readdir(proc)) {
      const std::string name = entry->d_name;
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
        continue;
      }
      std::string text = fileText("/proc/" + name + "/stat");
      // A process may end between the listing and the read; its text is then empty and it is left
      // out.
      if (!text.empty()) stats.push_back(std::move(text));
    }
    ::closedir(proc);
    return stats;
  }
  int open(const char* path, int flags) override { return ::open(path, flags); }
  int close(int fd) override { return ::close(fd); }
  int flock(int fd, int operation) override { return ::flock(fd, operation); }
  int ioctl(int fd, unsigned long request, void* argument) override { return ::ioctl(fd, request, argument); }
  int tcgetattr(int fd, termios* mode) override { return ::tcgetattr(fd, mode); }
  int tcsetattr(int fd, int when, const termios* mode) override { return ::tcsetattr(fd, when, mode); }
  int tcflush(int fd, int queue) override { return ::tcflush(fd, queue); }
  ssize_t read(int fd, void* buffer, std::size_t size) override { return ::read(fd, buffer, size); }
  int poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) override {
    return ::poll(fds, count, timeoutMilliseconds);
  }
};

}  // namespace

SerialSystem& SerialSystem::host() {
  // Made at the first call, and once only even when several threads arrive together.
  static HostSerialSystem system;
  return system;
}

}  // namespace xydist::platform
