#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

namespace xydist::platform {

// The system calls the Linux serial port makes on its device, one function
// each, so that a test can stand in for the device and record the order of
// the look before the open, the open, the flushes, the line changes and the
// settings.
class SerialSystem {
 public:
  virtual ~SerialSystem() = default;

  // The node a path names, through its symbolic links.
  virtual int stat(const char* path, struct stat* node) = 0;
  // The kernel's list of locks (/proc/locks); empty when it cannot be read.
  virtual std::string kernelLocks() = 0;
  // The kernel's consoles (/proc/consoles), the names of its active ones
  // (/sys/class/tty/console/active) and a terminal's device number by its
  // name (/sys/class/tty/NAME/dev, "4:64"); each empty when it cannot be
  // read.
  virtual std::string kernelConsoles() = 0;
  virtual std::string activeConsoles() = 0;
  virtual std::string terminalDevice(const std::string& name) = 0;
  // /proc/PID/stat of every process that may be read.
  virtual std::vector<std::string> processStats() = 0;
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

  // The running kernel's calls; holds only the kernel's list of locks open.
  static SerialSystem& host();
};

}  // namespace xydist::platform
