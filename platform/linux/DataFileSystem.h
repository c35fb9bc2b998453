#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/linux/OpenRetry.h"

namespace xydist::platform {

// The system calls the series data file makes, one function each, so that
// a test can make one of them fail (a sync the disk refuses, an open that
// rotation's window denies) while the others reach the real files; and the
// wait for a reopen that rotation may mend, so that a test need not wait.
class DataFileSystem {
 public:
  virtual ~DataFileSystem() = default;

  virtual int stat(const char* path, struct stat* node) = 0;
  virtual int open(const char* path, int flags, mode_t mode) = 0;
  virtual int fstat(int fd, struct stat* node) = 0;
  virtual int setStatusFlags(int fd, int flags) = 0;  // fcntl F_SETFL
  virtual int flock(int fd, int operation) = 0;
  virtual ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) = 0;
  virtual ssize_t write(int fd, const void* buffer, std::size_t size) = 0;
  virtual int fdatasync(int fd) = 0;
  virtual int fsync(int fd) = 0;
  virtual int ftruncate(int fd, off_t size) = 0;
  virtual int close(int fd) = 0;

  // platform::openRetrying.
  virtual RetriedOpen openRetrying(const std::string& path, const std::function<int()>& attempt,
                                   std::chrono::milliseconds limit, const RetryWakeUps& wakeUps) = 0;

  // The running kernel's calls.
  static DataFileSystem& host();
};

}  // namespace xydist::platform
