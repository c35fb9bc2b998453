/*
 * Drives the device judgements and the `--check` report against a machine built in memory, so no
 * real port, printer or file is touched. A table row fills a fresh FakeMachine, the judging
 * function asks it through the DeviceFacts interface, and the verdict is compared with what the
 * row expects. Facts about locks, openers and terminal use hang on the inode that the machine
 * gives a file when it is added, so a row must add the file before it can attach them. The report
 * tests at the end build their machines from the same small helpers and compare the printed text,
 * mostly word for word.
 */
#include "services/DeviceCheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace xydist {
namespace {

using platform::DeviceFacts;
using platform::DeviceNode;
using platform::FileFacts;
using platform::GroupFacts;
using platform::HiddenProcess;
using platform::Process;
using platform::TerminalUse;
using platform::Opener;
using platform::UserFacts;
using Type = FileFacts::Type;
using Kind = DeviceNode::Kind;

// Every machine starts with this user in her own group alone; a row that wants her to pass a
// device's group digit must add that group.
constexpr uid_t annUid = 1000;
constexpr gid_t annGid = 1000;
constexpr gid_t dialoutGid = 20;
constexpr gid_t lpGid = 7;

// A machine made of tables: the files, the devices behind their nodes, the
// locks and the processes that tests give it. Access is judged from the mode
// bits, as the kernel does without access lists.
class FakeMachine final : public DeviceFacts {
 public:
  // A path without an entry reads as missing with ENOENT. A row that needs another reason for the
  // failure stores an entry of type missing with its own errno, such as EACCES or ENOTDIR.
  std::map<std::string, FileFacts> files;
  // Keyed by major and minor number, not by path, so two names for one node lead to the same
  // device.
  std::map<std::pair<unsigned, unsigned>, DeviceNode> devices;
  bool devicesListed = true;  // whether the kernel's list of devices can be read
  // Keyed by inode, so a lock taken under one name is found under another. A holder of -1 stands
  // for a lock that names no process.
  std::map<ino_t, std::vector<pid_t>> locksByInode;
  // The bool in an Opener tells whether the program reads: the FIFO rows use true for a reader and
  // false for one that only writes.
  std::map<ino_t, std::vector<Opener>> openersByInode;
  std::map<pid_t, std::string> programs;
  std::map<ino_t, TerminalUse> uses;
  std::vector<HiddenProcess> hidden;
  std::map<ino_t, platform::OtherOpeners> seenByRoot;
  std::vector<Process> fifoWaiters;
  UserFacts who{annUid, "ann", {annGid}};
  // The member lists start empty. They are the group database's view and separate from
  // `who.groups`, which is what this login really holds; the two may differ in a row.
  std::map<gid_t, GroupFacts> groups{{dialoutGid, {"dialout", {}}}, {lpGid, {"lp", {}}}, {annGid, {"ann", {}}}};

  // Gives the file the next free inode and stores a copy. The returned reference points into the
  // map and stays valid when more files are added, as std::map does not move its elements. Adding
  // the same path again gives it a new inode, so locks or openers attached to the former one no
  // longer apply.
  FileFacts& add(const std::string& path, FileFacts facts) {
    facts.inode = nextInode_++;
    return files[path] = facts;
  }
  // A device node with the device the kernel knows behind it.
  FileFacts& addDevice(const std::string& path, unsigned major, unsigned minor, DeviceNode device, gid_t group,
                       mode_t mode, uid_t owner = 0) {
    // The device is registered beside the node. A row that wants a node with nothing behind it
    // calls add() alone, and device() then answers absent.
    devices[{major, minor}] = std::move(device);
    return add(path, {.type = Type::characterDevice, .mode = mode, .owner = owner, .group = group,
                      .deviceMajor = major, .deviceMinor = minor, .fileSystemMajor = 0, .fileSystemMinor = 5});
  }

  FileFacts look(const std::string& path) const override {
    const auto it = files.find(path);
    if (it != files.end()) return it->second;
    return {.type = Type::missing, .error = ENOENT};
  }
  // Looks at the mode of the path itself only; the folders on the way to it are not examined.
  bool permits(const std::string& path, Access access) const override {
    const FileFacts file = look(path);
    // Comes before the root shortcut, so even root is not permitted a file that is not there.
    if (file.type == Type::missing) return false;
    if (who.uid == 0) return true;
    // The bits of one octal digit: 4 read, 2 write, 1 execute, which for a folder means search.
    mode_t need = 0;
    switch (access) {
      case Access::read: need = 4; break;
      case Access::write: need = 2; break;
      case Access::readWrite: need = 6; break;
      // Making a file in a folder takes write and search, 2 + 1. In another's folder of mode 0755
      // the digit for others is 5, and 5 & 3 is 1, not 3, so it is refused.
      case Access::searchAndWrite: need = 3; break;
    }
    // Exactly one digit counts: the owner's, else the group's, else the one for others. An owner
    // of a file with mode 0444 may not write it, whatever the other digits would allow.
    mode_t bits = file.mode & 7;
    if (file.owner == who.uid) {
      bits = (file.mode >> 6) & 7;
    } else if (std::find(who.groups.begin(), who.groups.end(), file.group) != who.groups.end()) {
      bits = (file.mode >> 3) & 7;
    }
    // All the needed bits must be there. With mode 0640 a group member has 4; read and write needs
    // 6, and 4 & 6 is 4, so the answer is no.
    return (bits & need) == need;
  }
  DeviceNode device(const FileFacts& node) const override {
    // An unreadable list gives a default DeviceNode, which is a different answer from absent: the
    // check cannot know, rather than knowing that there is no device.
    if (!devicesListed) return {};
    const auto it = devices.find({node.deviceMajor, node.deviceMinor});
    // With the list readable, numbers that nobody registered mean that no device is behind the
    // node.
    return it == devices.end() ? DeviceNode{.kind = Kind::absent, .name = {}} : it->second;
  }
  std::vector<pid_t> lockHolders(const FileFacts& file) const override {
    const auto it = locksByInode.find(file.inode);
    return it == locksByInode.end() ? std::vector<pid_t>{} : it->second;
  }
  TerminalUse terminalUse(const FileFacts& node) const override {
    const auto it = uses.find(node.inode);
    // A node without an entry has no terminal use to report: the default value, with nothing set
    // by the row.
    return it == uses.end() ? TerminalUse{} : it->second;
  }
  std::vector<HiddenProcess> hiddenProcesses() const override { return hidden; }
  platform::OtherOpeners openersPastExclusiveUse(const FileFacts& node) const override {
    const auto it = seenByRoot.find(node.inode);
    return it == seenByRoot.end() ? platform::OtherOpeners{} : it->second;
  }
  std::vector<Process> fifoReadersWaiting() const override { return fifoWaiters; }
  std::vector<Opener> openers(const FileFacts& file) const override {
    const auto it = openersByInode.find(file.inode);
    return it == openersByInode.end() ? std::vector<Opener>{} : it->second;
  }
  std::string programOf(pid_t pid) const override {
    const auto it = programs.find(pid);
    // An unknown pid gives an empty name.
    return it == programs.end() ? std::string() : it->second;
  }
  UserFacts user() const override { return who; }
  GroupFacts group(gid_t gid) const override {
    const auto it = groups.find(gid);
    return it == groups.end() ? GroupFacts{} : it->second;
  }

  // One lock on the file.
  void lock(const FileFacts& file, pid_t pid) { locksByInode[file.inode] = {pid}; }

 private:
  // Counts up with each add(), so no two added files share an inode. A link is imitated by copying
  // an entry instead, which keeps the number.
  ino_t nextInode_ = 100;
};

// A port with a known UART; the row for a UART of unknown type spells its DeviceNode out to set
// noUart.
DeviceNode serialPort(const char* name) { return {.kind = Kind::serialPort, .name = name, .noUart = false}; }
DeviceNode pseudoTerminal() { return {.kind = Kind::pseudoTerminal, .name = {}}; }

// One row of a table, shared by the three suites. The finding and remedy are matched as parts of
// the verdict's text, so a row quotes only the words that matter to it.
struct Case {
  const char* name;
  std::function<void(FakeMachine&)> setUp;
  std::string path;
  bool usable;
  const char* finding;  // a part of the finding
  const char* remedy;   // a part of the remedy; "" when there must be none
  // What the station shows with it; for a port, unless given: 68 when the
  // check does not call it usable, as the station finds such a port absent.
  std::optional<int> stationError = {};
  bool cannotTell = false;
  bool refusesStart = false;
};

// GoogleTest finds this overload by the parameter's type and calls it to show a row in its
// messages; without it the row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Becomes the last part of the test's name, so a row's name must be unique within its table and
// made of letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Checks what the suites have in common. The station's error is left to the callers, since its
// default differs between port and printer and the data file suite does not compare it.
void expectVerdict(const Case& c, const DeviceVerdict& verdict) {
  EXPECT_EQ(verdict.usable, c.usable) << verdict.finding;
  EXPECT_EQ(verdict.cannotTell, c.cannotTell) << verdict.finding;
  EXPECT_EQ(verdict.refusesStart, c.refusesStart) << verdict.finding;
  EXPECT_NE(verdict.finding.find(c.finding), std::string::npos) << verdict.finding;
  // An empty remedy needs its own comparison: find() of an empty string succeeds in any text, so
  // the branch below would accept a remedy where none may be.
  if (*c.remedy == '\0') {
    EXPECT_EQ(verdict.remedy, "");
  } else {
    EXPECT_NE(verdict.remedy.find(c.remedy), std::string::npos) << verdict.remedy;
  }
}

// --- the instrument's port ---

const std::string ttyUSB0 = "/dev/ttyUSB0";

// Root's node with mode 0660 in the group dialout: the plain user falls under the digit for
// others, 0, and is refused until annInDialout() is applied too.
void usbPort(FakeMachine& m) { m.addDevice(ttyUSB0, 188, 0, serialPort("ttyUSB0"), dialoutGid, 0660); }
void annInDialout(FakeMachine& m) { m.who.groups.push_back(dialoutGid); }

class InstrumentPort : public ::testing::TestWithParam<Case> {};

// The row's set-up runs on a new machine each time, so rows cannot influence one another.
TEST_P(InstrumentPort, IsJudgedWithItsRemedy) {
  FakeMachine machine;
  GetParam().setUp(machine);
  const DeviceVerdict verdict = judgeInstrument(machine, GetParam().path);
  expectVerdict(GetParam(), verdict);
  const Case& c = GetParam();
  // The conditional takes the whole chain of || as its condition. A row without an error of its
  // own expects 0 when the port is usable, undecided or refuses the start, and 68 otherwise. A
  // port that is unusable and yet gives no error must say 0 itself.
  EXPECT_EQ(verdict.stationError, c.stationError.value_or(c.usable || c.cannotTell || c.refusesStart ? 0 : 68));
}

// The rows copy ttyUSB0 into their path while the program initialises its globals, so that string
// must stay defined above this table. The lambdas capture nothing and act only on the machine they
// are given.
const Case instrumentCases[] = {
    {"Missing", [](FakeMachine&) {}, ttyUSB0, false, "does not exist", "set XYDIST_COM1"},
    {"FolderOnTheWayClosed",
     [](FakeMachine& m) { m.files["/dev/serial/x"] = {.type = Type::missing, .error = EACCES}; }, "/dev/serial/x",
     false, "closed to this user", "administrator"},
    {"RegularFile", [](FakeMachine& m) { m.add("/tmp/com1", {.type = Type::regular, .mode = 0644}); }, "/tmp/com1",
     false, "a regular file, not a terminal device", "set XYDIST_COM1"},
    {"Fifo", [](FakeMachine& m) { m.add("/tmp/com1", {.type = Type::fifo, .mode = 0666}); }, "/tmp/com1", false,
     "a FIFO, not a terminal device", "set XYDIST_COM1"},
    {"NodeWithoutDevice",
     [](FakeMachine& m) {
       // Mode 0666 lets anyone in, so the lack of a device alone must make this node unusable.
       m.add(ttyUSB0, {.type = Type::characterDevice, .mode = 0666, .deviceMajor = 188, .deviceMinor = 0});
     },
     ttyUSB0, false, "no device behind it", "plug the instrument's adapter in"},
    {"DeviceThatIsNoTerminal",
     [](FakeMachine& m) { m.addDevice("/dev/zero", 1, 5, {.kind = Kind::notTerminal, .name = "zero", .noUart = false}, 0, 0666); },
     "/dev/zero", false,
     "not a terminal device", "set XYDIST_COM1"},
    {"UartOfUnknownType",
     [](FakeMachine& m) {
       // Open to everyone as well, so that the refusal comes from noUart and not from the access
       // rights.
       m.addDevice("/dev/ttyS0", 4, 64, {.kind = Kind::serialPort, .name = "ttyS0", .noUart = true}, dialoutGid,
                   0666);
     },
     "/dev/ttyS0", false, "no serial port behind ttyS0", "set XYDIST_COM1"},
    {"UartOfKnownType",
     [](FakeMachine& m) {
       m.addDevice("/dev/ttyS0", 4, 64, serialPort("ttyS0"), dialoutGid, 0660);
       annInDialout(m);
     },
     "/dev/ttyS0", true, "a serial port (ttyS0)", ""},
    {"VirtualTerminal",
     [](FakeMachine& m) {
       m.addDevice("/dev/tty1", 4, 1, {.kind = Kind::otherTerminal, .name = "tty1", .noUart = false}, 0, 0666);
     },
     "/dev/tty1", true, "a terminal (tty1), not a serial port", ""},
    {"UsbAdapterInTheUsersGroup", [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
     }, ttyUSB0, true,
     "a serial port (ttyUSB0)", ""},
    {"ByIdLinkToTheAdapter",
     [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
       // Copies the facts, inode and device numbers included, as following a link would give them.
       // The finding therefore names ttyUSB0 and not the link. The copy has to come after
       // usbPort(), which creates the entry.
       m.files["/dev/serial/by-id/usb-x"] = m.files[ttyUSB0];
     },
     "/dev/serial/by-id/usb-x", true, "a serial port (ttyUSB0)", ""},
    {"UserNotInTheGroup", usbPort, ttyUSB0, false, "this user (ann) may not read and write it",
     "join the group dialout (sudo usermod -aG dialout ann), then log out and in again"},
    {"UserAddedButNotLoggedInAgain",
     [](FakeMachine& m) {
       usbPort(m);
       // The group database lists ann but her login does not hold the group yet. Access is still
       // refused, but the advice changes from joining the group to logging in again.
       m.groups[dialoutGid].members = {"bob", "ann"};
     },
     ttyUSB0, false, "may not read and write it", "this login is not yet in the group dialout: log out and in"},
    {"OwnerOnly", [](FakeMachine& m) { m.addDevice(ttyUSB0, 188, 0, serialPort("ttyUSB0"), dialoutGid, 0600); },
     ttyUSB0,
     false, "may not read and write it", "ask the administrator for access (usually through the group dialout)"},
    {"ReadOnlyForTheGroup",
     [](FakeMachine& m) {
       // She is in the group, but its digit is 4 and the port needs 6. Joining the group cannot
       // help here, so the remedy points to the administrator.
       m.addDevice(ttyUSB0, 188, 0, serialPort("ttyUSB0"), dialoutGid, 0640);
       annInDialout(m);
     },
     ttyUSB0, false, "may not read and write it", "ask the administrator"},
    {"RootMayUseAnyPort",
     [](FakeMachine& m) {
       m.addDevice(ttyUSB0, 188, 0, serialPort("ttyUSB0"), dialoutGid, 0600);
       // With uid 0 the mode 0600 is not consulted at all, nor is the group.
       m.who = {0, "root", {0}};
     },
     ttyUSB0, true, "a serial port", ""},
    {"PseudoTerminal",
     [](FakeMachine& m) {
       // Owned by ann, whose digit in 0620 is 6. The group 5 plays no part in her access.
       m.addDevice("/dev/pts/3", 136, 3, pseudoTerminal(), 5, 0620, annUid);
     },
     "/dev/pts/3", true, "a pseudo-terminal", ""},
    {"HeldByANamedProgram",
     [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
       // The lock supplies the pid and the table of programs its name; the finding shows both.
       m.lock(m.files[ttyUSB0], 4242);
       m.programs[4242] = "minicom";
     },
     ttyUSB0, false, "held by minicom (pid 4242)", "end that program"},
    {"HeldThroughALockOfNoProcess",
     [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
       // The lock names no process, so the holder's name must come from the list of openers.
       m.lock(m.files[ttyUSB0], -1);
       m.openersByInode[m.files[ttyUSB0].inode] = {{77, "picocom", true}};
     },
     ttyUSB0, false, "held by picocom (pid 77)", "end that program"},
    {"HeldByAProgramThisUserCannotSee",
     [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
       // Neither the lock nor the openers name anyone. The port still counts as held, only without
       // a name in the finding.
       m.lock(m.files[ttyUSB0], -1);
     },
     ttyUSB0, false, "held by another program", "end that program"},
    {"OpenButNotLockedByTheSimulatedInstrument",
     [](FakeMachine& m) {
       m.addDevice("/dev/pts/3", 136, 3, pseudoTerminal(), 5, 0620, annUid);
       // An open descriptor without a lock does not make a pseudo-terminal unusable: the simulated
       // instrument has to keep its own side open.
       m.openersByInode[m.files["/dev/pts/3"].inode] = {{55, "xydist-instrume", true}};
     },
     "/dev/pts/3", true, "a pseudo-terminal", ""},
    {"LockOnAnotherFile",
     [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
       FileFacts other = m.files[ttyUSB0];
       // The port was the first file added and has inode 100, so this lock lies on 101, which no
       // file has. It must not be taken for a lock on the port.
       other.inode += 1;
       m.lock(other, 4242);
     },
     ttyUSB0, true, "a serial port", ""},
    {"DeviceListNotMounted",
     [](FakeMachine& m) {
       // The kind of device is unknown then, but the node exists and may be opened, so the verdict
       // is usable with a finding that says what could not be looked up.
       m.devicesListed = false;
       m.add(ttyUSB0, {.type = Type::characterDevice, .mode = 0666, .deviceMajor = 188});
     },
     ttyUSB0, true, "a device (the kernel's device list is not mounted)", ""},

    // --- what the kernel shows of the terminal's use ---
    {"OwnTerminalByItsName",
     [](FakeMachine& m) {
       // Ann owns this terminal and could open it, yet it is where the station's own dialogue
       // runs. The row expects a refused start and hence no error number.
       m.uses[m.addDevice("/dev/pts/3", 136, 3, pseudoTerminal(), 5, 0620, annUid).inode].ownTerminal = true;
     },
     "/dev/pts/3", false, "the station's own", "set XYDIST_COM1", 0, false, true},
    {"ControllingTerminalsAlias",
     [](FakeMachine& m) {
       const FileFacts& tty = m.addDevice("/dev/tty", 5, 0, {.kind = Kind::otherTerminal, .name = "tty", .noUart = false},
                                          0, 0666);
       // Both flags are set: /dev/tty names the controlling terminal, and here that is the
       // station's own. The next row sets the alias alone and gets a plain unusable port with 68
       // instead of a refused start.
       m.uses[tty.inode] = {.ownTerminal = true, .controllingAlias = true, .console = false, .sessions = {},
                            .doubtfulSessions = {}};
     },
     "/dev/tty", false, "its keys would be taken as records", "set XYDIST_COM1", 0, false, true},
    {"ControllingTerminalsAliasWithoutOne",
     [](FakeMachine& m) {
       const FileFacts& tty = m.addDevice("/dev/tty", 5, 0, {.kind = Kind::otherTerminal, .name = "tty", .noUart = false},
                                          0, 0666);
       // Without ownTerminal there is no terminal for the alias to lead to.
       m.uses[tty.inode].controllingAlias = true;
     },
     "/dev/tty", false, "the name of the controlling terminal of whoever opens it, and here there is none",
     "set XYDIST_COM1"},
    {"KernelConsole",
     [](FakeMachine& m) {
       // Membership is given so that the console is the only thing left to object to.
       annInDialout(m);
       m.uses[m.addDevice("/dev/ttyS0", 4, 64, serialPort("ttyS0"), dialoutGid, 0660).inode].console = true;
     },
     "/dev/ttyS0", false, "carries the kernel's console",
     "set XYDIST_COM1 to another port, or move the console off this one: remove console=ttyS0 from the kernel's "
     "command line"},
    {"PseudoTerminalMultiplexer",
     [](FakeMachine& m) {
       // Anyone may open it, and the open succeeds, so the row expects error 0 although the device
       // is not usable as an instrument.
       m.addDevice("/dev/ptmx", 5, 2, {.kind = Kind::otherTerminal, .name = "ptmx", .noUart = false}, 5, 0666);
     },
     "/dev/ptmx", false, "each open makes a new pseudo-terminal with no instrument behind it",
     "xydist-instrument prints its name", 0},
    {"ConsoleByItsOwnName",
     [](FakeMachine& m) {
       // Mode 0600 of root would refuse ann as well, but the expected finding is about the
       // console: that reason has to win over the access rights. The remedy also differs from the
       // row for ttyS0, as this name is the console itself and not a port that carries it.
       const FileFacts& console = m.addDevice(
           "/dev/console", 5, 1, {.kind = Kind::otherTerminal, .name = "console", .noUart = false}, 0, 0600);
       m.uses[console.inode].console = true;
     },
     "/dev/console", false, "the kernel's console itself", "set XYDIST_COM1 to the instrument's own port"},
    {"ShellsPseudoTerminal",
     [](FakeMachine& m) {
       // Two programs in one session are both named, in the order given here.
       m.uses[m.addDevice("/dev/pts/3", 136, 3, pseudoTerminal(), 5, 0620, annUid).inode].sessions = {
           {4242, "bash"}, {5000, "vim"}};
     },
     "/dev/pts/3", false, "the controlling terminal of a session (bash (pid 4242), vim (pid 5000)), in use",
     "xydist-instrument prints its name"},
    // Another user's session on the pty's number, whose descriptors this
    // user cannot see: the station takes it as in use, and the line says why.
    {"DoubtfulSessionOfTheSameNumber",
     [](FakeMachine& m) {
       // Doubt about the session does not make the verdict undecided: cannotTell stays false and
       // the error is 68, because the station itself takes such a terminal as in use.
       m.uses[m.addDevice("/dev/pts/4", 136, 4, pseudoTerminal(), 5, 0620, annUid).inode].doubtfulSessions = {
           {800, "agetty"}};
     },
     "/dev/pts/4", false,
     "the controlling terminal of a session (agetty (pid 800)), which the station takes as in use: this user cannot "
     "see whether it is this very terminal or one of the same number in another devpts instance",
     "sudo xydist --check"},
    {"AnotherUsersShellIsInUseRatherThanForbidden",
     [](FakeMachine& m) {
       // Owner 1001 and mode 0620 leave ann no access, yet the session is what must be reported,
       // since asking for access would not free the terminal.
       m.uses[m.addDevice("/dev/pts/7", 136, 7, pseudoTerminal(), 5, 0620, 1001).inode].sessions = {{600, "zsh"}};
     },
     "/dev/pts/7", false, "session (zsh (pid 600))", "set XYDIST_COM1"},
    {"LoginOnASerialPortIsNoInstrumentThoughTheStationWouldTakeIt",
     [](FakeMachine& m) {
       annInDialout(m);
       // A session on a serial port gives the same kind of finding as on a pseudo-terminal, but
       // the row expects error 0: the station would open this port, and only the check advises
       // against it.
       m.uses[m.addDevice("/dev/ttyS1", 4, 65, serialPort("ttyS1"), dialoutGid, 0660).inode].sessions = {
           {900, "agetty"}};
     },
     "/dev/ttyS1", false, "session (agetty (pid 900))", "systemctl stop serial-getty@ttyS1", 0},
    // --- exclusive use (TIOCEXCL) by a program that holds the port open ---
    {"HeldForExclusiveUse",
     [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
       // The flag was read as set, so the port is taken even though no lock lies on it.
       m.openersByInode[m.files[ttyUSB0].inode] = {{77, "picocom", true, Opener::Exclusive::yes}};
     },
     ttyUSB0, false, "held for exclusive use, open in picocom (pid 77)", "end that program"},
    {"ScreenWhoseFlagCannotBeRead",
     [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
       // The flag is unknown, and the program's name decides: screen is taken to hold its port for
       // exclusive use. The same unknown flag with cu, further down, leaves the verdict open.
       m.openersByInode[m.files[ttyUSB0].inode] = {{78, "screen", true, Opener::Exclusive::unknown}};
     },
     ttyUSB0, false, "held for exclusive use by screen (pid 78)", "end that program"},
    {"ScreenSeenNotToHoldItForExclusiveUse",
     [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
       // A flag that was read outweighs the name: the port stays usable, and screen is only
       // mentioned.
       m.openersByInode[m.files[ttyUSB0].inode] = {{78, "screen", true, Opener::Exclusive::no}};
     },
     ttyUSB0, true, "a serial port (ttyUSB0), also open in screen (pid 78)", ""},
    {"FlagReadClearThroughOneHolderClearsAnother",
     [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
       // The flag belongs to the terminal and not to one descriptor, so reading it clear through
       // cat settles it for cu as well. The finding is expected to name cat before cu, though they
       // are given here the other way round.
       m.openersByInode[m.files[ttyUSB0].inode] = {{79, "cu", true, Opener::Exclusive::unknown},
                                                   {81, "cat", true, Opener::Exclusive::no}};
       m.hidden = {{700, "screen", 1001, {dialoutGid}}};
     },
     ttyUSB0, true, "a serial port (ttyUSB0), also open in cat (pid 81), cu (pid 79)", ""},
    {"OpenInAProgramWhoseUseCannotBeSeen",
     [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
       // Nothing settles the question here: the verdict is not usable, but with cannotTell set and
       // error 0 instead of 68.
       m.openersByInode[m.files[ttyUSB0].inode] = {{79, "cu", true, Opener::Exclusive::unknown}};
     },
     ttyUSB0, false, "open in cu (pid 79), which may hold it for exclusive use; this user cannot see whether",
     "end that program, or try the station", 0, true},
    {"TheFlagReadThroughOneHolderTellsForAll",
     [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
       // The counterpart of the row where cat cleared cu: one holder shows the flag set, so the
       // verdict is certain and cannotTell stays false.
       m.openersByInode[m.files[ttyUSB0].inode] = {{79, "cu", true, Opener::Exclusive::unknown},
                                                   {80, "gpsd", true, Opener::Exclusive::yes}};
     },
     ttyUSB0, false, "held for exclusive use, open in cu (pid 79), gpsd (pid 80)", "end that program"},
    // --- processes whose open files this user cannot see ---
    {"HiddenProcessLeavesItUsableAsFarAsCanBeSeen",
     [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
       // A process of root may open any port, so it might hold this one unseen. That weakens the
       // wording of the finding but not the verdict.
       m.hidden = {{812, "ModemManager", 0, {0}}};
     },
     ttyUSB0, true, "a serial port (ttyUSB0), as far as this user can see", ""},
    // Their command lines are never read (they are in the processes'
    // memory): which hidden program holds the port cannot be known, even
    // of one known to take its ports for exclusive use.
    {"HiddenProgramsThatMayOpenItLeaveItUsableAsFarAsCanBeSeen",
     [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
       m.files["/dev/serial/by-id/usb-x"] = m.files[ttyUSB0];
       // Of these, sshd has neither the owner's uid nor the group and could not open the port;
       // minicom and screen are in dialout and could. Even screen, which counts as an exclusive
       // user when seen as an opener, only adds the reservation here.
       m.hidden = {{900, "sshd", 1001, {1001}}, {901, "minicom", 1001, {1001, dialoutGid}},
                   {700, "screen", 1001, {dialoutGid}}};
     },
     "/dev/serial/by-id/usb-x", true, "a serial port (ttyUSB0), as far as this user can see", ""},
    {"HiddenProcessThatMayNotOpenIt",
     [](FakeMachine& m) {
       usbPort(m);
       annInDialout(m);
       // Uid 1003 with the group lp alone falls under the digit for others of 0660, which is 0, so
       // this process cannot be a holder of the port.
       m.hidden = {{903, "lpd", 1003, {lpGid}}};
     },
     ttyUSB0, true, "a serial port (ttyUSB0)", ""},
    {"HiddenProcessOfTheOwnerOfAPseudoTerminal",
     [](FakeMachine& m) {
       m.addDevice("/dev/pts/3", 136, 3, pseudoTerminal(), 5, 0620, annUid);
       // The first process has the owner's uid and so the digit 6, enough to hold the terminal.
       // The second has only group 5, whose digit 2 in 0620 allows writing but not reading.
       m.hidden = {{950, "gpg-agent", annUid, {annGid}}, {951, "getty", 1001, {5}}};
     },
     "/dev/pts/3", true, "a pseudo-terminal, as far as this user can see", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, InstrumentPort, ::testing::ValuesIn(instrumentCases), caseName);

// --- the printer ---

void printerDevice(FakeMachine& m) {
  m.addDevice("/dev/lp0", 6, 0, {.kind = Kind::notTerminal, .name = "lp0", .noUart = false}, lpGid, 0660);
}
// Ann's digit is 7, which covers the 3 needed to make a file in the folder.
void homeFolder(FakeMachine& m) {
  m.add("/home/ann", {.type = Type::directory, .mode = 0755, .owner = annUid, .group = annGid});
}

class Printer : public ::testing::TestWithParam<Case> {};

TEST_P(Printer, IsJudgedWithItsRemedy) {
  FakeMachine machine;
  GetParam().setUp(machine);
  // The path alone tells whether a row stands for the default, so rows with /dev/lp0 are judged as
  // if no printer had been named.
  const bool isDefault = GetParam().path == "/dev/lp0";
  const DeviceVerdict verdict = judgePrinter(machine, GetParam().path, isDefault);
  expectVerdict(GetParam(), verdict);
  // Unlike for a port, the default is 0 even when the printer is not usable. A row that expects
  // the station to show an error must give its number.
  EXPECT_EQ(verdict.stationError, GetParam().stationError.value_or(0));
}

// The error depends on the cause: a missing device or a FIFO without a reader gives 24, a file or
// folder that may not be written 57. The disk is unusable and still expects 0.
const Case printerCases[] = {
    {"DefaultMissing", [](FakeMachine&) {}, "/dev/lp0", false, "no parallel printer on this machine",
     "set XYDIST_LPT1 to the printer's device (e.g. /dev/usb/lp0) or to a file", 24},
    {"NamedDeviceMissing", [](FakeMachine&) {}, "/dev/usb/lp0", false, "does not exist",
     "connect the printer and switch it on", 24},
    {"FileToBeMade", homeFolder, "/home/ann/paper.txt", true, "a file to be made", "", 0},
    {"FileInAMissingFolder", homeFolder, "/home/ann/gone/paper.txt", false, "nor does its folder /home/ann/gone",
     "make the folder", 24},
    {"FileInAFolderOfAnother",
     [](FakeMachine& m) { m.add("/srv", {.type = Type::directory, .mode = 0755}); }, "/srv/paper.txt", false,
     "may not make files in /srv", "a folder of yours", 57},
    {"FileThroughSomethingNotAFolder",
     [](FakeMachine& m) { m.files["/etc/passwd/paper.txt"] = {.type = Type::missing, .error = ENOTDIR}; },
     "/etc/passwd/paper.txt", false, "not a folder", "set XYDIST_LPT1", 57},
    {"WritableFile",
     [](FakeMachine& m) { m.add("/home/ann/paper.txt", {.type = Type::regular, .mode = 0644, .owner = annUid}); },
     "/home/ann/paper.txt", true, "added at its end", "", 0},
    {"ReadOnlyFile",
     [](FakeMachine& m) { m.add("/home/ann/paper.txt", {.type = Type::regular, .mode = 0444, .owner = annUid}); },
     "/home/ann/paper.txt", false, "may not write", "make it writable", 57},
    {"FifoWithAReader",
     [](FakeMachine& m) {
       // The inode given by add() is needed to attach the opener, so the returned reference is
       // kept.
       const FileFacts& fifo = m.add("/tmp/paper", {.type = Type::fifo, .mode = 0600, .owner = annUid});
       m.openersByInode[fifo.inode] = {{9, "cat", true}};
     },
     "/tmp/paper", true, "a FIFO read by cat (pid 9)", "", 0},
    {"FifoWithAWriterOnly",
     [](FakeMachine& m) {
       const FileFacts& fifo = m.add("/tmp/paper", {.type = Type::fifo, .mode = 0600, .owner = annUid});
       // The false marks a program that does not read. It has the FIFO open, but the verdict must
       // be the same as with no one there.
       m.openersByInode[fifo.inode] = {{9, "sh", false}};
     },
     "/tmp/paper", false, "a FIFO that no program reads", "start its reader first, e.g. cat /tmp/paper", 24},
    {"FifoWithNoOne",
     [](FakeMachine& m) { m.add("/tmp/paper", {.type = Type::fifo, .mode = 0600, .owner = annUid}); },
     "/tmp/paper", false, "no program reads", "start its reader first", 24},
    {"FifoOfAnother", [](FakeMachine& m) { m.add("/tmp/paper", {.type = Type::fifo, .mode = 0600}); }, "/tmp/paper",
     false, "a FIFO this user (ann) may not write", "a FIFO of yours", 57},
    {"NullDevice",
     [](FakeMachine& m) { m.addDevice("/dev/null", 1, 3, {.kind = Kind::nullDevice, .name = "null", .noUart = false}, 0, 0666); },
     "/dev/null", true,
     "thrown away", "", 0},
    {"PrinterDeviceOfTheUsersGroup",
     [](FakeMachine& m) {
       printerDevice(m);
       // With lp among her groups, the group digit of 0660 gives ann the right to write; the next
       // row leaves this out and gets the advice to join the group.
       m.who.groups.push_back(lpGid);
     },
     "/dev/lp0", true, "a device (lp0)", "", 0},
    {"PrinterDeviceUserNotInTheGroup", printerDevice, "/dev/lp0", false, "may not write to it",
     "join the group lp (sudo usermod -aG lp ann)", 57},
    {"PrinterNodeWithoutDevice",
     [](FakeMachine& m) { m.add("/dev/lp0", {.type = Type::characterDevice, .mode = 0666, .deviceMajor = 6}); },
     "/dev/lp0", false, "no device behind it", "switch it on", 24},
    {"Folder", homeFolder, "/home/ann", false, "a folder", "e.g. /home/ann/paper.txt", 57},
    {"Socket", [](FakeMachine& m) { m.add("/tmp/sock", {.type = Type::socket, .mode = 0666}); }, "/tmp/sock", false,
     "a socket, not a printer", "set XYDIST_LPT1", 24},
    {"Disk", [](FakeMachine& m) { m.add("/dev/sda", {.type = Type::blockDevice, .mode = 0666}); }, "/dev/sda", false,
     "a disk (block device), not a printer", "set XYDIST_LPT1", 0},

    {"TheStationsOwnTerminal",
     [](FakeMachine& m) {
       // Writing to it would be possible, but the paper would mix with the station's dialogue. As
       // with the instrument, the start is refused and no error number is expected.
       m.uses[m.addDevice("/dev/tty", 5, 0, {.kind = Kind::otherTerminal, .name = "tty", .noUart = false}, 0, 0666)
                  .inode]
           .ownTerminal = true;
     },
     "/dev/tty", false, "the paper would be printed into the dialogue", "set XYDIST_LPT1", 0, false, true},
    {"ControllingTerminalsAliasWithoutOne",
     [](FakeMachine& m) {
       // The alias without a terminal behind it is an ordinary failure with 24, and the start is
       // not refused.
       m.uses[m.addDevice("/dev/tty", 5, 0, {.kind = Kind::otherTerminal, .name = "tty", .noUart = false}, 0, 0666)
                  .inode]
           .controllingAlias = true;
     },
     "/dev/tty", false, "here there is none", "set XYDIST_LPT1", 24},
    {"AnotherPseudoTerminal",
     [](FakeMachine& m) { m.addDevice("/dev/pts/4", 136, 4, pseudoTerminal(), 5, 0620, annUid); }, "/dev/pts/4",
     true, "a device", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, Printer, ::testing::ValuesIn(printerCases), caseName);

// --- the series data file ---

class DataFile : public ::testing::TestWithParam<Case> {};

TEST_P(DataFile, IsJudgedWithItsRemedy) {
  FakeMachine machine;
  GetParam().setUp(machine);
  const DeviceVerdict verdict = judgeDataFile(machine, GetParam().path);
  expectVerdict(GetParam(), verdict);
  // Here the refusal is told in the words of the finding, which must hold them exactly when the
  // file is not usable. The rows leave their refusesStart at false, so the verdict's flag is
  // expected to be false even for a refused file.
  EXPECT_EQ(verdict.finding.find("refuses to start") != std::string::npos, !GetParam().usable) << verdict.finding;
}

// Stricter than for the printer: a FIFO and /dev/null can take printed lines, but the data file
// must be a regular file or one that can be made, so both are refused here.
const Case dataFileCases[] = {
    {"FileToBeMade", homeFolder, "/home/ann/series.csv", true, "a file to be made at the start", ""},
    {"WritableFile",
     [](FakeMachine& m) { m.add("/home/ann/series.csv", {.type = Type::regular, .mode = 0644, .owner = annUid}); },
     "/home/ann/series.csv", true, "the rows are added at its end", ""},
    {"FileInAMissingFolder", homeFolder, "/home/ann/qa/series.csv", false, "nor does its folder /home/ann/qa",
     "make the folder"},
    {"FileInAFolderOfAnother", [](FakeMachine& m) { m.add("/srv", {.type = Type::directory, .mode = 0755}); },
     "/srv/series.csv", false, "may not make files in /srv", "a folder of yours"},
    {"ReadOnlyFile",
     [](FakeMachine& m) { m.add("/home/ann/series.csv", {.type = Type::regular, .mode = 0444, .owner = annUid}); },
     "/home/ann/series.csv", false, "may not write", "make it writable"},
    {"ThroughSomethingNotAFolder",
     [](FakeMachine& m) { m.files["/etc/passwd/series.csv"] = {.type = Type::missing, .error = ENOTDIR}; },
     "/etc/passwd/series.csv", false, "not a folder", "set XYDIST_DATA"},
    {"Folder", homeFolder, "/home/ann", false, "a folder", "e.g. /home/ann/series.csv"},
    {"Fifo", [](FakeMachine& m) { m.add("/tmp/rows", {.type = Type::fifo, .mode = 0666, .owner = annUid}); },
     "/tmp/rows", false, "a FIFO, not a regular file", "set XYDIST_DATA"},
    {"NullDevice",
     [](FakeMachine& m) { m.addDevice("/dev/null", 1, 3, {.kind = Kind::nullDevice, .name = "null", .noUart = false}, 0, 0666); },
     "/dev/null", false, "a device, not a regular file", "set XYDIST_DATA"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DataFile, ::testing::ValuesIn(dataFileCases), caseName);

// --- the report ---

TEST(DeviceReport, NamesTheVariablesOrTheDefaultsOneLineEach) {
  FakeMachine machine;
  // The empty braces leave all three variables unset and give no rule.
  const CheckReport report = checkDevices(machine, {});
  EXPECT_EQ(report.exitStatus, 1);
  // Cuts the first line with its newline; the comparison below takes all that follows, so a third
  // line for the unset data file would fail it.
  EXPECT_EQ(report.text.substr(0, report.text.find('\n') + 1),
            "instrument: XYDIST_COM1 unset, so /dev/ttyS0: NOT usable (error 68): does not exist; plug the instrument's "
            "adapter in, or set XYDIST_COM1 to the instrument's serial device (see ls /dev/serial/by-id)\n");
  EXPECT_EQ(report.text.substr(report.text.find('\n') + 1),
            "printer: XYDIST_LPT1 unset, so /dev/lp0: NOT usable (error 24): does not exist (no parallel printer on "
            "this machine); set XYDIST_LPT1 to the printer's device (e.g. /dev/usb/lp0) or to a file\n");
}

TEST(DeviceReport, AnEmptyVariableGivesTheDefaultAndIsSaidToBeEmpty) {
  FakeMachine machine;
  const CheckReport report = checkDevices(machine, {std::string(), std::string(), std::nullopt});
  EXPECT_EQ(report.exitStatus, 1);
  // "instrument" has ten letters, so its colon is at index 10. The search from 12 passes over it
  // and stops at the colon after the path, which leaves the verdict out of the comparison.
  EXPECT_EQ(report.text.substr(0, report.text.find(':', 12) + 1), "instrument: XYDIST_COM1 empty, so /dev/ttyS0:");
  EXPECT_EQ(report.text.substr(report.text.find('\n') + 1),
            "printer: XYDIST_LPT1 empty, so /dev/lp0: NOT usable (error 24): does not exist (no parallel printer on "
            "this machine); set XYDIST_LPT1 to the printer's device (e.g. /dev/usb/lp0) or to a file\n");
}

// One usable pair gives 0; then each of the two is spoilt in turn, to show that either one alone
// turns the status to 1.
TEST(DeviceReport, GivesZeroOnlyWhenBothLookUsable) {
  FakeMachine machine;
  usbPort(machine);
  annInDialout(machine);
  homeFolder(machine);
  const CheckReport both = checkDevices(machine, {ttyUSB0, "/home/ann/paper.txt", std::nullopt});
  EXPECT_EQ(both.exitStatus, 0) << both.text;
  EXPECT_EQ(both.text,
            "instrument: XYDIST_COM1=/dev/ttyUSB0: usable: a serial port (ttyUSB0)\n"
            "printer: XYDIST_LPT1=/home/ann/paper.txt: usable: a file to be made at the first printed line\n");
  // The folder /nowhere does not exist, so the file cannot be made there.
  EXPECT_EQ(checkDevices(machine, {ttyUSB0, "/nowhere/paper.txt", std::nullopt}).exitStatus, 1);
  EXPECT_EQ(checkDevices(machine, {"/dev/ttyUSB9", "/home/ann/paper.txt", std::nullopt}).exitStatus, 1);
}

TEST(DeviceReport, ADataFileNamedAddsItsLineAndCountsInTheStatus) {
  FakeMachine machine;
  usbPort(machine);
  annInDialout(machine);
  homeFolder(machine);
  // Serves as the measure for the rest of the test: the lines for instrument and printer must come
  // out the same with or without a data file.
  const CheckReport unset = checkDevices(machine, {ttyUSB0, "/home/ann/paper.txt", std::nullopt});
  const CheckReport empty = checkDevices(machine, {ttyUSB0, "/home/ann/paper.txt", std::string()});
  EXPECT_EQ(empty.text, unset.text) << "an empty XYDIST_DATA keeps no file and adds no line";
  const CheckReport named = checkDevices(machine, {ttyUSB0, "/home/ann/paper.txt", "/home/ann/series.csv"});
  EXPECT_EQ(named.exitStatus, 0);
  // Comparing with the earlier text plus one line shows that the data file's line is last and
  // changes nothing before it.
  EXPECT_EQ(named.text, unset.text + "data file: XYDIST_DATA=/home/ann/series.csv: usable: a file to be made at the "
                                     "start, with its header\n");
  const CheckReport refused = checkDevices(machine, {ttyUSB0, "/home/ann/paper.txt", "/home/ann"});
  EXPECT_EQ(refused.exitStatus, 1);
  // Skipping as many characters as the report without a data file has leaves just the added line.
  EXPECT_EQ(refused.text.substr(unset.text.size()),
            "data file: XYDIST_DATA=/home/ann: NOT usable: a folder (the station refuses to start); set XYDIST_DATA "
            "to a file in it, e.g. /home/ann/series.csv\n");
}

// Names come from the environment and go to a terminal, where a raw escape sequence would be
// carried out: ESC [2J would clear the screen.
TEST(DeviceReport, ShowsControlCharactersOfANameAsEscapes) {
  FakeMachine machine;
  const CheckReport report = checkDevices(machine, {std::string("/dev/tty\x1b[2J"), std::string("/x\ty"), std::nullopt});
  EXPECT_EQ(report.text.find('\x1b'), std::string::npos);
  EXPECT_EQ(report.text.find('\t'), std::string::npos);
  // The byte is shown as a backslash, an x and two hexadecimal digits in capitals, so ESC becomes
  // \x1B. The printable characters after it stay as they are.
  EXPECT_NE(report.text.find("XYDIST_COM1=/dev/tty\\x1B[2J:"), std::string::npos) << report.text;
  // Values below 16 keep their leading zero: a tab becomes \x09, which keeps the following y apart
  // from the number.
  EXPECT_NE(report.text.find("XYDIST_LPT1=/x\\x09y:"), std::string::npos) << report.text;
}

}  // namespace
}  // namespace xydist
