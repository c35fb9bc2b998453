#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/DeviceFacts.h"

namespace xydist::platform {

// The machine as the check sees it: stat, faccessat, /proc and /sys. It
// opens no device and no FIFO; the only files it opens are those of /proc
// and /sys, and of another process only those that tell without touching
// it (stat, status, mountinfo, fdinfo, syscall, wchan, and the fd links
// looked at by stat). It never reads a process's memory.
class LinuxDeviceFacts final : public DeviceFacts {
 public:
  // kernelRoot is where /proc and /sys are found: empty on a running system,
  // a folder holding a made-up tree for tests.
  explicit LinuxDeviceFacts(std::string kernelRoot = {}) : root_(std::move(kernelRoot)) {}

  FileFacts look(const std::string& path) const override;
  bool permits(const std::string& path, Access access) const override;
  DeviceNode device(const FileFacts& node) const override;
  std::vector<pid_t> lockHolders(const FileFacts& file) const override;
  TerminalUse terminalUse(const FileFacts& node) const override;
  std::vector<Opener> openers(const FileFacts& file) const override;
  OtherOpeners openersPastExclusiveUse(const FileFacts& node) const override;
  std::vector<Process> fifoReadersWaiting() const override;
  std::vector<HiddenProcess> hiddenProcesses() const override;
  std::string programOf(pid_t pid) const override;
  UserFacts user() const override;
  GroupFacts group(gid_t gid) const override;

  // The contents of a small kernel file (/proc/..., /sys/..., under the
  // kernel root); nothing when unreadable.
  std::optional<std::string> readKernelFile(const std::string& path) const;

 private:
  std::string root_;
};

}  // namespace xydist::platform
