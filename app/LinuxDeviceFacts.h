#pragma once

#include "app/DeviceCheck.h"

namespace xydist {

// The machine as the check sees it: stat, faccessat, /proc and /sys. It
// opens no device and no FIFO; the only files it opens are those of /proc
// and /sys (a process's memory among them, for the file its open waits for).
class LinuxDeviceFacts final : public DeviceFacts {
 public:
  FileFacts look(const std::string& path) const override;
  std::string realPath(const std::string& path) const override;
  bool permits(const std::string& path, Access access) const override;
  std::optional<std::string> readKernelFile(const std::string& path) const override;
  std::vector<Opener> openers(const FileFacts& file) const override;
  std::string programOf(pid_t pid) const override;
  UserFacts user() const override;
  GroupFacts group(gid_t gid) const override;

 private:
  // A process that waits in its open of the file, as a FIFO's first reader does.
  std::optional<Opener> waitingOpener(const std::string& base, pid_t pid, const FileFacts& file) const;
};

}  // namespace xydist
