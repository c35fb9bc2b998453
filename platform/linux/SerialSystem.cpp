#include "platform/linux/SerialSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

namespace xydist::platform {

namespace {

class HostSerialSystem final : public SerialSystem {
 public:
  int stat(const char* path, struct stat* node) override { return ::stat(path, node); }
  std::string kernelLocks() override {
    const std::lock_guard hold{locksMutex_};
    // Kept open: opening the list costs more than the read, and the list
    // is read at every open of the port.
    if (locksFd_ < 0) locksFd_ = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    std::string text;
    if (locksFd_ < 0) return text;
    std::array<char, 16384> chunk{};
    // A read from the start makes the kernel list its locks afresh, and it
    // fills the buffer to the end of the list: a short read is that end.
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(locksFd_, chunk.data(), chunk.size(), at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(chunk.data(), static_cast<std::size_t>(got));
      if (static_cast<std::size_t>(got) < chunk.size()) break;
      at += got;
    }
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

 private:
  std::mutex locksMutex_;
  int locksFd_ = -1;
};

}  // namespace

SerialSystem& SerialSystem::host() {
  static HostSerialSystem system;
  return system;
}

}  // namespace xydist::platform
