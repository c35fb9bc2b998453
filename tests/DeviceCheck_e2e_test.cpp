// `xydist --check` as an operator runs it, on the devices that can never be
// the instrument or the printer: the terminal it runs in (in tmux), a shell's
// pseudo-terminal, a port another program holds for exclusive use (a child
// of the test's and GNU screen), and a serial port that carries the kernel's
// console. The check opens none of them: an inotify watch sees every open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TmuxSession.h"

namespace xydist {
namespace {

namespace fs = std::filesystem;
using xydist::testing::runCommand;
using xydist::testing::TmuxSession;

std::string readFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The line of the report that begins so; empty when there is none.
std::string lineOf(const std::string& report, const std::string& start) {
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return {};
}

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "xydist-check-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~Folder() { fs::remove_all(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sees every open of the file it watches.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0) << path;
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool sawAnOpen() const {
    char events[4096];
    return ::read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
};

// `xydist --check` with no terminal, as a script runs it.
std::string check(const std::string& com1, const std::string& lpt1, int& status) {
  return runCommand("XYDIST_COM1=" + TmuxSession::quoted(com1) + " XYDIST_LPT1=" + TmuxSession::quoted(lpt1) + " " +
                        TmuxSession::quoted(XYDIST_BINARY) + " --check </dev/null 2>&1",
                    &status);
}

// A pseudo-terminal whose other side the test holds.
class Pty {
 public:
  Pty() {
    char name[256];
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) std::abort();
    path_ = name;
    // Kept from the check's shell; the holders of a test get the slave by fork.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& path() const { return path_; }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// The terminal the check runs in, named as /dev/tty or by its own name, is
// neither the instrument nor the printer.
struct OwnTerminalCase {
  const char* name;
  const char* com1;  // shell words: "$(tty)" is the pane's own name
  const char* lpt1;
};

void PrintTo(const OwnTerminalCase& c, std::ostream* os) { *os << c.name; }

class OwnTerminal : public ::testing::TestWithParam<OwnTerminalCase> {};

TEST_P(OwnTerminal, IsNotUsableAndSaysTheStationRefusesToStart) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const Folder folder;
  const std::string command = "cd " + TmuxSession::quoted(folder.path().string()) + " && XYDIST_COM1=" +
                              GetParam().com1 + " XYDIST_LPT1=" + GetParam().lpt1 + " " +
                              TmuxSession::quoted(XYDIST_BINARY) +
                              " --check >report 2>&1; echo $? >status.tmp; mv status.tmp status; tty >tty;"
                              " exec sleep 3600";
  const TmuxSession pane(80, 25, command);
  ASSERT_TRUE(pane.waitFor([&](const TmuxSession::Screen&) { return fs::exists(folder.path() / "status"); }));
  const std::string report = readFile(folder.path() / "report");
  EXPECT_EQ(readFile(folder.path() / "status"), "1\n") << report;
  const std::string instrument = lineOf(report, "instrument: ");
  const std::string printer = lineOf(report, "printer: ");
  EXPECT_NE(instrument.find(": NOT usable (the station refuses to start): the station's own terminal"),
            std::string::npos)
      << report;
  EXPECT_NE(printer.find(": NOT usable (the station refuses to start): the station's own terminal"), std::string::npos)
      << report;
  EXPECT_NE(printer.find("the paper would be printed into the dialogue"), std::string::npos) << report;
  // Nothing of the check reached the pane.
  for (const std::string& row : pane.screen()) EXPECT_EQ(row, "") << report;
}

INSTANTIATE_TEST_SUITE_P(Names, OwnTerminal,
                         ::testing::Values(OwnTerminalCase{"DevTty", "/dev/tty", "\"$(tty)\""},
                                           OwnTerminalCase{"ItsOwnName", "\"$(tty)\"", "/dev/tty"}),
                         [](const ::testing::TestParamInfo<OwnTerminalCase>& param) { return param.param.name; });

// A shell's pseudo-terminal, looked at from outside it, is a session's
// terminal in use: the station would find it held.
TEST(DeviceCheckEndToEnd, AShellsPseudoTerminalIsASessionsTerminalInUse) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const Folder folder;
  const TmuxSession pane(80, 25, "cd " + TmuxSession::quoted(folder.path().string()) +
                                     " && tty >tty.tmp && mv tty.tmp tty && exec sleep 3600");
  ASSERT_TRUE(pane.waitFor([&](const TmuxSession::Screen&) { return fs::exists(folder.path() / "tty"); }));
  std::string tty = readFile(folder.path() / "tty");
  while (!tty.empty() && tty.back() == '\n') tty.pop_back();
  ASSERT_EQ(tty.rfind("/dev/pts/", 0), 0u) << tty;
  const OpenWatch watch(tty);
  int status = -1;
  const std::string report = check(tty, "/dev/null", status);
  EXPECT_EQ(status, 1) << report;
  // The shell's name may already be sleep's, which it becomes.
  const std::string instrument = lineOf(report, "instrument: ");
  EXPECT_NE(instrument.find("NOT usable (error 68): the controlling terminal of a session ("), std::string::npos)
      << report;
  EXPECT_NE(instrument.find(" (pid " + std::to_string(pane.panePid()) + ")), in use, not an instrument"),
            std::string::npos)
      << report;
  EXPECT_FALSE(watch.sawAnOpen()) << "the check opened the shell's terminal";
}

// A child that holds the pseudo-terminal for exclusive use and waits.
class ExclusiveHolder {
 public:
  explicit ExclusiveHolder(int port) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::ioctl(port, TIOCEXCL) != 0) ::_exit(1);
      (void)!::write(ready[1], "r", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
  }
  ~ExclusiveHolder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ExclusiveHolder(const ExclusiveHolder&) = delete;
  ExclusiveHolder& operator=(const ExclusiveHolder&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

std::string commandName(pid_t pid) {
  std::string name = readFile("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

TEST(DeviceCheckEndToEnd, APortHeldForExclusiveUseIsHeldAsTheStationWouldFindIt) {
  const Pty pty;
  const ExclusiveHolder holder(pty.slave());
  const OpenWatch watch(pty.path());
  int status = -1;
  const std::string report = check(pty.path(), "/dev/null", status);
  EXPECT_FALSE(watch.sawAnOpen()) << "the check opened the port";
  EXPECT_EQ(status, 1) << report;
  // The test holds the port too: the flag is the terminal's, and tells of
  // every program that has it open.
  const std::string instrument = lineOf(report, "instrument: ");
  EXPECT_EQ(instrument.rfind("instrument: XYDIST_COM1=" + pty.path() +
                                 ": NOT usable (error 68): held for exclusive use, open in ",
                             0),
            0u)
      << report;
  EXPECT_NE(instrument.find(commandName(holder.pid()) + " (pid " + std::to_string(holder.pid()) + ")"),
            std::string::npos)
      << report;
  EXPECT_NE(instrument.find("; end that program or let it give the port up"), std::string::npos) << report;
  // And so the station finds it: an open by anyone but root is refused.
  int exclusive = 0;
  ASSERT_EQ(::ioctl(pty.slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_NE(exclusive, 0) << "the check changed the port";
  if (::geteuid() != 0) {
    const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(errno, EBUSY);
    if (fd >= 0) ::close(fd);
  }
}

TEST(DeviceCheckEndToEnd, APortOpenInAnotherProgramWithoutExclusiveUseIsUsableAndNamesIt) {
  const Pty pty;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  int status = -1;
  const std::string report = check(pty.path(), "/dev/null", status);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  if (::geteuid() != 0) GTEST_SKIP() << "as another user than root, the processes of others may stay unseen";
  EXPECT_EQ(status, 0) << report;
  const std::string instrument = lineOf(report, "instrument: ");
  EXPECT_EQ(instrument.rfind("instrument: XYDIST_COM1=" + pty.path() + ": usable: a pseudo-terminal, also open in ", 0),
            0u)
      << report;
  EXPECT_NE(instrument.find("(pid " + std::to_string(holder) + ")"), std::string::npos) << report;
}

// Root passes exclusive use, so a station run as root opens no port another
// program has open: the check run as root says 68 and names the holder, which
// holds the pseudo-terminal's terminal side alone.
TEST(DeviceCheckEndToEnd, APortOpenInAnotherProgramIsNotUsableForRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  const Pty pty;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != ready[1]) ::close(fd);
    }
    const int port = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    (void)!::write(ready[1], port >= 0 ? "r" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  (void)!::read(ready[0], &answer, 1);
  ::close(ready[0]);
  int status = -1;
  const std::string report = answer == 'r' ? check(pty.path(), "/dev/null", status) : std::string();
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_EQ(answer, 'r');
  EXPECT_EQ(status, 1) << report;
  const std::string instrument = lineOf(report, "instrument: ");
  EXPECT_NE(instrument.find("NOT usable (error 68): open in "), std::string::npos) << report;
  EXPECT_NE(instrument.find("(pid " + std::to_string(holder) + "), and a station run as root opens no port"),
            std::string::npos)
      << report;
}

// GNU screen takes the serial ports it opens for exclusive use, and takes no
// lock: the port is held though /proc/locks lists nothing.
TEST(DeviceCheckEndToEnd, APortGnuScreenHoldsIsHeldByIt) {
  int found = -1;
  runCommand("command -v screen >/dev/null 2>&1", &found);
  if (found != 0) GTEST_SKIP() << "GNU screen is not installed";
  const Pty pty;
  const Folder folder;
  const fs::path screenDir = folder.path() / "screen";
  fs::create_directory(screenDir);
  fs::permissions(screenDir, fs::perms::owner_all, fs::perm_options::replace);
  const std::string screen = "SCREENDIR=" + TmuxSession::quoted(screenDir.string()) + " screen";
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("SCREENDIR", screenDir.c_str(), 1);
    ::execlp("screen", "screen", "-D", "-m", "-S", "xydist-check", pty.path().c_str(), "9600",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Until screen holds the port for exclusive use.
  bool held = false;
  for (int i = 0; i < 800 && !held; ++i) {
    int exclusive = 0;
    held = ::ioctl(pty.slave(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  int status = -1;
  const std::string report = held ? check(pty.path(), "/dev/null", status) : std::string();
  runCommand(screen + " -S xydist-check -X quit >/dev/null 2>&1");
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(held) << "screen did not take the port";
  EXPECT_EQ(status, 1) << report;
  const std::string instrument = lineOf(report, "instrument: ");
  EXPECT_NE(instrument.find("NOT usable (error 68): held for exclusive use, open in "), std::string::npos) << report;
  EXPECT_NE(instrument.find("screen (pid " + std::to_string(child) + ")"), std::string::npos) << report;
}

// A serial port that carries the kernel's console (console=ttyS0 on many
// servers and virtual machines) is judged from /proc/consoles alone.
TEST(DeviceCheckEndToEnd, ASerialPortCarryingTheKernelsConsoleIsNotUsable) {
  std::istringstream consoles(readFile("/proc/consoles"));
  std::string port;
  for (std::string line; std::getline(consoles, line);) {
    const std::string name = line.substr(0, line.find(' '));
    if (name.rfind("ttyS", 0) == 0 && fs::exists("/dev/" + name)) {
      port = "/dev/" + name;
      break;
    }
  }
  if (port.empty()) GTEST_SKIP() << "no serial port carries the console here";
  int status = -1;
  const std::string report = check(port, "/dev/null", status);
  EXPECT_EQ(status, 1) << report;
  const std::string instrument = lineOf(report, "instrument: ");
  EXPECT_NE(instrument.find("NOT usable (error 68): carries the kernel's console"), std::string::npos) << report;
  EXPECT_NE(instrument.find("remove console=" + port.substr(5) + " from the kernel's command line"), std::string::npos)
      << report;
}

}  // namespace
}  // namespace xydist
