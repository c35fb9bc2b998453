#pragma once

#include <string>
#include <utility>

#include "app/ServiceCheck.h"

namespace xydist {

// The service as this machine has it: `systemctl cat` where systemd runs,
// else the unit files and their drop-ins in systemd's folders; the user and
// group databases; the settings files; the host name.
class LinuxServiceSources final : public ServiceSources {
 public:
  LinuxServiceSources() = default;
  // systemd's folders under another root, never asking systemd (for tests).
  explicit LinuxServiceSources(std::string unitRoot) : unitRoot_(std::move(unitRoot)) {}

  std::optional<std::string> read(const std::string& path, int& error) const override;
  std::optional<std::string> unitText(const std::string& unitName, std::string& why) const override;
  std::optional<ServiceUser> user(const std::string& name, const std::string& group,
                                  const std::vector<std::string>& supplementary, std::string& why) const override;
  std::string hostName() const override;

 private:
  std::string unitRoot_;
};

}  // namespace xydist
