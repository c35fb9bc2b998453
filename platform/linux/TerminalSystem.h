#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <termios.h>

namespace xydist::platform {

// The system calls that keep the terminal (TerminalWatch, TerminalModes,
// ConsoleLocks), one function each, so that a test can stand in for the
// terminal and the process group and see what is asked, in order.
class TerminalSystem {
 public:
  virtual ~TerminalSystem() = default;

  // The terminal's foreground process group, and the program's own.
  virtual pid_t tcgetpgrp(int fd) = 0;
  virtual pid_t getpgrp() = 0;
  // A signal to one thread of the program.
  virtual int pthreadKill(pthread_t thread, int signal) = 0;
  virtual int tcgetattr(int fd, termios* mode) = 0;
  virtual int tcsetattr(int fd, int when, const termios* mode) = 0;
  // F_GETFL and F_SETFL.
  virtual int fcntl(int fd, int command, int argument) = 0;
  // The console keyboard's lock flags: KDGKBLED into *flags.
  virtual int getLockFlags(int fd, char* flags) = 0;
  // KDSKBLED.
  virtual int setLockFlags(int fd, char flags) = 0;

  // The running kernel's calls.
  static TerminalSystem& host();
};

}  // namespace xydist::platform
