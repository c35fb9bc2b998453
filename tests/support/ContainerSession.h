#pragma once

// A devpts instance of a container's own, for tests of what is judged by a
// pseudo-terminal's number. Only root can make one.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace xydist::testing {

// A child in a mount namespace of its own whose /dev/pts is a new devpts
// instance, in a session whose controlling terminal is that instance's
// terminal of the given number; it waits until it is ended.
class ContainerSession {
 public:
  explicit ContainerSession(unsigned number) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Nothing of the host's terminals goes with it.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != ready[1]) ::close(fd);
      }
      char answer = run(number);
      (void)!::write(ready[1], &answer, 1);
      if (answer != 'r') ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    (void)!::read(ready[0], &answer, 1);
    ::close(ready[0]);
    ready_ = answer == 'r';
  }
  ~ContainerSession() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ContainerSession(const ContainerSession&) = delete;
  ContainerSession& operator=(const ContainerSession&) = delete;
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  static char run(unsigned number) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 'n';
    // The host's instances out of sight, as in a container, and a new one.
    while (::umount2("/dev/pts", MNT_DETACH) == 0) {
    }
    if (::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0) return 'n';
    // Its terminals are numbered from 0: made until one has the number.
    for (;;) {
      const int master = ::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
      int index = -1;
      if (master < 0 || ::ioctl(master, TIOCGPTN, &index) != 0 || ::unlockpt(master) != 0) return 'n';
      if (static_cast<unsigned>(index) < number) continue;
      if (static_cast<unsigned>(index) > number) return 'n';
      const std::string slave = "/dev/pts/" + std::to_string(index);
      if (::setsid() < 0) return 'n';
      const int terminal = ::open(slave.c_str(), O_RDWR);  // its controlling terminal from now on
      if (terminal < 0) return 'n';
      return 'r';
    }
  }
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace xydist::testing
