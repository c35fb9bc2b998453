/*
 * Carries out the serial port's calls on the running kernel. Device calls go straight to the
 * system call of the same name, with its result and errno left as they are, so handling EINTR is
 * up to the caller. Questions about locks and privilege are answered from text under /proc, and
 * those about consoles, processes and mounts are handed to one KernelTerminalFacts member.
 */
#include "platform/linux/SerialSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/KernelFileText.h"

namespace xydist::platform {

namespace {

// CAP_SYS_ADMIN in a capability mask of /proc/self/status ("CapEff:\t...").
constexpr unsigned long long systemAdministration = 1ULL << 21;

bool hasCapability(const std::string& status, unsigned long long capability) {
  const auto at = status.find("CapEff:");
  // Without the line, which is also the case when the status could not be read, root's effective
  // id stands in for the capability.
  if (at == std::string::npos) return ::geteuid() == 0;
  // Skips the 7 characters of "CapEff:"; strtoull passes over the tab and reads hexadecimal. A
  // mask of 0000000000200000 has bit 21 set and gives true for CAP_SYS_ADMIN.
  return (std::strtoull(status.c_str() + at + 7, nullptr, 16) & capability) != 0;
}

class HostSerialSystem final : public SerialSystem {
 public:
  // The leading :: is needed here and below: without it the name would find the member function,
  // not the system call.
  int stat(const char* path, struct stat* node) override { return ::stat(path, node); }
  std::string kernelLocks() override { return readKernelText("/proc/locks").value_or(std::string()); }
  bool passesExclusiveUse() override {
    return hasCapability(readKernelText("/proc/self/status").value_or(std::string()), systemAdministration);
  }
  std::string kernelConsoles() override { return kernel_.kernelConsoles(); }
  std::string activeConsoles() override { return kernel_.activeConsoles(); }
  std::string terminalDevice(const std::string& name) override { return kernel_.terminalDevice(name); }
  std::vector<std::string> processStats() override { return kernel_.processStats(); }
  pid_t self() override { return kernel_.self(); }
  std::string ownStat() override { return kernel_.ownStat(); }
  ProcessFiles openFiles(pid_t pid) override { return kernel_.openFiles(pid); }
  std::string mountTable(pid_t pid) override { return kernel_.mountTable(pid); }
  std::optional<TerminalNode> streamTerminal(int fd) override { return kernel_.streamTerminal(fd); }
  // No mode is passed on, so flags must not hold O_CREAT or O_TMPFILE, which need one.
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
  KernelTerminalFacts kernel_;
};

}  // namespace

SerialSystem& SerialSystem::host() {
  // Built once, at the first call, even if several threads arrive together; callers share it and
  // must not delete it.
  static HostSerialSystem system;
  return system;
}

}  // namespace xydist::platform
