#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "app/ServiceUnit.h"
#include "platform/DeviceFacts.h"
#include "platform/PathLookup.h"
#include "services/DeviceCheck.h"

namespace xydist {

// The user a service runs as, with the groups it gets.
struct ServiceUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // its group and supplementary groups
};

// Where the check learns what the service would be: its unit, its user, its
// settings files and the machine's name.
class ServiceSources : public SettingsFiles {
 public:
  // The unit with its drop-ins as systemd would load it; nothing, and why,
  // when there is none.
  virtual std::optional<std::string> unitText(const std::string& unitName, std::string& why) const = 0;
  // The user (a name or a number), its group (empty: its own) and the
  // supplementary groups the unit adds; nothing, and why, when one is unknown.
  virtual std::optional<ServiceUser> user(const std::string& name, const std::string& group,
                                          const std::vector<std::string>& supplementary, std::string& why) const = 0;
  virtual std::string hostName() const = 0;
};

// The service's rule on where its paper and data files may lie, as a
// judgement over the check's own: what the station started by the service
// (XYDIST_SERVICE set) would refuse, judged from the working folder.
FileRule serviceFileRule(const platform::PathLookup& lookup, std::string workingFolder);

// `xydist --check --service=INSTANCE`: the check as that instance of the kiosk
// service would find its devices. Its environment is the unit's and its
// settings files' alone; access is judged from the modes for the service's
// user and groups; its terminal is the unit's TTYPath; its state folders are
// as systemd makes them at the start; and a paper or data file the service
// could not keep refuses the start. A first line says what was read.
CheckReport checkService(const std::string& instance, const platform::DeviceFacts& facts,
                         const ServiceSources& sources, const platform::PathLookup& lookup);

}  // namespace xydist
