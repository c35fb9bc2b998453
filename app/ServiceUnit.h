#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xydist {

// One instance of the kiosk service, as systemd names and expands it.
struct ServiceInstance {
  std::string instance;  // as in the unit's name: tty2, pts-3
  std::string hostName;

  std::string unitName() const { return "xydist@" + instance + ".service"; }
};

using Assignments = std::vector<std::pair<std::string, std::string>>;

// What the unit's [Service] section says about the station's user and
// environment, read as systemd reads the unit and its drop-ins: one after
// the other, a later setting over an earlier one, an empty one clearing
// the list before it.
struct UnitSettings {
  struct EnvironmentFile {
    std::string path;
    bool optional = false;  // "-": a missing file is passed over
  };
  std::string user;   // empty: root
  std::string group;  // empty: the user's own
  std::vector<std::string> supplementaryGroups;
  Assignments environment;  // Environment=, in order
  std::vector<EnvironmentFile> environmentFiles;
  std::vector<std::string> unsetEnvironment;
  std::vector<std::string> stateDirectories;  // StateDirectory=, absolute (under /var/lib)
  unsigned stateDirectoryMode = 0755;
  std::string ttyPath;  // TTYPath=: the station's terminal
  std::vector<std::string> ignored;  // settings systemd would pass over, each with why
};

// The unit's text: a unit file and its drop-ins one after the other, as
// `systemctl cat` shows them.
UnitSettings readUnitSettings(const std::string& unitText, const ServiceInstance& instance);

// The assignments of an environment file, read by systemd's rules for
// EnvironmentFile=: comments and blank lines passed over, quotes and
// backslashes taken as a shell would, a later assignment over an earlier.
Assignments readEnvironmentFile(const std::string& text);

// The files a service's environment is read from.
class SettingsFiles {
 public:
  virtual ~SettingsFiles() = default;
  // The file's text; nothing, with the errno, when it cannot be read.
  virtual std::optional<std::string> read(const std::string& path, int& error) const = 0;
};

struct ServiceEnvironment {
  struct PassedOver {
    std::string path;
    int error = 0;  // ENOENT: not there
  };
  std::map<std::string, std::string> variables;
  std::vector<std::string> filesRead;
  std::vector<PassedOver> filesPassedOver;  // optional ones that cannot be read, as systemd passes them over
  std::string failure;  // a file that must be there and cannot be read: systemd does not start the unit
};

// Environment=, then each EnvironmentFile= over it, then UnsetEnvironment=.
ServiceEnvironment serviceEnvironment(const UnitSettings& settings, const SettingsFiles& files);

}  // namespace xydist
