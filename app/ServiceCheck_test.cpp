/*
 * Runs checkService against a machine, unit and settings held in memory, and compares the report's
 * text and exit status. Machine supplies the files and devices, Lookup resolves names from that
 * same table, and Sources supplies the unit, settings files, user and host name. Fixture joins
 * them: a test changes their public fields first and then calls check, which reads them afresh, so
 * one test can check, alter a setting and check again. Expected lines are matched literally, so a
 * change in the report's wording shows up here.
 */
#include "app/ServiceCheck.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

namespace xydist {
namespace {

using platform::DeviceNode;
using platform::FileFacts;
using platform::GroupFacts;
using platform::HiddenProcess;
using platform::Opener;
using platform::PathEntry;
using platform::TerminalUse;
using platform::UserFacts;
using Type = FileFacts::Type;

// None of these ids is 0, the owner addDevice gives each node, so a device's owner bits never
// speak for the service user. Its access hangs on the group and other bits alone.
constexpr uid_t xydistUid = 120;
constexpr gid_t xydistGid = 130;
constexpr gid_t dialoutGid = 20;
constexpr gid_t lpGid = 7;

// The machine as root sees it: root may use everything, so whatever the
// check finds about access is the service user's, judged from the modes.
class Machine final : public platform::DeviceFacts {
 public:
  // Keyed by absolute path. Both look and Lookup read this table, so a file added here is seen
  // alike by the access checks and by path resolution.
  std::map<std::string, FileFacts> files;
  std::map<std::string, TerminalUse> uses;  // by path

  // /var/lib/xydist is left out on purpose of the table: the first test expects a paper file below
  // it to be usable although the folder does not exist yet.
  Machine() {
    for (const char* folder : {"/", "/var", "/var/lib", "/tmp", "/srv", "/dev"}) {
      files[folder] = {.type = Type::directory, .mode = 0755};
    }
    // Open to everybody, with the sticky bit. A refusal of /tmp/paper.txt therefore comes from the
    // rule on the service's folder and not from missing permission.
    files["/tmp"].mode = 01777;
    // Mode 0660 lets in root and dialout only, so the service user reaches this port through group
    // 20 or not at all.
    addDevice("/dev/ttyUSB0", 188, 0, 0660, dialoutGid);
    addDevice("/dev/tty2", 4, 2, 0620, 5);
    addDevice("/dev/pts/0", 136, 0, 0620, 5);
    addDevice("/dev/tty", 5, 0, 0666, 5);
    uses["/dev/pts/0"].ownTerminal = true;  // the administrator's terminal, where the check runs
    uses["/dev/tty"].controllingAlias = true;
  }
  // The inode is taken from the table's size before the new entry goes in, as C++17 evaluates the
  // right side of an assignment first. With the six folders present, ttyUSB0 gets 16, tty2 17, and
  // so on. The numbers stay distinct while each call adds a new path, which terminalUse depends
  // on.
  void addDevice(const std::string& path, unsigned major, unsigned minor, mode_t mode, gid_t group) {
    files[path] = {.type = Type::characterDevice, .mode = mode, .owner = 0, .group = group, .deviceMajor = major,
                   .deviceMinor = minor, .inode = static_cast<ino_t>(files.size() + 10)};
  }

  FileFacts look(const std::string& path) const override {
    const auto found = files.find(path);
    return found == files.end() ? FileFacts{.type = Type::missing, .error = ENOENT} : found->second;
  }
  // A check that trusted this answer for the service user would find ttyUSB0 usable even without
  // the dialout group, and the test for that case would fail.
  bool permits(const std::string&, Access) const override { return true; }
  // Major 136 is a pseudo-terminal whatever its minor, so the service's pty and a container's get
  // the same answer here. What tells them apart must come from the FileFacts themselves.
  DeviceNode device(const FileFacts& node) const override {
    if (node.deviceMajor == 188) return {DeviceNode::Kind::serialPort, "ttyUSB0", false};
    if (node.deviceMajor == 5 && node.deviceMinor == 0) return {DeviceNode::Kind::otherTerminal, {}, false};
    if (node.deviceMajor == 136) return {DeviceNode::Kind::pseudoTerminal, {}, false};
    return {DeviceNode::Kind::otherTerminal, "tty2", false};
  }
  std::vector<pid_t> lockHolders(const FileFacts&) const override { return {}; }
  // Finds the use by inode, since the caller hands over a node and not a path. A node with no
  // entry in uses gets the default, meaning no known terminal use.
  TerminalUse terminalUse(const FileFacts& node) const override {
    for (const auto& [path, file] : files) {
      if (file.inode == node.inode && uses.count(path) != 0) return uses.at(path);
    }
    return {};
  }
  std::vector<Opener> openers(const FileFacts&) const override { return {}; }
  std::vector<HiddenProcess> hiddenProcesses() const override { return {}; }
  platform::OtherOpeners openersPastExclusiveUse(const FileFacts&) const override { return {}; }
  std::vector<platform::Process> fifoReadersWaiting() const override { return {}; }
  std::string programOf(pid_t) const override { return {}; }
  // The check itself runs as root, so a report naming xydist shows that the user came from the
  // unit and not from the running process.
  UserFacts user() const override { return {0, "root", {0}}; }
  // A group id outside this table, such as 5 on the terminals, gets an empty name.
  GroupFacts group(gid_t gid) const override {
    const std::map<gid_t, std::string> names{{xydistGid, "xydist"}, {dialoutGid, "dialout"}, {lpGid, "lp"}};
    const auto found = names.find(gid);
    return {found == names.end() ? std::string() : found->second, {}};
  }
};

// Names as an open finds them, from the machine's files; no links.
class Lookup final : public platform::PathLookup {
 public:
  explicit Lookup(const Machine& machine) : machine_(machine) {}
  // A default PathEntry stands for a missing name. Devices come out as other, which keeps them
  // clear of the rule on regular files.
  PathEntry entry(const std::string& path) const override {
    const FileFacts file = machine_.look(path);
    if (file.type == Type::missing) return {};
    return {file.type == Type::directory ? PathEntry::Kind::directory
            : file.type == Type::regular ? PathEntry::Kind::regular
                                         : PathEntry::Kind::other,
            {}};
  }

 private:
  // Borrowed, not copied: the machine must outlive the Lookup.
  const Machine& machine_;
};

const char* const packagedUnit = R"([Service]
User=xydist
StateDirectory=xydist xydist/%i
StateDirectoryMode=0750
Environment=TERM=linux XYDIST_LPT1=/var/lib/xydist/%i/paper.txt XYDIST_STATION=%H/%i XYDIST_SERVICE=%n
EnvironmentFile=-/etc/default/xydist
EnvironmentFile=-/etc/default/xydist-%i
TTYPath=/dev/%I
)";

class Sources final : public ServiceSources {
 public:
  std::map<std::string, std::string> units{{"xydist@tty2.service", packagedUnit}};
  std::map<std::string, std::string> files{{"/etc/default/xydist", "XYDIST_COM1=/dev/ttyUSB0\n"}};
  std::vector<gid_t> groups{xydistGid, dialoutGid, lpGid};

  // The errno to report for a path. It is consulted only when the path is not in files; a path in
  // neither map gives ENOENT.
  std::map<std::string, int> unreadable;

  // error is written only on failure, so a caller may look at it only when nothing is returned.
  std::optional<std::string> read(const std::string& path, int& error) const override {
    const auto found = files.find(path);
    if (found != files.end()) return found->second;
    error = unreadable.count(path) != 0 ? unreadable.at(path) : ENOENT;
    return std::nullopt;
  }
  std::optional<std::string> unitText(const std::string& name, std::string& why) const override {
    const auto found = units.find(name);
    if (found != units.end()) return found->second;
    why = "no such unit";
    return std::nullopt;
  }
  // The group and supplementary groups asked for are ignored. The answer comes from the groups
  // field, which lets a test take a group away without editing the unit.
  std::optional<ServiceUser> user(const std::string& name, const std::string&, const std::vector<std::string>&,
                                  std::string& why) const override {
    if (name != "xydist") {
      why = "no user " + name;
      return std::nullopt;
    }
    return ServiceUser{xydistUid, xydistGid, groups};
  }
  std::string hostName() const override { return "bench-3"; }
};

struct Fixture {
  Machine machine;
  Sources sources;
  // The temporary Lookup lives until checkService returns, which is as long as it is needed.
  CheckReport check(const std::string& instance = "tty2") const {
    return checkService(instance, machine, sources, Lookup(machine));
  }
};

// A line counts only once its newline is reached, so text after the last newline is dropped. A
// count of three therefore also shows that the third line was ended.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

TEST(ServiceCheck, JudgesAsTheServiceUserWithTheUnitsSettings) {
  Fixture f;
  const CheckReport report = f.check();
  const std::vector<std::string> lines = linesOf(report.text);
  // Must be an ASSERT: the lines are indexed below, and a shorter report would be read past its
  // end.
  ASSERT_EQ(lines.size(), 3u) << report.text;
  EXPECT_EQ(lines[0],
            "service: xydist@tty2.service: as the user xydist (groups xydist dialout lp) on /dev/tty2, station "
            "bench-3/tty2; settings from /etc/default/xydist, not /etc/default/xydist-tty2 (none)");
  EXPECT_EQ(lines[1].rfind("instrument: XYDIST_COM1=/dev/ttyUSB0: usable", 0), 0u) << lines[1];
  // The console's folder is made by systemd at the start, the user's own.
  EXPECT_EQ(lines[2].rfind("printer: XYDIST_LPT1=/var/lib/xydist/tty2/paper.txt: usable: a file to be made", 0), 0u)
      << lines[2];
  EXPECT_EQ(report.exitStatus, 0);
}

TEST(ServiceCheck, SaysWhyASettingsFileWasPassedOver) {
  Fixture f;
  // The path is absent from files, so read falls through to this errno. The unit marks the file as
  // optional, and the report gives the reason in place of "none".
  f.sources.unreadable["/etc/default/xydist-tty2"] = EACCES;
  EXPECT_NE(f.check().text.find("settings from /etc/default/xydist, not /etc/default/xydist-tty2 (Permission denied)\n"),
            std::string::npos)
      << f.check().text;
}

TEST(ServiceCheck, AUserOutsideThePortsGroupMayNotUseIt) {
  Fixture f;
  // Only dialout is gone compared with the first test. Uid 120 is not the owner, group 20 is not
  // among 130 and 7, and mode 0660 gives others nothing.
  f.sources.groups = {xydistGid, lpGid};
  const CheckReport report = f.check();
  EXPECT_NE(report.text.find("instrument: XYDIST_COM1=/dev/ttyUSB0: NOT usable (error 68): this user (xydist) may "
                             "not read and write it; join the group dialout (sudo usermod -aG dialout xydist)"),
            std::string::npos)
      << report.text;
  EXPECT_EQ(report.exitStatus, 1);
}

TEST(ServiceCheck, AConsolesOwnFileStandsOverTheCommonOneAndItsFilesMustLieInTheServiceFolder) {
  Fixture f;
  // The paper path here replaces the one from the unit's Environment, and the quotes around the
  // data path are not part of it. Neither file exists, so both are judged as files that would be
  // made.
  f.sources.files["/etc/default/xydist-tty3"] =
      "XYDIST_LPT1=/tmp/paper.txt\nXYDIST_DATA=\"/srv/series.csv\"\nXYDIST_STATION=line-4\n";
  f.sources.units["xydist@tty3.service"] = packagedUnit;
  f.machine.addDevice("/dev/tty3", 4, 3, 0620, 5);
  const CheckReport report = f.check("tty3");
  const std::string outside =
      ": NOT usable (the station refuses to start): a file outside /var/lib/xydist, which the service cannot keep; "
      "its paper and data files must lie under /var/lib/xydist";
  EXPECT_NE(report.text.find("printer: XYDIST_LPT1=/tmp/paper.txt" + outside), std::string::npos) << report.text;
  EXPECT_NE(report.text.find("data file: XYDIST_DATA=/srv/series.csv" + outside), std::string::npos) << report.text;
  EXPECT_NE(report.text.find(", station line-4; settings from /etc/default/xydist, /etc/default/xydist-tty3\n"),
            std::string::npos)
      << report.text;
  EXPECT_EQ(report.exitStatus, 1);
  // The other console keeps its own paper.
  EXPECT_EQ(f.check().exitStatus, 0);
}

TEST(ServiceCheck, TheServicesTerminalIsItsConsoleNotTheChecks) {
  Fixture f;
  // The unit's TTYPath makes /dev/tty2 the service's terminal. /dev/tty names whatever terminal
  // the opener has, so for the service it leads to the same place and is refused too.
  f.sources.files["/etc/default/xydist-tty2"] = "XYDIST_COM1=/dev/tty2\nXYDIST_LPT1=/dev/tty\n";
  const CheckReport onConsole = f.check();
  EXPECT_NE(onConsole.text.find("instrument: XYDIST_COM1=/dev/tty2: NOT usable (the station refuses to start): the "
                                "station's own terminal"),
            std::string::npos)
      << onConsole.text;
  EXPECT_NE(onConsole.text.find("printer: XYDIST_LPT1=/dev/tty: NOT usable (the station refuses to start)"),
            std::string::npos)
      << onConsole.text;
  // The terminal the check runs in is none of the service's.
  f.sources.files["/etc/default/xydist-tty2"] = "XYDIST_COM1=/dev/pts/0\n";
  const CheckReport onPts = f.check();
  EXPECT_EQ(onPts.text.find("own terminal"), std::string::npos) << onPts.text;
}

// A kiosk on a pseudo-terminal: a container's pty of the same number is
// another terminal (another devpts instance), the service's own is not usable.
TEST(ServiceCheck, AContainersPtyOfTheSameNumberIsNotTheServicesTerminal) {
  Fixture f;
  f.sources.units["xydist@pts-1.service"] = packagedUnit;
  f.machine.addDevice("/dev/pts/1", 136, 1, 0620, 5);
  // Both ptys carry device number 136:1, so that number alone would take them for one terminal.
  // The file system minors, 24 and 57, mark them as belonging to different devpts instances.
  f.machine.files["/dev/pts/1"].fileSystemMinor = 24;
  f.machine.files["/srv"] = {.type = FileFacts::Type::directory, .mode = 0755};
  f.machine.addDevice("/srv/container-pts-1", 136, 1, 0660, dialoutGid);
  f.machine.files["/srv/container-pts-1"].fileSystemMinor = 57;
  f.sources.files["/etc/default/xydist-pts-1"] = "XYDIST_COM1=/srv/container-pts-1\n";
  const CheckReport other = f.check("pts-1");
  EXPECT_EQ(other.text.find("own terminal"), std::string::npos) << other.text;
  // The counterpart: with the service's own node configured, the refusal must appear, so the first
  // half did not pass merely because the terminal went unrecognised.
  f.sources.files["/etc/default/xydist-pts-1"] = "XYDIST_COM1=/dev/pts/1\n";
  const CheckReport own = f.check("pts-1");
  EXPECT_NE(own.text.find("instrument: XYDIST_COM1=/dev/pts/1: NOT usable (the station refuses to start): the "
                          "station's own terminal"),
            std::string::npos)
      << own.text;
}

TEST(ServiceCheck, WithoutTheServicesMarkTheRuleDoesNotApply) {
  Fixture f;
  // Takes away the variable that the unit's Environment line sets. The same /tmp/paper.txt that is
  // refused for tty3 above is then judged by its access alone.
  f.sources.units["xydist@tty2.service"] = std::string(packagedUnit) + "UnsetEnvironment=XYDIST_SERVICE\n";
  f.sources.files["/etc/default/xydist-tty2"] = "XYDIST_LPT1=/tmp/paper.txt\n";
  const CheckReport report = f.check();
  EXPECT_NE(report.text.find("printer: XYDIST_LPT1=/tmp/paper.txt: usable"), std::string::npos) << report.text;
}

TEST(ServiceCheck, WhatStopsTheServiceFromStartingIsOneLineAndStatusOne) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setUp;
    const char* said;
  };
  // The appended lines work through systemd's own rules: a later User= replaces the earlier one,
  // and an EnvironmentFile without "-" must exist.
  const Case cases[] = {
      {"NoUnit", [](Fixture& f) { f.sources.units.clear(); }, "service: xydist@tty2.service: NOT usable: no such unit"},
      {"NoUser", [](Fixture& f) { f.sources.units["xydist@tty2.service"] += "User=nobody-here\n"; },
       "service: xydist@tty2.service: NOT usable: no user nobody-here"},
      {"FileThatMustBeThere",
       [](Fixture& f) { f.sources.units["xydist@tty2.service"] += "EnvironmentFile=/etc/xydist-site\n"; },
       "service: xydist@tty2.service: NOT usable: systemd would not start it: its settings file /etc/xydist-site: "
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, since setUp alters the units and would otherwise carry over
    // into the next one.
    Fixture f;
    c.setUp(f);
    const CheckReport report = f.check();
    // The whole text is compared, so no device line may follow once the service cannot start.
    EXPECT_EQ(report.text, std::string(c.said) + "\n") << c.name;
    EXPECT_EQ(report.exitStatus, 1) << c.name;
  }
}

}  // namespace
}  // namespace xydist
