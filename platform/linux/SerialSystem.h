#pragma once

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

namespace xydist::platform {

// The system calls the Linux serial port makes on its device, one function
// each, so that a test can stand in for the device and record the order of
// the open, the flushes, the line changes and the settings.
class SerialSystem {
 public:
  virtual ~SerialSystem() = default;

  virtual int open(const char* path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int flock(int fd, int operation) = 0;
  // Terminal requests: TIOCMBIS, TIOCMBIC, TIOCMGET, TIOCEXCL, TIOCNXCL,
  // TIOCGSERIAL, TIOCGICOUNT.
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual int tcgetattr(int fd, termios* mode) = 0;
  virtual int tcsetattr(int fd, int when, const termios* mode) = 0;
  virtual int tcflush(int fd, int queue) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
  virtual int poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) = 0;

  // The running kernel's calls; holds no state.
  static SerialSystem& host();
};

}  // namespace xydist::platform
