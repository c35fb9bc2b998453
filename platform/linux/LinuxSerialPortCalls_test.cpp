// The Linux serial port's system calls, in order, on a recorded device that
// behaves as the kernel's serial core does with DTR and RTS; and the line
// settings as the device is given them and as a pseudo-terminal keeps them.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/LinuxSerialPort.h"
#include "platform/linux/SerialSystem.h"
#include "services/SerialLink.h"
#include "tests/support/FakeLinkServices.h"

namespace xydist::platform {
namespace {

constexpr int deviceFd = 7;
// The device node: inode 5 in the file system of device 0:25, as the
// kernel's list of locks names it "00:19:5".
constexpr ino_t deviceInode = 5;
const dev_t deviceFileSystem = makedev(0, 0x19);
// Locks of other programs on other nodes: the same inode in another file
// system, another inode in the same one.
constexpr std::string_view locksOnOtherNodes =
    "1: FLOCK  ADVISORY  WRITE 4242 00:19:6 0 EOF\n"
    "2: POSIX  ADVISORY  WRITE 4243 00:1a:5 0 EOF\n";
const CallSite here{"LinuxSerialPortCalls_test.cpp", 1};
// A mount table that holds the node's file system, 0:25.
constexpr std::string_view devptsMounted = "25 1 0:25 / /dev/pts rw - devpts devpts rw\n";
// The port's look at whether the node is the station's own terminal: its
// streams' terminals and its own controlling terminal.
const std::vector<std::string> ownLook{"fstat 0", "fstat 1", "fstat 2", "own stat"};

std::vector<std::string> joinedCalls(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A port as another program may have left it: every flag the link must
// clear is set, every one it must set is clear, at a speed none of the
// settings selects.
termios leftByAnotherProgram() {
  termios mode{};
  mode.c_iflag = IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL;
  mode.c_oflag = OPOST | ONLCR;
  mode.c_cflag = CS5 | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL;
  mode.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 9;
  ::cfsetispeed(&mode, B57600);
  ::cfsetospeed(&mode, B57600);
  return mode;
}

std::string lineNames(int bits) {
  std::string names;
  if ((bits & TIOCM_DTR) != 0) names += " DTR";
  if ((bits & TIOCM_RTS) != 0) names += " RTS";
  return names;
}

// One system call as the device saw it, with the control lines as they were
// just before it.
struct Call {
  std::string what;
  bool dtrBefore;
  bool rtsBefore;
};

// The device: its serial core raises DTR and RTS at an open unless the
// stored speed is B0, and when settings take the speed away from B0; the
// modem-control requests change them; the line is quiet until the link
// waits for a record, and the record comes then.
// Another program's lock on it is listed by the kernel, or, taken after the
// port's look at the list, met only by the port's own lock.
class RecordingSerialSystem final : public SerialSystem {
 public:
  termios stored = leftByAnotherProgram();
  mode_t nodeType = S_IFCHR;
  std::string listedLock;  // a line of the kernel's list on this node
  bool lockedAfterTheLook = false;
  int uartType = PORT_16550A;
  bool modemLines = true;  // false: a pseudo-terminal's refusals
  bool serialInfo = true;  // false: no UART type, as on a pseudo-terminal
  // The driver's counters of line errors, where it keeps them: as they are
  // before the record comes, and once it has.
  bool counted = false;
  serial_icounter_struct counts{};
  serial_icounter_struct countsWithRecord{};
  // The device is 4:65 (ttyS1); what the kernel and /proc say of it.
  dev_t deviceNumber = makedev(4, 65);
  timespec nodeChanged{.tv_sec = 1000, .tv_nsec = 0};
  std::string consoles = "tty0                 -WU (EC p  )    4:1\n";
  std::string active = "tty0\n";
  std::map<std::string, std::string> terminalDevices{{"tty0", "4:1\n"}, {"ttyS0", "4:64\n"}, {"ttyS1", "4:65\n"}};
  std::vector<std::string> processes{"1 (systemd) S 0 1 1 0 -1 4194560 0 0 0 0\n",
                                     "4242 (bash) S 4200 4242 4242 34817 4242 4194304 0 0 0 0\n",
                                     "999 (xydist) S 4242 999 999 0 -1 4194304 0 0 0 0\n"};
  // This process, and what /proc shows of the others' descriptors and
  // mounts: by default each has no descriptor and sees the node's devpts.
  pid_t ownPid = 999;
  std::map<int, TerminalNode> streams;  // the station's streams that are terminals
  std::map<pid_t, ProcessFiles> files;
  std::map<pid_t, std::string> mounts;
  bool privileged = false;  // root: exclusive use does not stop it
  bool dtr = false;
  bool rts = false;
  std::vector<Call> calls;
  std::vector<termios> settings;
  std::string record = "+00123-00456\r";

  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const Call& call : calls) all.push_back(call.what);
    return all;
  }

  int stat(const char*, struct stat* node) override {
    note("stat");
    *node = {};
    node->st_mode = nodeType | 0660;
    node->st_dev = deviceFileSystem;
    node->st_ino = deviceInode;
    node->st_rdev = deviceNumber;
    node->st_ctim = nodeChanged;
    return 0;
  }
  std::string kernelConsoles() override {
    note("consoles");
    return consoles;
  }
  std::string activeConsoles() override {
    note("active");
    return active;
  }
  std::string terminalDevice(const std::string& name) override {
    note("device of " + name);
    const auto found = terminalDevices.find(name);
    return found == terminalDevices.end() ? std::string() : found->second;
  }
  std::vector<std::string> processStats() override {
    note("processes");
    return processes;
  }
  pid_t self() override { return ownPid; }
  std::string ownStat() override {
    note("own stat");
    return std::to_string(ownPid) + " (xydist) S 1 " + std::to_string(ownPid) + " " + std::to_string(ownPid) +
           " 0 -1 4194304 0 0 0 0\n";
  }
  std::optional<TerminalNode> streamTerminal(int fd) override {
    note("fstat " + std::to_string(fd));
    const auto found = streams.find(fd);
    return found == streams.end() ? std::nullopt : std::optional<TerminalNode>(found->second);
  }
  ProcessFiles openFiles(pid_t pid) override {
    note("files of " + std::to_string(pid));
    const auto found = files.find(pid);
    return found == files.end() ? ProcessFiles{ProcessFiles::Seen::yes, {}} : found->second;
  }
  std::string mountTable(pid_t pid) override {
    note("mounts of " + std::to_string(pid));
    const auto found = mounts.find(pid);
    return found == mounts.end() ? std::string(devptsMounted) : found->second;
  }
  bool passesExclusiveUse() override {
    note("capabilities");
    return privileged;
  }
  std::string kernelLocks() override {
    note("locks");
    return std::string(locksOnOtherNodes) + listedLock;
  }
  int open(const char*, int) override {
    note("open");
    if (::cfgetospeed(&stored) != B0) dtr = rts = true;
    return deviceFd;
  }
  int close(int) override {
    note("close");
    return 0;
  }
  int flock(int, int) override {
    note("flock");
    if (!lockedAfterTheLook) return 0;
    errno = EWOULDBLOCK;
    return -1;
  }
  int ioctl(int, unsigned long request, void* argument) override {
    switch (request) {
      case TIOCMBIS:
      case TIOCMBIC:
      case TIOCMGET:
        if (!modemLines) {
          note(request == TIOCMGET ? "TIOCMGET" : request == TIOCMBIS ? "TIOCMBIS" : "TIOCMBIC");
          errno = ENOTTY;
          return -1;
        }
        break;
      default: break;
    }
    switch (request) {
      case TIOCMBIS:
      case TIOCMBIC: {
        const int bits = *static_cast<int*>(argument);
        const bool on = request == TIOCMBIS;
        note((on ? "TIOCMBIS" : "TIOCMBIC") + lineNames(bits));
        if ((bits & TIOCM_DTR) != 0) dtr = on;
        if ((bits & TIOCM_RTS) != 0) rts = on;
        return 0;
      }
      case TIOCMGET:
        note("TIOCMGET");
        *static_cast<int*>(argument) = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        return 0;
      case TIOCEXCL: note("TIOCEXCL"); return 0;
      case TIOCNXCL: note("TIOCNXCL"); return 0;
      case TIOCINQ:
        note("TIOCINQ");
        *static_cast<int*>(argument) = 0;
        return 0;
      case TIOCGSERIAL: {
        note("TIOCGSERIAL");
        if (!serialInfo) {
          errno = ENOTTY;
          return -1;
        }
        serial_struct serial{};
        serial.type = uartType;
        std::memcpy(argument, &serial, sizeof serial);
        return 0;
      }
      case TIOCGICOUNT:
        if (counted) {
          note("TIOCGICOUNT");
          std::memcpy(argument, delivered_ ? &countsWithRecord : &counts, sizeof counts);
          return 0;
        }
        [[fallthrough]];
      default:
        // No counters of line errors on this device.
        note("ioctl");
        errno = EINVAL;
        return -1;
    }
  }
  int tcgetattr(int, termios* mode) override {
    note("tcgetattr");
    *mode = stored;
    return 0;
  }
  int tcsetattr(int, int, const termios* mode) override {
    note("tcsetattr");
    if (::cfgetospeed(&stored) == B0 && ::cfgetospeed(mode) != B0) {
      dtr = true;
      if ((mode->c_cflag & CRTSCTS) == 0) rts = true;
    }
    stored = *mode;
    settings.push_back(*mode);
    return 0;
  }
  int tcflush(int, int queue) override {
    note(queue == TCIFLUSH ? "tcflush input" : "tcflush");
    return 0;
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    if (fd == deviceFd) note("read");
    if (fd != deviceFd || !delivered_ || record_.empty()) {
      errno = EAGAIN;
      return -1;
    }
    const std::size_t count = std::min(size, record_.size());
    std::memcpy(buffer, record_.data(), count);
    record_.erase(0, count);
    return static_cast<ssize_t>(count);
  }
  // The record comes at the first wait on the device without a time limit;
  // every other wait times out, after its time.
  int poll(pollfd* fds, nfds_t count, int timeout) override {
    if (count == 0 || fds[0].fd != deviceFd) return 0;
    note("poll");
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
    if (delivered_ || timeout >= 0) {
      if (timeout > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
      return 0;
    }
    record_ = record;
    delivered_ = true;
    fds[0].revents = POLLIN;
    return 1;
  }

 private:
  void note(std::string what) { calls.push_back({std::move(what), dtr, rts}); }

  std::string record_;
  bool delivered_ = false;
};

// The link table over a port on the recorded device.
class RecordedLink : public ::testing::Test {
 protected:
  RecordedLink() { services.attach(links); }

  void open(std::string_view settings) { links.openLink("R", 1, settings, 128, here); }

  RecordingSerialSystem device;
  LinuxSerialPort com1{"/dev/ttyS-recorded", {}, device};
  LinuxSerialPort com2{"/nonexistent/serial"};
  FakeLinkServices services;
  LinkTable links{services, com1, com2};
};

TEST_F(RecordedLink, StationOpenDropsTheLinesAtOnceAndRaisesOnlyDtr) {
  open("COM1:300,N,8,2,DS0,CS0,RS");
  const std::vector<std::string> expected = joinedCalls({
      // The port's look at the node, whether the system uses it (the kernel's
      // consoles, the station's own terminal, the processes' terminals),
      // whether exclusive use would stop it, its open, its own lock, then
      // both lines down.
      {"stat", "consoles"}, ownLook, {"processes", "capabilities"},
      {"open", "flock", "TIOCMBIC DTR RTS", "tcgetattr", "TIOCGSERIAL", "TIOCEXCL", "ioctl",
      // The link's reset.
      "TIOCMBIC DTR", "TIOCMBIC RTS",
      // The settings (from the modes the open read), RTS set as they want
      // right after them, DTR up, and what waited, or arrived under the old
      // settings, dropped and counted.
      "tcsetattr", "TIOCMBIC RTS", "TIOCMBIS DTR", "TIOCINQ", "tcflush input",
      // The link's first open: the line is not known to be quiet, so what
      // comes is dropped until it is: a look, the quiet time's wait, a look.
      "read", "poll", "read"}});
  EXPECT_EQ(device.names(), expected);
  EXPECT_TRUE(device.dtr);
  EXPECT_FALSE(device.rts);
}

// A lock of another program that the kernel lists: the port is absent
// without an open, which would raise DTR and RTS under that program.
struct HeldCase {
  const char* name;
  std::string listedLock;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class PortHeldElsewhere : public RecordedLink, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(PortHeldElsewhere, IsAbsentWithoutAnOpenOnceFoundHeld) {
  device.lockedAfterTheLook = true;  // the first open finds the lock
  EXPECT_FALSE(com1.open());
  device.lockedAfterTheLook = false;
  device.listedLock = GetParam().listedLock;
  device.dtr = device.rts = false;  // as that program keeps them
  device.calls.clear();
  for (int round = 0; round < 3; ++round) EXPECT_FALSE(com1.open()) << round;
  EXPECT_EQ(device.names(), (std::vector<std::string>{"stat", "locks", "stat", "locks", "stat", "locks"}));
  EXPECT_FALSE(device.dtr);
  EXPECT_FALSE(device.rts);
}

INSTANTIATE_TEST_SUITE_P(
    LinuxSerialPort, PortHeldElsewhere,
    ::testing::Values(HeldCase{"FlockOfAnotherProgram", "3: FLOCK  ADVISORY  WRITE 4244 00:19:5 0 EOF\n"},
                      HeldCase{"FlockWithAWaiter", "3: FLOCK  ADVISORY  WRITE 4244 00:19:5 0 EOF\n"
                                                   "3: -> FLOCK  ADVISORY  WRITE 4245 00:19:5 0 EOF\n"},
                      HeldCase{"PosixLock", "3: POSIX  ADVISORY  WRITE 4244 00:19:5 0 EOF\n"},
                      HeldCase{"OpenFileDescriptionLock", "3: OFDLCK ADVISORY  READ -1 00:19:5 0 EOF\n"}),
    [](const ::testing::TestParamInfo<HeldCase>& param) { return param.param.name; });

// A device the system itself uses is held without an open: the kernel's
// console, or some session's controlling terminal.
struct SystemUseCase {
  const char* name;
  std::function<void(RecordingSerialSystem& device)> setup;
  bool held;
  std::vector<std::string> calls;  // of the first open, up to the device's open
};

void PrintTo(const SystemUseCase& c, std::ostream* os) { *os << c.name; }

class UsedBySystem : public RecordedLink, public ::testing::WithParamInterface<SystemUseCase> {};

TEST_P(UsedBySystem, IsHeldWithoutAnOpen) {
  GetParam().setup(device);
  EXPECT_EQ(com1.open(), !GetParam().held);
  std::vector<std::string> names = device.names();
  names.erase(std::find(names.begin(), names.end(), "open"), names.end());
  EXPECT_EQ(names, GetParam().calls);
  if (GetParam().held) {
    EXPECT_FALSE(device.dtr || device.rts);
  }
}

// /proc/PID/stat of a shell whose controlling terminal is `tty` (its
// number as the kernel encodes it: 136:5 is 34821).
std::string shellOn(int tty) {
  return "4300 (bash) S 4242 4300 4300 " + std::to_string(tty) + " 4300 4194304 0 0 0 0\n";
}

// A descriptor on the terminal 136:N of the devpts instance of this device.
OpenFile terminalFile(dev_t device, dev_t fileSystem = deviceFileSystem) {
  return {S_IFCHR, device, fileSystem, deviceInode, -1};
}
const dev_t otherInstance = makedev(0, 0x1a);

INSTANTIATE_TEST_SUITE_P(
    LinuxSerialPort, UsedBySystem,
    ::testing::Values(
        SystemUseCase{"ConsoleOfTheKernel",
                      [](RecordingSerialSystem& d) { d.consoles += "ttyS1                -W- (EC p a)    4:65\n"; },
                      true, joinedCalls({{"stat", "consoles"}, ownLook, {"processes"}})},
        // Where the kernel's list cannot be read (a container), its active
        // consoles by name.
        SystemUseCase{"ActiveConsoleByName",
                      [](RecordingSerialSystem& d) {
                        d.consoles.clear();
                        d.active = "tty0 ttyS1\n";
                      },
                      true,
                      joinedCalls({{"stat", "consoles", "active", "device of tty0", "device of ttyS1"}, ownLook,
                                   {"processes"}})},
        SystemUseCase{"ActiveConsolesOfOtherDevices",
                      [](RecordingSerialSystem& d) {
                        d.consoles.clear();
                        d.active = "tty0 ttyS0\n";
                      },
                      false,
                      joinedCalls({{"stat", "consoles", "active", "device of tty0", "device of ttyS0"}, ownLook,
                                   {"processes", "capabilities"}})},
        SystemUseCase{"DevConsole", [](RecordingSerialSystem& d) { d.deviceNumber = makedev(5, 1); }, true,
                      joinedCalls({{"stat"}, ownLook, {"processes"}})},
        SystemUseCase{"StationsOwnTerminal",
                      [](RecordingSerialSystem& d) { d.streams[1] = {d.deviceNumber, deviceFileSystem}; }, true,
                      joinedCalls({{"stat", "consoles", "fstat 0", "fstat 1", "processes"}})},
        SystemUseCase{"ControllingTerminalOfASession",
                      [](RecordingSerialSystem& d) {
                        d.deviceNumber = makedev(136, 5);
                        d.processes.push_back(shellOn(34821));
                        d.files[4300] = {ProcessFiles::Seen::yes, {terminalFile(d.deviceNumber)}};
                      },
                      true, joinedCalls({{"stat", "consoles"}, ownLook, {"processes", "files of 4300"}})},
        // 136:261 is encoded with the minor's high bits apart.
        SystemUseCase{"ControllingTerminalOfAHighNumber",
                      [](RecordingSerialSystem& d) {
                        d.deviceNumber = makedev(136, 261);
                        d.processes.push_back(shellOn((261 & 0xff) | (136 << 8) | ((261 & ~0xff) << 12)));
                        d.files[4300] = {ProcessFiles::Seen::yes, {terminalFile(d.deviceNumber)}};
                      },
                      true, joinedCalls({{"stat", "consoles"}, ownLook, {"processes", "files of 4300"}})},
        SystemUseCase{"AnotherSessionsTerminal",
                      [](RecordingSerialSystem& d) {
                        d.deviceNumber = makedev(136, 5);
                        d.processes.push_back(shellOn(34822));
                      },
                      false, joinedCalls({{"stat", "consoles"}, ownLook, {"processes", "capabilities"}})},
        // A container's getty on the terminal of the same number in its own
        // devpts instance.
        SystemUseCase{"SameNumberInAnotherDevptsInstance",
                      [](RecordingSerialSystem& d) {
                        d.deviceNumber = makedev(136, 5);
                        d.processes.push_back(shellOn(34821));
                        d.files[4300] = {ProcessFiles::Seen::yes, {terminalFile(d.deviceNumber, otherInstance)}};
                      },
                      false,
                      joinedCalls({{"stat", "consoles"}, ownLook, {"processes", "files of 4300", "capabilities"}})},
        SystemUseCase{"HiddenSessionWhoseNamespaceHasNotThisInstance",
                      [](RecordingSerialSystem& d) {
                        d.deviceNumber = makedev(136, 5);
                        d.processes.push_back(shellOn(34821));
                        d.files[4300] = {ProcessFiles::Seen::hidden, {}};
                        d.mounts[4300] = "40 1 0:26 / /dev/pts rw - devpts devpts rw\n";
                      },
                      false,
                      joinedCalls({{"stat", "consoles"}, ownLook,
                                   {"processes", "files of 4300", "mounts of 4300", "capabilities"}})},
        SystemUseCase{"HiddenSessionWhereThisInstanceIsMounted",
                      [](RecordingSerialSystem& d) {
                        d.deviceNumber = makedev(136, 5);
                        d.processes.push_back(shellOn(34821));
                        d.files[4300] = {ProcessFiles::Seen::hidden, {}};
                      },
                      true,
                      joinedCalls({{"stat", "consoles"}, ownLook, {"processes", "files of 4300", "mounts of 4300"}})}),
    [](const ::testing::TestParamInfo<SystemUseCase>& param) { return param.param.name; });

// Run as root, whom exclusive use does not stop, the port looks at every
// other process's descriptors before each open, and opens no device that
// another program has open: its open would raise DTR and RTS under it.
struct RootLookCase {
  const char* name;
  std::function<void(RecordingSerialSystem& device)> setup;
  bool opened;
};

void PrintTo(const RootLookCase& c, std::ostream* os) { *os << c.name; }

class RootLooksFirst : public RecordedLink, public ::testing::WithParamInterface<RootLookCase> {};

TEST_P(RootLooksFirst, AndOpensOnlyAPortNoOtherProgramHas) {
  device.privileged = true;
  GetParam().setup(device);
  device.dtr = device.rts = false;  // as the holder keeps them
  for (int round = 0; round < 2; ++round) {
    device.calls.clear();
    EXPECT_EQ(com1.open(), GetParam().opened) << round;
    std::vector<std::string> names = device.names();
    const auto opened = std::find(names.begin(), names.end(), "open");
    // The first open judges the node (one list of processes) before the
    // look; every open looks (another).
    EXPECT_EQ(std::count(names.begin(), opened, "processes"), round == 0 ? 2 : 1) << "the look before the open";
    if (!GetParam().opened) {
      EXPECT_EQ(std::find(names.begin(), names.end(), "open"), names.end());
      EXPECT_FALSE(device.dtr || device.rts) << "a line of the port moved";
    }
    com1.close();
  }
}

INSTANTIATE_TEST_SUITE_P(
    LinuxSerialPort, RootLooksFirst,
    ::testing::Values(
        RootLookCase{"NoOtherProgramHasIt", [](RecordingSerialSystem&) {}, true},
        RootLookCase{"AnotherProgramHasItOpen",
                     [](RecordingSerialSystem& d) {
                       d.files[4242] = {ProcessFiles::Seen::yes, {terminalFile(d.deviceNumber)}};
                     },
                     false},
        RootLookCase{"ThroughAnotherNodeOfTheDevice",
                     [](RecordingSerialSystem& d) {
                       d.files[4242] = {ProcessFiles::Seen::yes, {{S_IFCHR, d.deviceNumber, makedev(0, 5), 77, -1}}};
                     },
                     false},
        RootLookCase{"AProcessCannotBeLookedAt",
                     [](RecordingSerialSystem& d) { d.files[4242] = {ProcessFiles::Seen::hidden, {}}; }, false},
        RootLookCase{"AProcessGoneDuringTheLook",
                     [](RecordingSerialSystem& d) { d.files[4242] = {ProcessFiles::Seen::gone, {}}; }, true},
        RootLookCase{"ThePseudoTerminalOfTheSameNumberInAnotherInstance",
                     [](RecordingSerialSystem& d) {
                       d.deviceNumber = makedev(136, 5);
                       d.files[4242] = {ProcessFiles::Seen::yes, {terminalFile(d.deviceNumber, otherInstance)}};
                     },
                     true},
        // The simulated instrument keeps the terminal side of its
        // pseudo-terminal open beside the master side: the line's other end.
        RootLookCase{"TheOtherEndOfThePseudoTerminal",
                     [](RecordingSerialSystem& d) {
                       d.deviceNumber = makedev(136, 5);
                       d.files[4242] = {ProcessFiles::Seen::yes,
                                        {{S_IFCHR, makedev(5, 2), makedev(0, 6), 2, 5}, terminalFile(d.deviceNumber)}};
                     },
                     true},
        RootLookCase{"AProgramHoldingAnotherPseudoTerminalsMaster",
                     [](RecordingSerialSystem& d) {
                       d.deviceNumber = makedev(136, 5);
                       d.files[4242] = {ProcessFiles::Seen::yes,
                                        {{S_IFCHR, makedev(5, 2), makedev(0, 6), 2, 6}, terminalFile(d.deviceNumber)}};
                     },
                     false},
        // No list of processes at all (no /proc): nothing can be seen.
        RootLookCase{"NoProcessList", [](RecordingSerialSystem& d) { d.processes.clear(); }, false}),
    [](const ::testing::TestParamInfo<RootLookCase>& param) { return param.param.name; });

TEST_F(RecordedLink, SystemsUseIsLookedAtForANewNodeOrAfterAWaitWithoutThePort) {
  auto looks = [&] {
    const auto names = device.names();
    const long n = std::count(names.begin(), names.end(), "processes");
    device.calls.clear();
    return n;
  };
  ASSERT_TRUE(com1.open());
  com1.close();
  ASSERT_TRUE(com1.open());
  com1.close();
  EXPECT_EQ(looks(), 1) << "the first open looks, the next point's does not";

  // A shell's tab got the number of the instrument's pseudo-terminal.
  device.deviceNumber = makedev(136, 5);
  device.nodeChanged.tv_sec += 1;
  device.processes.push_back(shellOn(34821));
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(com1.open());
  EXPECT_EQ(looks(), 1) << "once for the new node, not at every tick of the wait";
  com1.stopWatching();
  EXPECT_FALSE(com1.open());
  EXPECT_EQ(looks(), 1) << "again after a wait that ended without the port";

  device.processes.pop_back();  // the shell ended
  com1.stopWatching();
  EXPECT_TRUE(com1.open());
  EXPECT_EQ(looks(), 1);
}

TEST_F(RecordedLink, PortLockedAfterTheLookIsClosedAgainUntouched) {
  device.lockedAfterTheLook = true;
  EXPECT_FALSE(com1.open());
  EXPECT_EQ(device.names(),
            joinedCalls({{"stat", "consoles"}, ownLook, {"processes", "capabilities", "open", "flock", "close"}}));
  // The lines stay as that program and the kernel have them.
  EXPECT_TRUE(device.dtr);
  EXPECT_TRUE(device.rts);
}

TEST_F(RecordedLink, NodeThatIsNoCharacterDeviceIsNotOpened) {
  device.nodeType = S_IFIFO;
  EXPECT_FALSE(com1.open());
  EXPECT_EQ(device.names(), (std::vector<std::string>{"stat"}));
}

TEST_F(RecordedLink, UartOfUnknownTypeIsClosedAgain) {
  device.uartType = PORT_UNKNOWN;
  EXPECT_FALSE(com1.open());
  EXPECT_EQ(device.names(), joinedCalls({{"stat", "consoles"}, ownLook,
                                         {"processes", "capabilities", "open", "flock", "TIOCMBIC DTR RTS",
                                          "tcgetattr", "TIOCGSERIAL", "close"}}));
}

TEST_F(RecordedLink, CloseWaitsForAQuietLineAndDropsTheLines) {
  open("COM1:300,N,8,2,DS0,CS0");
  device.calls.clear();
  links.closeLinks();
  // After its wait for a quiet line, which only waits and discards.
  std::vector<std::string> names = device.names();
  const auto waited = std::find_if(names.begin(), names.end(), [](const auto& n) {
    return n != "poll" && n != "TIOCINQ" && n != "tcflush input";
  });
  EXPECT_EQ(std::vector<std::string>(waited, names.end()),
            (std::vector<std::string>{"TIOCMBIC DTR RTS", "TIOCNXCL", "close"}));
  EXPECT_NE(std::find(names.begin(), waited, "poll"), waited) << "the close waited";
  EXPECT_FALSE(device.dtr);
  EXPECT_FALSE(device.rts);
}

// A point on a pseudo-terminal, as the station's link takes it: the open,
// the record, the close on a quiet line. No call that cannot help: one
// modem-line request learns there are none, the modes are read once, one
// flush, no read that finds nothing.
TEST_F(RecordedLink, PointOnAPseudoTerminalMakesNoCallInVain) {
  device.modemLines = false;
  device.serialInfo = false;
  device.deviceNumber = makedev(136, 5);
  open("COM1:300,N,8,2,DS0,CS0,RS");
  EXPECT_EQ(links.readLink(1, 13, here), "+00123-00456\r");
  links.closeLinks();
  const std::vector<std::string> expected = joinedCalls({{"stat", "consoles"}, ownLook, {"processes", "capabilities",
      "open", "flock", "TIOCMBIC", "tcgetattr", "TIOCGSERIAL", "TIOCEXCL", "ioctl",
      "tcsetattr", "TIOCINQ", "tcflush input",
      // The link's first open drops until the line is quiet: a look, the
      // quiet time's wait, a look.
      "read", "poll", "read",
      // The record: the wait, one read.
      "poll", "read",
      // The close: the wait for a quiet line, then no modem line asked for.
      "poll", "TIOCNXCL", "close"}});
  EXPECT_EQ(device.names(), expected);

  // The next point's open asks nothing the device refused before: neither
  // the system's use of it, nor its modem lines, UART type or line
  // counters; and the modes it kept from the last open are not set again.
  links.closeLinks();
  device.calls.clear();
  open("COM1:300,N,8,2,DS0,CS0,RS");
  EXPECT_EQ(device.names(),
            (std::vector<std::string>{"stat", "open", "flock", "tcgetattr", "TIOCEXCL", "TIOCINQ", "tcflush input"}));

  // Modes another program changed while the port was closed are set again.
  links.closeLinks();
  device.stored.c_lflag |= ECHO;
  device.calls.clear();
  open("COM1:300,N,8,2,DS0,CS0,RS");
  EXPECT_EQ(device.names(), (std::vector<std::string>{"stat", "open", "flock", "tcgetattr", "TIOCEXCL", "tcsetattr",
                                                      "TIOCINQ", "tcflush input"}));
  EXPECT_EQ(device.stored.c_lflag & ECHO, 0U);
}

// Line errors that only the driver's counters show: an overrun loses
// characters without a mark; framing and parity errors are marked alike
// in the input, and the counters tell which it was.
struct CountersCase {
  const char* name;
  std::string_view settings;
  std::function<void(serial_icounter_struct& counts)> withRecord;
  std::optional<std::uint16_t> error;
};

void PrintTo(const CountersCase& c, std::ostream* os) { *os << c.name; }

class LineCounters : public RecordedLink, public ::testing::WithParamInterface<CountersCase> {};

TEST_P(LineCounters, TellWhatTheInputCannot) {
  device.counted = true;
  // Counts from before the open are no errors of this link.
  device.counts.frame = 7;
  device.counts.parity = 3;
  device.counts.overrun = 2;
  device.counts.buf_overrun = 1;
  device.countsWithRecord = device.counts;
  GetParam().withRecord(device.countsWithRecord);
  // The record's first character came marked: "\377 \0 A".
  device.record = std::string("\377\0A", 3) + "00123-00456\r";
  open(GetParam().settings);
  std::optional<std::uint16_t> error;
  try {
    EXPECT_EQ(links.readLink(1, 13, here), "A00123-00456\r");
  } catch (const RaisedError& raised) {
    error = raised.number;
  }
  EXPECT_EQ(error, GetParam().error);
}

constexpr std::string_view evenParity = "COM1:300,E,8,1,RS,DS0";
constexpr std::string_view evenParityReported = "COM1:300,E,8,1,RS,DS0,PE";

INSTANTIATE_TEST_SUITE_P(
    LinuxSerialPort, LineCounters,
    ::testing::Values(
        CountersCase{"NoneMoved", evenParity, [](serial_icounter_struct&) {}, std::nullopt},
        CountersCase{"Overrun", evenParity, [](serial_icounter_struct& c) { ++c.overrun; }, 57},
        CountersCase{"BufferOverrun", evenParity, [](serial_icounter_struct& c) { ++c.buf_overrun; }, 57},
        // Without "PE" only a framing error is an error.
        CountersCase{"FramingCounted", evenParity, [](serial_icounter_struct& c) { ++c.frame; }, 57},
        CountersCase{"ParityCounted", evenParity, [](serial_icounter_struct& c) { ++c.parity; }, std::nullopt},
        CountersCase{"BothCounted", evenParity,
                     [](serial_icounter_struct& c) {
                       ++c.frame;
                       ++c.parity;
                     },
                     std::nullopt},
        CountersCase{"ParityCountedAndReported", evenParityReported, [](serial_icounter_struct& c) { ++c.parity; },
                     57}),
    [](const ::testing::TestParamInfo<CountersCase>& param) { return param.param.name; });

struct LineOrderCase {
  const char* name;
  std::string_view settings;
  speed_t storedSpeed;
  bool rts;
};

void PrintTo(const LineOrderCase& c, std::ostream* os) { *os << c.name; }

class ModemLinesAtOpen : public RecordedLink, public ::testing::WithParamInterface<LineOrderCase> {};

TEST_P(ModemLinesAtOpen, RtsIsUpOnlyAsTheSettingsWant) {
  ::cfsetispeed(&device.stored, GetParam().storedSpeed);
  ::cfsetospeed(&device.stored, GetParam().storedSpeed);
  open(GetParam().settings);
  EXPECT_EQ(links.readLink(1, 13, here), "+00123-00456\r");
  const std::vector<Call>& calls = device.calls;
  const auto opened = std::find_if(calls.begin(), calls.end(), [](const Call& c) { return c.what == "open"; });
  ASSERT_GE(calls.end() - opened, 3);
  const auto at = static_cast<std::size_t>(opened - calls.begin());
  EXPECT_EQ(calls[at + 1].what, "flock");
  EXPECT_EQ(calls[at + 2].what, "TIOCMBIC DTR RTS");
  for (std::size_t i = 1; i < calls.size(); ++i) {
    // An RTS the settings keep off may be up only until the call that drops
    // it; after the open, the lock test alone comes first.
    if (!GetParam().rts && calls[i].rtsBefore) {
      EXPECT_TRUE(i == at + 1 || (calls[i].what.starts_with("TIOCMBIC") && calls[i].what.ends_with("RTS")))
          << "RTS up before call " << i << ": " << calls[i].what;
    }
    if (calls[i - 1].what == "tcsetattr") {
      EXPECT_EQ(calls[i].what, GetParam().rts ? "TIOCMBIS RTS" : "TIOCMBIC RTS");
    }
  }
  // While the record was awaited.
  const auto poll = std::find_if(calls.begin(), calls.end(), [](const Call& c) { return c.what == "poll"; });
  ASSERT_NE(poll, calls.end());
  EXPECT_TRUE(poll->dtrBefore);
  EXPECT_EQ(poll->rtsBefore, GetParam().rts);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.what == "tcsetattr"; }), 1);
}

INSTANTIATE_TEST_SUITE_P(
    LinuxSerialPort, ModemLinesAtOpen,
    ::testing::Values(LineOrderCase{"RtsOffStoredSpeed9600", "COM1:300,N,8,2,DS0,CS0,RS", B9600, false},
                      LineOrderCase{"RtsOffStoredSpeedB0", "COM1:300,N,8,2,DS0,CS0,RS", B0, false},
                      LineOrderCase{"RtsOnStoredSpeed9600", "COM1:300,N,8,2,DS0,CS0", B9600, true},
                      LineOrderCase{"RtsOnStoredSpeedB0", "COM1:300,N,8,2,DS0,CS0", B0, true},
                      LineOrderCase{"RtsOffLinesRequired", "COM1:1200,E,7,1,RS,DS500", B0, false}),
    [](const ::testing::TestParamInfo<LineOrderCase>& param) { return param.param.name; });

// What one settings text programs.
struct LineModeCase {
  const char* name;
  std::string_view settings;
  speed_t speed;
  tcflag_t size;
  tcflag_t parity;  // of PARENB, PARODD and CMSPAR
  bool twoStopBits;
};

void PrintTo(const LineModeCase& c, std::ostream* os) { *os << c.name; }

constexpr tcflag_t parityBits = PARENB | PARODD | CMSPAR;

const auto lineModeCases = ::testing::Values(
    LineModeCase{"Station", "COM1:300,N,8,2,DS0,CS0,RS", B300, CS8, 0, true},
    LineModeCase{"Defaults", "COM1:", B300, CS7, PARENB, true},
    LineModeCase{"EvenSevenOneAt1200", "COM1:1200,E,7,1,CS0,DS0", B1200, CS7, PARENB, false},
    LineModeCase{"OddEightOneAt9600", "COM1:9600,O,8,1,CS0,DS0", B9600, CS8, PARENB | PARODD, false},
    LineModeCase{"MarkSevenTwoAt2400", "COM1:2400,M,7,2,CS0,DS0", B2400, CS7, PARENB | CMSPAR | PARODD, true},
    LineModeCase{"SpaceSevenAt110", "COM1:110,S,7,,CS0,DS0", B110, CS7, PARENB | CMSPAR, false},
    LineModeCase{"NoParityFiveAt75", "COM1:75,N,5,,CS0,DS0", B75, CS5, 0, false},
    LineModeCase{"EvenSixTwoAt600", "COM1:600,E,6,2,CS0,DS0", B600, CS6, PARENB, true},
    LineModeCase{"NoParityEightTwoAt4800", "COM1:4800,N,8,,CS0,DS0", B4800, CS8, 0, true});

// The flags every setting gives: raw input marked for line errors, the
// receiver on, no modem control and no flow control.
void expectRawMarkedInput(const termios& mode) {
  EXPECT_EQ(mode.c_iflag & (INPCK | PARMRK), INPCK | PARMRK);
  EXPECT_EQ(mode.c_iflag & (IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY), 0U);
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
  EXPECT_EQ(mode.c_oflag & OPOST, 0U);
  EXPECT_EQ(mode.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
  EXPECT_EQ(mode.c_cflag & CRTSCTS, 0U);
  EXPECT_EQ(mode.c_cc[VMIN], 1);
  EXPECT_EQ(mode.c_cc[VTIME], 0);
}

class LineModeGiven : public RecordedLink, public ::testing::WithParamInterface<LineModeCase> {};

TEST_P(LineModeGiven, IsWhatTheSettingsSelect) {
  open(GetParam().settings);
  ASSERT_EQ(device.settings.size(), 1U);
  const termios& mode = device.settings.front();
  EXPECT_EQ(::cfgetispeed(&mode), GetParam().speed);
  EXPECT_EQ(::cfgetospeed(&mode), GetParam().speed);
  EXPECT_EQ(mode.c_cflag & CSIZE, GetParam().size);
  EXPECT_EQ(mode.c_cflag & parityBits, GetParam().parity);
  EXPECT_EQ((mode.c_cflag & CSTOPB) != 0, GetParam().twoStopBits);
  expectRawMarkedInput(mode);
}

INSTANTIATE_TEST_SUITE_P(LinuxSerialPort, LineModeGiven, lineModeCases,
                         [](const ::testing::TestParamInfo<LineModeCase>& param) { return param.param.name; });

// The same settings on a pseudo-terminal, read back from its slave side.
class LineModeKept : public ::testing::TestWithParam<LineModeCase> {
 protected:
  LineModeKept() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
    slavePath_ = ::ptsname(master_);
    // The test's own view of the slave, opened before the link takes it.
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("no pty slave");
  }
  ~LineModeKept() override {
    ::close(slave_);
    ::close(master_);
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

TEST_P(LineModeKept, OnThePseudoTerminal) {
  termios hostile = leftByAnotherProgram();
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &hostile), 0);

  LinuxSerialPort com1{slavePath_};
  LinuxSerialPort com2{"/nonexistent/serial"};
  FakeLinkServices services;
  LinkTable links{services, com1, com2};
  services.attach(links);
  links.openLink("R", 1, GetParam().settings, 128, here);

  termios mode{};
  ASSERT_EQ(::tcgetattr(slave_, &mode), 0);
  EXPECT_EQ(::cfgetispeed(&mode), GetParam().speed);
  EXPECT_EQ(::cfgetospeed(&mode), GetParam().speed);
  // A pseudo-terminal keeps PARODD and CMSPAR but always reads back 8 data
  // bits and no PARENB; the recorded device above sees those as given.
  EXPECT_EQ(mode.c_cflag & (PARODD | CMSPAR), GetParam().parity & (PARODD | CMSPAR));
  EXPECT_EQ((mode.c_cflag & CSTOPB) != 0, GetParam().twoStopBits);
  expectRawMarkedInput(mode);
  links.closeLinks();
}

INSTANTIATE_TEST_SUITE_P(LinuxSerialPort, LineModeKept, lineModeCases,
                         [](const ::testing::TestParamInfo<LineModeCase>& param) { return param.param.name; });

}  // namespace
}  // namespace xydist::platform
