/*
 * Passes each terminal call straight to the kernel or C library, results and errno unchanged,
 * through one stateless object shared by the whole process.
 */
#include "platform/linux/TerminalSystem.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace xydist::platform {

namespace {

class HostTerminalSystem final : public TerminalSystem {
 public:
  // The leading :: is needed: a bare name would find this member and recurse without end.
  pid_t tcgetpgrp(int fd) override { return ::tcgetpgrp(fd); }
  pid_t getpgrp() override { return ::getpgrp(); }
  int pthreadKill(pthread_t thread, int signal) override { return ::pthread_kill(thread, signal); }
  int tcgetattr(int fd, termios* mode) override { return ::tcgetattr(fd, mode); }
  int tcsetattr(int fd, int when, const termios* mode) override { return ::tcsetattr(fd, when, mode); }
  int fcntl(int fd, int command, int argument) override { return ::fcntl(fd, command, argument); }
  int getLockFlags(int fd, char* flags) override { return ::ioctl(fd, KDGKBLED, flags); }
  // The flags go as the argument itself, not through a pointer.
  int setLockFlags(int fd, char flags) override {
    // Where char is signed, widening directly would extend the sign: 0x84 would become
    // 0xFFFFFFFFFFFFFF84 in 64 bits instead of 0x84.
    return ::ioctl(fd, KDSKBLED, static_cast<unsigned long>(static_cast<unsigned char>(flags)));
  }
};

}  // namespace

TerminalSystem& TerminalSystem::host() {
  // Built on the first call, so it is ready even during another file's static initialization.
  static HostTerminalSystem system;
  return system;
}

}  // namespace xydist::platform
