/*
 * Reports whether the station would find its devices usable when started as a service, not by the
 * user who runs the check. checkService reads the unit, then the service's user, then its
 * environment, and stops with a one-line report at the first that fails. It then wraps the
 * machine's facts in ServiceFacts, which puts the service's identity, terminal and state folders
 * in place of the caller's, and hands that to the ordinary checkDevices. The device judgement is
 * thus shared, and what differs for a service is in the wrapper and the file rule.
 */
#include "app/ServiceCheck.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "app/ServicePath.h"
#include "platform/linux/TerminalJudgement.h"
#include "platform/ShownText.h"

namespace xydist {

namespace {

using platform::DeviceFacts;
using platform::DeviceNode;
using platform::FileFacts;
using platform::GroupFacts;
using platform::HiddenProcess;
using platform::Opener;
using platform::TerminalUse;
using platform::UserFacts;
using Type = FileFacts::Type;

// The machine as the service's station finds it: the same files and
// processes, but its own user and groups, its own terminal, and its state
// folders as systemd makes them at every start (there, owned by the user,
// with the unit's mode).
class ServiceFacts final : public DeviceFacts {
 public:
  // The machine's facts are kept by reference and must outlive this object.
  ServiceFacts(const DeviceFacts& machine, UserFacts user, gid_t group, std::vector<std::string> stateFolders,
               mode_t stateFolderMode, std::string terminal)
      : machine_(machine),
        user_(std::move(user)),
        group_(group),
        stateFolders_(std::move(stateFolders)),
        stateFolderMode_(stateFolderMode),
        terminal_(std::move(terminal)) {}

  FileFacts look(const std::string& path) const override {
    FileFacts file = machine_.look(path);
    // The path is compared as text, so only the folder's exact spelling matches, and files inside
    // it keep the machine's facts. A folder not made yet is reported as there, because the
    // service's start would make it.
    if (std::find(stateFolders_.begin(), stateFolders_.end(), path) != stateFolders_.end()) {
      file.type = Type::directory;
      file.error = 0;
      file.mode = stateFolderMode_;
      file.owner = user_.uid;
      file.group = group_;
    }
    return file;
  }

  // From the mode bits, as the kernel judges a user without access lists.
  bool permits(const std::string& path, Access access) const override {
    // Goes through look, so a state folder is judged by the owner and mode it will have.
    const FileFacts file = look(path);
    if (file.type == Type::missing) return false;
    // Root passes whatever the mode bits say, but a missing file has already been refused above.
    if (user_.uid == 0) return true;
    mode_t bits = file.mode & 07;
    // Just one of the three sets of bits counts, the first that matches: an owner without write
    // permission is refused even if the group may write. For a device of mode 0660 owned by root
    // and group lp, a service user in lp gets 06, which covers a write's 02.
    if (file.owner == user_.uid) {
      bits = (file.mode >> 6) & 07;
    } else if (std::find(user_.groups.begin(), user_.groups.end(), file.group) != user_.groups.end()) {
      bits = (file.mode >> 3) & 07;
    }
    mode_t needed = 0;
    switch (access) {
      case Access::read: needed = 04; break;
      case Access::write: needed = 02; break;
      case Access::readWrite: needed = 06; break;
      // Making a file in a folder takes write (02) and search (01) together.
      case Access::searchAndWrite: needed = 03; break;
    }
    // All the needed bits must be there: read alone (04) does not satisfy readWrite (06).
    return (bits & needed) == needed;
  }

  DeviceNode device(const FileFacts& node) const override { return machine_.device(node); }
  std::vector<pid_t> lockHolders(const FileFacts& file) const override { return machine_.lockHolders(file); }

  // The service's terminal is its TTYPath, whose controlling terminal it
  // also is (/dev/tty names it there); the check's own terminal is none of
  // the service's.
  TerminalUse terminalUse(const FileFacts& node) const override {
    TerminalUse use = machine_.terminalUse(node);
    // Without a TTYPath the default facts stand in; their type is missing, so same below comes out
    // false.
    const FileFacts terminal = terminal_.empty() ? FileFacts{} : machine_.look(terminal_);
    // The station's terminal and the node as one terminal judges them: the
    // same device, and for a pseudo-terminal the same devpts instance.
    const bool same = terminal.type == Type::characterDevice && node.type == Type::characterDevice &&
                      platform::sameTerminal({makedev(node.deviceMajor, node.deviceMinor),
                                              makedev(node.fileSystemMajor, node.fileSystemMinor)},
                                             {S_IFCHR, makedev(terminal.deviceMajor, terminal.deviceMinor),
                                              makedev(terminal.fileSystemMajor, terminal.fileSystemMinor)});
    // The alias is a name for the terminal of whoever opens it, so comparing device numbers would
    // not match it with the TTYPath. It is settled here instead: it becomes the service's own
    // terminal and no longer counts as an alias.
    if (use.controllingAlias && !terminal_.empty()) {
      use.controllingAlias = false;
      use.ownTerminal = true;
    } else {
      // Overwrites what the machine said, since that answer was about the terminal of the check
      // itself.
      use.ownTerminal = same;
    }
    return use;
  }

  std::vector<Opener> openers(const FileFacts& file) const override { return machine_.openers(file); }
  std::vector<HiddenProcess> hiddenProcesses() const override { return machine_.hiddenProcesses(); }
  platform::OtherOpeners openersPastExclusiveUse(const FileFacts& node) const override {
    return machine_.openersPastExclusiveUse(node);
  }
  std::vector<platform::Process> fifoReadersWaiting() const override { return machine_.fifoReadersWaiting(); }
  std::string programOf(pid_t pid) const override { return machine_.programOf(pid); }
  UserFacts user() const override { return user_; }
  GroupFacts group(gid_t gid) const override { return machine_.group(gid); }

 private:
  const DeviceFacts& machine_;
  UserFacts user_;
  gid_t group_;
  std::vector<std::string> stateFolders_;
  mode_t stateFolderMode_;
  std::string terminal_;
};

std::string shown(const std::string& text) { return platform::shownText(text); }

CheckReport notUsable(const std::string& unit, const std::string& why) {
  return {"service: " + unit + ": NOT usable: " + why + "\n", 1};
}

// Keeps an unset variable (nothing) apart from one set to an empty string, a difference that the
// device check reports.
std::optional<std::string> variable(const ServiceEnvironment& environment, const char* name) {
  const auto found = environment.variables.find(name);
  if (found == environment.variables.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Builds the rule that refuses files outside the service's folders. The lookup is captured by
// reference and must live as long as the rule; the working folder is moved into it. When the rule
// returns nothing, it has no objection to the path.
FileRule serviceFileRule(const platform::PathLookup& lookup, std::string workingFolder) {
  return [&lookup, workingFolder = std::move(workingFolder)](
             const std::string& name, const std::string& path) -> std::optional<DeviceVerdict> {
    // Whether the station would create the file if it is not there: so for the data file, and for
    // a printer path when printerMakesMissingFile says so.
    const bool makes = name == "XYDIST_DATA" || printerMakesMissingFile(path);
    std::optional<std::string> finding = fileOutsideServiceFolder(path, makes, workingFolder, lookup);
    if (!finding) return std::nullopt;
    return DeviceVerdict{false, *finding, whereServiceFilesLie, 0, false, true};
  };
}

CheckReport checkService(const std::string& instance, const DeviceFacts& facts, const ServiceSources& sources,
                         const platform::PathLookup& lookup) {
  const ServiceInstance unit{instance, sources.hostName()};
  const std::string unitName = unit.unitName();
  std::string why;
  // On failure why holds the reason, and the same string serves the user lookup below.
  const std::optional<std::string> text = sources.unitText(unitName, why);
  if (!text) return notUsable(unitName, why);
  const UnitSettings settings = readUnitSettings(*text, unit);
  // systemd runs a system service without a User= setting as root.
  const std::string userName = settings.user.empty() ? "root" : settings.user;
  const std::optional<ServiceUser> user = sources.user(userName, settings.group, settings.supplementaryGroups, why);
  if (!user) return notUsable(unitName, why);
  const ServiceEnvironment environment = serviceEnvironment(settings, sources);
  // Comes before the device check, because a service that systemd will not start never reaches its
  // devices.
  if (!environment.failure.empty()) {
    return notUsable(unitName, "systemd would not start it: its settings file " + shown(environment.failure));
  }

  // What was read, and as whom.
  std::string line = "service: " + unitName + ": as the user " + shown(userName) + " (groups";
  for (const gid_t gid : user->groups) {
    // A group without a name in the database is shown by its number.
    const GroupFacts group = facts.group(gid);
    line += " " + (group.name.empty() ? std::to_string(gid) : shown(group.name));
  }
  line += ")";
  if (!settings.ttyPath.empty()) line += " on " + shown(settings.ttyPath);
  if (const auto station = variable(environment, "XYDIST_STATION"); station && !station->empty()) {
    line += ", station " + shown(*station);
  }
  line += "; settings from ";
  std::string files;
  for (const std::string& file : environment.filesRead) files += (files.empty() ? "" : ", ") + shown(file);
  line += files.empty() ? "no file" : files;
  for (const ServiceEnvironment::PassedOver& file : environment.filesPassedOver) {
    // A file that does not exist is shown as none; other errors are given in the system's words,
    // since they may need attention.
    line += ", not " + shown(file.path) + " (" + (file.error == ENOENT ? "none" : std::strerror(file.error)) + ")";
  }
  std::string report = line + "\n";
  // These lines inform and leave the exit status as it is.
  for (const std::string& ignored : settings.ignored) report += "service: systemd passes over " + shown(ignored) + "\n";

  // The user's own group is passed as well, since the state folders are shown as belonging to it.
  const ServiceFacts serviceFacts(facts, UserFacts{user->uid, userName, user->groups}, user->gid,
                                  settings.stateDirectories,
                                  settings.stateDirectoryMode, settings.ttyPath);
  // The station started by the service (XYDIST_SERVICE set) refuses a file
  // it could not keep; the service starts it in the root folder.
  FileRule rule;
  // Unset and empty count alike here: the rule then stays empty and no file is refused for where
  // it lies. The root folder is what a relative path is resolved against.
  if (!variable(environment, "XYDIST_SERVICE").value_or("").empty()) rule = serviceFileRule(lookup, "/");
  const CheckReport devices =
      checkDevices(serviceFacts,
                   {variable(environment, "XYDIST_COM1"), variable(environment, "XYDIST_LPT1"),
                    variable(environment, "XYDIST_DATA")},
                   rule);
  // Once the unit, user and settings have been read, the devices alone decide the exit status.
  return {report + devices.text, devices.exitStatus};
}

}  // namespace xydist
