/*
 * Hands each call straight to the kernel and returns its result unchanged: a failure is -1 with
 * errno set, and an interrupted call or a short write is left to the caller. The object holds no
 * state, so one instance serves all callers of host().
 */
#include "platform/linux/DataFileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace xydist::platform {

namespace {

class HostDataFileSystem final : public DataFileSystem {
 public:
  int stat(const char* path, struct stat* node) override { return ::stat(path, node); }
  int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  int fstat(int fd, struct stat* node) override { return ::fstat(fd, node); }
  int setStatusFlags(int fd, int flags) override { return ::fcntl(fd, F_SETFL, flags); }
  int flock(int fd, int operation) override { return ::flock(fd, operation); }
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    return ::pread(fd, buffer, size, offset);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override { return ::write(fd, buffer, size); }
  int fdatasync(int fd) override { return ::fdatasync(fd); }
  int fsync(int fd) override { return ::fsync(fd); }
  int ftruncate(int fd, off_t size) override { return ::ftruncate(fd, size); }
  int close(int fd) override { return ::close(fd); }

  RetriedOpen openRetrying(const std::string& path, const std::function<int()>& attempt,
                           std::chrono::milliseconds limit, const RetryWakeUps& wakeUps) override {
    // The qualified name reaches the free function; a bare openRetrying would find this member
    // first and call itself without end.
    return platform::openRetrying(path, attempt, limit, wakeUps);
  }
};

}  // namespace

DataFileSystem& DataFileSystem::host() {
  // Built at the first call and shared from then on; callers get a reference and never own it.
  static HostDataFileSystem system;
  return system;
}

}  // namespace xydist::platform
