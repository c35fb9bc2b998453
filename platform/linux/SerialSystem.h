#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/linux/TerminalJudgement.h"

namespace xydist::platform {

// The system calls the Linux serial port makes on its device, one function
// each, so that a test can stand in for the device and record the order of
// the look before the open, the open, the flushes, the line changes and the
// settings. The look at whether the system uses the device is that of
// every judgement of a terminal's use (TerminalFacts).
class SerialSystem : public TerminalFacts {
 public:
  ~SerialSystem() override = default;

  // The node a path names, through its symbolic links.
  virtual int stat(const char* path, struct stat* node) = 0;
  // The kernel's list of locks (/proc/locks); empty when it cannot be read.
  virtual std::string kernelLocks() = 0;
  // Whether the kernel lets this process open a terminal that another holds
  // for exclusive use (TIOCEXCL stops every process but one with
  // CAP_SYS_ADMIN, as root has it).
  virtual bool passesExclusiveUse() = 0;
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
