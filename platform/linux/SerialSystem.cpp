#include "platform/linux/SerialSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace xydist::platform {

namespace {

class HostSerialSystem final : public SerialSystem {
 public:
  int stat(const char* path, struct stat* node) override { return ::stat(path, node); }
  std::string kernelLocks() override {
    std::string text;
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    std::array<char, 16384> chunk{};
    for (;;) {
      const ssize_t got = ::read(fd, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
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
  static HostSerialSystem system;
  return system;
}

}  // namespace xydist::platform
