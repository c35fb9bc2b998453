// The facts of this machine's real files, judged by the device check: a
// pseudo-terminal for the port, files, a FIFO and /dev/null for the printer.
// An inotify watch on every file judged shows that the check opens none of
// them. The kernel's device list is read from made-up trees.
#include "platform/linux/LinuxDeviceFacts.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "platform/linux/KernelConsoles.h"
#include "services/DeviceCheck.h"

namespace xydist {
namespace {

using platform::LinuxDeviceFacts;
using platform::UserFacts;

// Doubles as the group id when a root run gives up its rights: asAnUnprivilegedUser passes it to
// setgid as well as to setuid.
constexpr uid_t nobody = 65534;

// Sees every open of the files it watches.
class OpenWatch {
 public:
  // IN_NONBLOCK matters to sawAnOpen: with no event queued its read must fail at once instead of
  // waiting for an open that is not meant to come.
  OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // An open made before this call leaves no event, so tests open, fill or hold a file first and
  // watch it last. On a folder the watch also reports opens of the entries inside it. A failed
  // ASSERT here leaves this method but not the test that called it.
  void watch(const std::string& path) { ASSERT_GE(::inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0) << path; }
  // Reading takes the events out of the queue, so a second call may answer false after a first
  // answered true. The buffer has room for an event with the longest file name; a read into too
  // small a buffer would fail and look like no open at all.
  bool sawAnOpen() const {
    char events[4096];
    return ::read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
};

// A child process that runs `hold` and then waits until it is ended.
class Holder {
 public:
  // The fork gives the child a copy of each descriptor the test has open, under the same number,
  // which is how it comes to hold the port. The parent closes its write end and reads one byte, so
  // it goes on either when hold has finished or, if the child exits early, at the end of file. A
  // failed hold therefore does not hang the test; it shows up in the assertions that follow.
  explicit Holder(const std::function<void()>& hold) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      hold();
      (void)!::write(ready[1], "r", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
  }
  ~Holder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  pid_t pid() const { return pid_; }

  // Whether the kernel lets this process copy the holder's descriptor, as the
  // check does to read its exclusive use; a container without the right to
  // trace (systemd-nspawn) or a strict Yama policy refuses it.
  bool descriptorCanBeCopied(int descriptor) const {
    // Raw system calls, so a kernel that does not know them returns an error here and the answer
    // is simply no. The descriptor is a number in the child's table; the tests can pass their own
    // slave_ because fork keeps the numbers.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (process < 0) return false;
    const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, process, descriptor, 0));
    ::close(process);
    if (copy < 0) return false;
    ::close(copy);
    return true;
  }

 private:
  pid_t pid_;
};

// A child process that opens a file without O_NONBLOCK and waits in that
// open until it is ended, as "cat fifo" does while no writer has come.
class WaitingOpener {
 public:
  // If the open does return, because a partner came or it failed, the child exits at once and
  // holds nothing. So as long as it lives past its start, it is a process without a descriptor of
  // the file.
  WaitingOpener(const std::string& path, int flags) : pid_(::fork()) {
    if (pid_ == 0) {
      ::open(path.c_str(), flags | O_CLOEXEC);
      ::_exit(1);
    }
  }
  ~WaitingOpener() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  WaitingOpener(const WaitingOpener&) = delete;
  WaitingOpener& operator=(const WaitingOpener&) = delete;
  pid_t pid() const { return pid_; }
  // Whether the child has come to wait in the open (within a few seconds).
  bool waits() const {
    // The kernel gives here the name of the function in which a process sleeps. For a FIFO's open
    // without a partner that is wait_for_partner, whichever side the process opens.
    const std::string wchan = "/proc/" + std::to_string(pid_) + "/wchan";
    // 500 tries with 10 ms between them make about five seconds. An unreadable wchan counts as
    // empty text and is tried again, and rfind at position 0 tests for a prefix, so a suffix on
    // the function's name does no harm.
    for (int i = 0; i < 500; ++i) {
      if (LinuxDeviceFacts().readKernelFile(wchan).value_or("").rfind("wait_for_partner", 0) == 0) return true;
      ::usleep(10000);
    }
    return false;
  }

 private:
  pid_t pid_;
};

// The verdict as this user sees it or, for root, as the user nobody sees it
// (a forked child drops to that user and sends the verdict back).
DeviceVerdict asAnUnprivilegedUser(const std::function<DeviceVerdict()>& judge) {
  if (::geteuid() != 0) return judge();
  int result[2];
  if (::pipe(result) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    // The user id must go last: once setuid has given up root, the process may no longer drop its
    // groups or change its group id. Exit code 3 reaches the EXPECT on the status below, so a
    // child that kept its rights cannot pass for an unprivileged one.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
    const DeviceVerdict verdict = judge();
    // Two digits and then the finding: a usable verdict without doubt travels as "10a
    // pseudo-terminal". Other fields, such as remedy and stationError, are not sent, so a test
    // that judges through this helper can rely on usable, cannotTell and finding alone.
    const std::string text = std::string(verdict.usable ? "1" : "0") + (verdict.cannotTell ? "1" : "0") + verdict.finding;
    (void)!::write(result[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(result[1]);
  std::string text;
  char chunk[256];
  // Reads until the end of file, which comes when the child exits, because the parent has closed
  // its own write end. Waiting for the child before reading could block both sides if the text
  // ever outgrew the pipe.
  for (ssize_t got; (got = ::read(result[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become nobody";
  // A child that ended before sending both digits yields a default verdict; without this return,
  // text[1] and substr(2) below would reach past the text.
  if (text.size() < 2) return {};
  DeviceVerdict verdict{text[0] == '1', text.substr(2), {}};
  verdict.cannotTell = text[1] == '1';
  return verdict;
}

// Children forked without an exec keep the program name of the test, so this is also the name
// expected for a Holder, a WaitingOpener or a SessionOnPort.
std::string programName() { return LinuxDeviceFacts().programOf(::getpid()); }

// The test keeps both ends of the terminal open throughout, and its children get the port by
// inheriting slave_. No test needs to open the path again, so an open seen after SetUp can be laid
// to the check.
class RealPort : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    // openpty opens the slave itself, which is why the watch is set only after it.
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
    watch_.watch(path_);
  }
  void TearDown() override {
    // The watch is on the file and not on a process, so an open made in a forked child, such as
    // the one asAnUnprivilegedUser runs the check in, fails the test too.
    EXPECT_FALSE(watch_.sawAnOpen()) << "the check opened the port";
    ::close(slave_);
    ::close(master_);
  }

  LinuxDeviceFacts facts_;
  OpenWatch watch_;
  std::string path_;
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(RealPort, APseudoTerminalIsUsable) {
  const DeviceVerdict verdict = judgeInstrument(facts_, path_);
  EXPECT_TRUE(verdict.usable) << verdict.finding;
  if (::geteuid() == 0) {
    EXPECT_EQ(verdict.finding, "a pseudo-terminal");
  } else {  // where processes of others are hidden from this user, it says so after
    EXPECT_TRUE(verdict.finding.starts_with("a pseudo-terminal")) << verdict.finding;
  }
}

TEST_F(RealPort, AMissingPortIsNot) {
  const DeviceVerdict verdict = judgeInstrument(facts_, path_ + "-gone");
  EXPECT_FALSE(verdict.usable);
  EXPECT_EQ(verdict.finding, "does not exist");
}

TEST_F(RealPort, AForbiddenPortIsNot) {
  // Mode 0 shuts out the owner as well, so an ordinary user is refused on a terminal of their own.
  // Root is not bound by the mode bits, hence the verdict is taken as an unprivileged user.
  ASSERT_EQ(::fchmod(slave_, 0), 0);
  const DeviceVerdict verdict = asAnUnprivilegedUser([&] { return judgeInstrument(facts_, path_); });
  EXPECT_FALSE(verdict.usable);
  EXPECT_NE(verdict.finding.find("may not read and write it"), std::string::npos) << verdict.finding;
}

TEST_F(RealPort, APortLockedByAnotherProgramIsHeldByIt) {
  // The lock is taken on the inherited descriptor, whose open file the child shares with the test,
  // yet the kernel lists it under the pid of the process that asked for it. The finding must
  // therefore name the child and not the test.
  const Holder holder([&] {
    if (::flock(slave_, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
  });
  const DeviceVerdict verdict = judgeInstrument(facts_, path_);
  EXPECT_FALSE(verdict.usable);
  EXPECT_EQ(verdict.finding, "held by " + programName() + " (pid " + std::to_string(holder.pid()) + ")");
}

TEST_F(RealPort, APortOpenInAnotherProgramWithoutALockIsUsable) {
  // An empty hold is enough: the child has the port open merely by inheriting slave_.
  const Holder holder([] {});
  if (!holder.descriptorCanBeCopied(slave_)) {
    GTEST_SKIP() << "the kernel lets no descriptor of another process be copied here";
  }
  EXPECT_TRUE(judgeInstrument(facts_, path_).usable);
}

TEST_F(RealPort, APortAnotherProgramHoldsForExclusiveUseIsHeldByItAndStaysSo) {
  const Holder holder([&] {
    if (::ioctl(slave_, TIOCEXCL) != 0) ::_exit(1);
  });
  if (!holder.descriptorCanBeCopied(slave_)) {
    GTEST_SKIP() << "the kernel lets no descriptor of another process be copied here";
  }
  const DeviceVerdict verdict = judgeInstrument(facts_, path_);
  EXPECT_FALSE(verdict.usable);
  EXPECT_EQ(verdict.finding,
            "held for exclusive use, open in " + programName() + " (pid " + std::to_string(holder.pid()) + ")");
  EXPECT_EQ(verdict.stationError, 68);
  int exclusive = 0;
  // The exclusive flag belongs to the terminal and not to a descriptor, so the test's own slave_
  // shows what the child set. It must still be set after the check has looked at it through a copy
  // of the holder's descriptor.
  ASSERT_EQ(::ioctl(slave_, TIOCGEXCL, &exclusive), 0);
  EXPECT_NE(exclusive, 0) << "the check changed the holder's terminal";
}

// The exclusive flag is read through a copy of the holder's descriptor only
// for a process of this user's own: another user's is never copied.
TEST_F(RealPort, OnlyAHolderOfThisUsersOwnIsAskedForItsExclusiveUse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a process of another user";
  const Holder own([&] {
    if (::ioctl(slave_, TIOCEXCL) != 0) ::_exit(1);
  });
  if (!own.descriptorCanBeCopied(slave_)) GTEST_SKIP() << "the kernel lets no descriptor be copied here";
  const Holder another([] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(1);
  });
  std::map<pid_t, platform::Opener::Exclusive> seen;
  for (const platform::Opener& opener : facts_.openers(facts_.look(path_))) seen[opener.pid] = opener.exclusive;
  EXPECT_EQ(seen[own.pid()], platform::Opener::Exclusive::yes);
  ASSERT_EQ(seen.count(another.pid()), 1u) << "another user's holder is seen";
  EXPECT_EQ(seen[another.pid()], platform::Opener::Exclusive::unknown);
  // A station run as root would open it under both: the check says 68.
  const DeviceVerdict verdict = judgeInstrument(facts_, path_);
  EXPECT_EQ(verdict.stationError, 68) << verdict.finding;
}

// Open to everyone and held by root for exclusive use: another user can open
// it but cannot see root's open files, and the check reads no command line
// (that is in the process's memory).
TEST_F(RealPort, AHiddenHolderThatDoesNotNameItIsBeyondWhatCanBeSeen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a process of another user";
  ASSERT_EQ(::fchmod(slave_, 0666), 0);
  // This child runs on without an exec, so its command line is that of the test, and the port's
  // path, chosen at run time, does not occur in it. That is the one difference from the
  // NamingHolder case that turns the verdict from unknown to usable.
  const Holder holder([&] {
    if (::ioctl(slave_, TIOCEXCL) != 0) ::_exit(1);
  });
  const DeviceVerdict verdict = asAnUnprivilegedUser([&] { return judgeInstrument(facts_, path_); });
  EXPECT_TRUE(verdict.usable) << verdict.finding;
  EXPECT_EQ(verdict.finding, "a pseudo-terminal, as far as this user can see");
}

// A child in a session of its own, whose controlling terminal the port is
// (taken through a descriptor it inherits, so the watch sees no open).
class SessionOnPort {
 public:
  // setsid has to come first: only a session leader without a controlling terminal can take one
  // with TIOCSCTTY. The argument 0 asks not to take it from another session. If either call fails
  // the child exits and the test finds no session on the port.
  explicit SessionOnPort(int port) : holder_([port] {
      if (::setsid() < 0 || ::ioctl(port, TIOCSCTTY, 0) != 0) ::_exit(1);
    }) {}
  pid_t pid() const { return holder_.pid(); }

 private:
  Holder holder_;
};

TEST_F(RealPort, APseudoTerminalThatIsASessionsTerminalIsInUse) {
  const SessionOnPort session(slave_);
  const platform::TerminalUse use = facts_.terminalUse(facts_.look(path_));
  // The port is the terminal of the child's session, not of the test's own, so it has to appear
  // among the sessions and not as ownTerminal.
  EXPECT_FALSE(use.ownTerminal);
  ASSERT_EQ(use.sessions.size(), 1u);
  EXPECT_EQ(use.sessions[0].pid, session.pid());
  const DeviceVerdict verdict = judgeInstrument(facts_, path_);
  EXPECT_FALSE(verdict.usable);
  EXPECT_EQ(verdict.stationError, 68);
  EXPECT_NE(verdict.finding.find("the controlling terminal of a session (" + programName() + " (pid " +
                                 std::to_string(session.pid()) + "))"),
            std::string::npos)
      << verdict.finding;
}

// Whether the check, run in a child whose terminal the port is in the way
// the case gives, finds the port its own.
struct OwnTerminalCase {
  const char* name;
  bool controlling;  // the port is the child's controlling terminal
  bool standardInput;
  bool byAlias;  // the check is asked about /dev/tty, which stands for the controlling terminal
};

class RealOwnTerminal : public RealPort, public ::testing::WithParamInterface<OwnTerminalCase> {};

// Runs in a forked child because setsid and dup2 would otherwise change the session and standard
// input of the whole test program. The child leaves by _exit, so neither the fixture's TearDown
// nor the remaining tests run in it, and code 2 reports a failed preparation.
TEST_P(RealOwnTerminal, IsFoundByItsDeviceNumbers) {
  const OwnTerminalCase& c = GetParam();
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (c.controlling && (::setsid() < 0 || ::ioctl(slave_, TIOCSCTTY, 0) != 0)) ::_exit(2);
    if (!c.controlling && ::setsid() < 0) ::_exit(2);  // no controlling terminal at all
    if (c.standardInput && ::dup2(slave_, STDIN_FILENO) < 0) ::_exit(2);
    // Without this the child would keep the test's standard input, which may be a terminal, and a
    // case meant to have none could find one there.
    if (!c.standardInput) {
      const int none = ::open("/dev/null", O_RDONLY);
      if (none < 0 || ::dup2(none, STDIN_FILENO) < 0) ::_exit(2);
    }
    const platform::FileFacts node = facts_.look(c.byAlias ? "/dev/tty" : path_);
    const char answer = facts_.terminalUse(node).ownTerminal ? 'y' : 'n';
    (void)!::write(result[1], &answer, 1);
    ::_exit(0);
  }
  ::close(result[1]);
  char answer = 0;
  (void)!::read(result[0], &answer, 1);
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The condition is (controlling or standardInput). Thus DevTtyWithoutOne expects 'n': the name
  // /dev/tty alone does not make a terminal the process's own when its session has none.
  EXPECT_EQ(answer, c.controlling || c.standardInput ? 'y' : 'n');
}

INSTANTIATE_TEST_SUITE_P(Ways, RealOwnTerminal,
                         ::testing::Values(OwnTerminalCase{"ControllingTerminal", true, false, false},
                                           OwnTerminalCase{"StandardInput", false, true, false},
                                           OwnTerminalCase{"DevTtyWithAControllingTerminal", true, false, true},
                                           OwnTerminalCase{"DevTtyWithoutOne", false, false, true},
                                           OwnTerminalCase{"SomeoneElsesTerminal", false, false, false}),
                         [](const ::testing::TestParamInfo<OwnTerminalCase>& param) { return param.param.name; });

TEST_F(RealPort, ASymbolicLinkIsFollowed) {
  // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/xydist-check-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string link = std::string(folder) + "/com1";
  // The link leads to the watched terminal, so an open through the link would be seen in TearDown
  // just as one by the direct path.
  ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
  const DeviceVerdict verdict = judgeInstrument(facts_, link);
  ::unlink(link.c_str());
  ::rmdir(folder);
  EXPECT_TRUE(verdict.usable) << verdict.finding;
}

class RealPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/xydist-check-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    ASSERT_EQ(::chmod(folder, 0755), 0);  // so that another user can look inside
  }
  void TearDown() override {
    EXPECT_FALSE(watch_.sawAnOpen()) << "the check opened the printer";
    // These are the names the tests may make, and unlinking one that is missing does no harm.
    // rmdir removes only an empty folder, so a test that makes a file under another name has to
    // add it here.
    for (const char* name : {"paper.txt", "fifo"}) ::unlink((folder_ + "/" + name).c_str());
    ::rmdir(folder_.c_str());
  }
  std::string at(const char* name) const { return folder_ + "/" + name; }

  LinuxDeviceFacts facts_;
  OpenWatch watch_;
  std::string folder_;
};

TEST_F(RealPrinter, AMissingFileIsUsableAndNotMade) {
  // The file does not exist and cannot be watched, so the folder is; making the file with an open
  // would show there as well.
  watch_.watch(folder_);
  EXPECT_TRUE(judgePrinter(facts_, at("paper.txt"), false).usable);
  EXPECT_NE(::access(at("paper.txt").c_str(), F_OK), 0) << "the check made the file";
}

TEST_F(RealPrinter, AFileIsUsableAndLeftAsItIs) {
  const int fd = ::open(at("paper.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "old", 3), 3);
  ::close(fd);
  watch_.watch(at("paper.txt"));
  EXPECT_TRUE(judgePrinter(facts_, at("paper.txt"), false).usable);
  struct stat info {};
  ASSERT_EQ(::stat(at("paper.txt").c_str(), &info), 0);
  // The three bytes of "old" must still be there: an open that truncates would leave 0, a trial
  // write a different size.
  EXPECT_EQ(info.st_size, 3);
}

TEST_F(RealPrinter, AFileInAMissingFolderIsNot) {
  const DeviceVerdict verdict = judgePrinter(facts_, folder_ + "/gone/paper.txt", false);
  EXPECT_FALSE(verdict.usable);
  EXPECT_NE(verdict.finding.find("nor does its folder"), std::string::npos) << verdict.finding;
}

TEST_F(RealPrinter, AFileThisUserMayNotWriteIsNot) {
  // The mode given at creation does not bind the open that creates the file, so O_WRONLY succeeds
  // with 0444. The umask may take bits away, which is why the chmod below sets the mode once more.
  const int fd = ::open(at("paper.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(::chmod(at("paper.txt").c_str(), 0444), 0);
  watch_.watch(at("paper.txt"));
  const DeviceVerdict verdict = asAnUnprivilegedUser([&] { return judgePrinter(facts_, at("paper.txt"), false); });
  EXPECT_FALSE(verdict.usable);
  EXPECT_NE(verdict.finding.find("may not write"), std::string::npos) << verdict.finding;
}

TEST_F(RealPrinter, AFifoWithoutAReaderIsNot) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  watch_.watch(at("fifo"));
  const DeviceVerdict verdict = judgePrinter(facts_, at("fifo"), false);
  EXPECT_FALSE(verdict.usable);
  EXPECT_NE(verdict.remedy.find("start its reader first"), std::string::npos) << verdict.remedy;
}

// A reader that holds the FIFO open, however it opened it: a program that
// opens it for reading and writing (to keep it from seeing an end of file
// between writers) reads it too.
struct FifoReaderCase {
  const char* name;
  // Both sets of flags let the open return without a writer: O_NONBLOCK does so for a read-only
  // open, and on Linux O_RDWR makes the process its own partner. A plain O_RDONLY would block
  // inside hold, and the Holder's constructor would wait for its byte without end.
  int flags;
};

class RealFifoReader : public RealPrinter, public ::testing::WithParamInterface<FifoReaderCase> {};

TEST_P(RealFifoReader, MakesTheFifoUsableAndSeesNoWriterComeAndGo) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  const Holder reader([&] {
    if (::open(at("fifo").c_str(), GetParam().flags | O_CLOEXEC) < 0) ::_exit(1);
  });
  watch_.watch(at("fifo"));
  const DeviceVerdict verdict = judgePrinter(facts_, at("fifo"), false);
  EXPECT_TRUE(verdict.usable) << verdict.finding;
  EXPECT_EQ(verdict.finding, "a FIFO read by " + programName() + " (pid " + std::to_string(reader.pid()) + ")");
}

INSTANTIATE_TEST_SUITE_P(Opens, RealFifoReader,
                         ::testing::Values(FifoReaderCase{"ReadOnly", O_RDONLY | O_NONBLOCK},
                                           FifoReaderCase{"ReadAndWrite", O_RDWR}),
                         [](const ::testing::TestParamInfo<FifoReaderCase>& param) { return param.param.name; });

// Which FIFO a reader waits to open is only in its memory, which the check
// never reads: it tells that it cannot tell, naming the reader.
TEST_F(RealPrinter, AFifoWhoseReaderWaitsInItsOpenCannotBeTold) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  const WaitingOpener reader(at("fifo"), O_RDONLY);
  ASSERT_TRUE(reader.waits());
  watch_.watch(at("fifo"));
  const DeviceVerdict verdict = judgePrinter(facts_, at("fifo"), false);
  EXPECT_FALSE(verdict.usable) << verdict.finding;
  EXPECT_TRUE(verdict.cannotTell) << verdict.finding;
  EXPECT_NE(verdict.finding.find(programName() + " (pid " + std::to_string(reader.pid()) + ") waits to open a FIFO"),
            std::string::npos)
      << verdict.finding;
}

TEST_F(RealPrinter, AFifoWithOnlyAWriterWaitingInItsOpenIsNot) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  // A waiting writer sleeps in the same kernel function as a waiting reader, so waits() holds for
  // both. The check must tell them apart by how they open the FIFO, or it would take this writer
  // for a reader.
  const WaitingOpener writer(at("fifo"), O_WRONLY);
  ASSERT_TRUE(writer.waits());
  watch_.watch(at("fifo"));
  const DeviceVerdict verdict = judgePrinter(facts_, at("fifo"), false);
  EXPECT_FALSE(verdict.usable) << verdict.finding;
}

TEST_F(RealPrinter, TheNullDeviceIsUsable) {
  // Not watched: every program opens /dev/null.
  EXPECT_TRUE(judgePrinter(facts_, "/dev/null", false).usable);
}

TEST_F(RealPrinter, AFolderIsNot) {
  EXPECT_FALSE(judgePrinter(facts_, folder_, false).usable);
}

// --- what the kernel's device list says stands behind a node ---

// A made-up /sys holding the entries a case gives it, as the kernel lays
// them out: /sys/dev/char/M:m a link into /sys/devices, with a subsystem
// link to its class and, for a device on a bus, a device link.
class KernelTree {
 public:
  // Aborts rather than asserts, because gtest's ASSERT macros return from the function and cannot
  // be used in a constructor.
  KernelTree() {
    char folder[] = "/tmp/xydist-sys-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    root_ = folder;
  }
  ~KernelTree() { (void)!std::system(("rm -rf '" + root_ + "'").c_str()); }
  KernelTree(const KernelTree&) = delete;
  KernelTree& operator=(const KernelTree&) = delete;

  // Makes the list without entries. That it exists is a fact of its own: a number missing from it
  // is reported as absent, while a tree without the list gives unlisted.
  void makeList() { run("mkdir -p sys/dev/char sys/class/tty sys/class/mem sys/devices/bus"); }
  // An entry for device M:m named name, in the class subsystem, on a bus or not.
  void addEntry(const std::string& number, const std::string& name, const std::string& subsystem, bool onBus) {
    const std::string at = std::string(onBus ? "devices/bus/" : "devices/virtual/") + name;
    // For "188:0", "ttyUSB0", "tty" on a bus this makes sys/dev/char/188:0 point to
    // sys/devices/bus/ttyUSB0, whose subsystem link leads to sys/class/tty and whose device link
    // leads to sys/devices/bus. The bus and virtual folders lie at the same depth, so the relative
    // subsystem link fits both.
    run("mkdir -p sys/" + at + " sys/class/" + subsystem + " && ln -s ../../" + at + " sys/dev/char/" + number +
        " && ln -s ../../../class/" + subsystem + " sys/" + at + "/subsystem" +
        (onBus ? " && ln -s ../../bus sys/" + at + "/device" : ""));
  }
  // The text is an argument to '%s', so percent signs and backslashes in it stay as they are, but
  // a single quote would end the shell's quoting. The path is relative to the root, and its folder
  // must exist, since the redirection makes only the file.
  void write(const std::string& path, const std::string& text) { run("printf '%s' '" + text + "' > " + path); }
  const std::string& root() const { return root_; }

 private:
  void run(const std::string& command) {
    ASSERT_EQ(std::system(("cd '" + root_ + "' && " + command).c_str()), 0) << command;
  }
  std::string root_;
};

struct NodeCase {
  const char* name;
  std::function<void(KernelTree&)> setUp;
  unsigned major;
  unsigned minor;
  platform::DeviceNode::Kind kind;
  const char* deviceName;
  bool noUart;
};

// gtest finds this by argument lookup and prints the case's name in a failure, instead of the raw
// bytes of the struct.
void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

class KernelDevice : public ::testing::TestWithParam<NodeCase> {};

TEST_P(KernelDevice, IsReadFromTheDeviceList) {
  KernelTree tree;
  GetParam().setUp(tree);
  // Filled in by hand: the type and the two numbers lead to the entry in the made-up tree, so no
  // such device needs to exist on the machine.
  platform::FileFacts node;
  node.type = platform::FileFacts::Type::characterDevice;
  node.deviceMajor = GetParam().major;
  node.deviceMinor = GetParam().minor;
  const platform::DeviceNode device = LinuxDeviceFacts(tree.root()).device(node);
  EXPECT_EQ(device.kind, GetParam().kind);
  EXPECT_EQ(device.name, GetParam().deviceName);
  EXPECT_EQ(device.noUart, GetParam().noUart);
}

using Kind = platform::DeviceNode::Kind;

void listed(KernelTree& t) { t.makeList(); }
void usbAdapter(KernelTree& t) {
  t.makeList();
  t.addEntry("188:0", "ttyUSB0", "tty", true);
}

// Each row gives the tree, the device numbers and then the expected kind, name and noUart.
// Neighbouring rows differ in one point: 188:0 is listed and 188:1 is not; type 0 sets noUart and
// type 4 does not; major 143 is still a pseudo-terminal and 144 is not. The null device is known
// by 1:3 even where no list exists.
const NodeCase nodeCases[] = {
    {"ListNotMounted", [](KernelTree&) {}, 188, 0, Kind::unlisted, "", false},
    {"NoEntry", listed, 188, 0, Kind::absent, "", false},
    {"UsbAdapter", usbAdapter, 188, 0, Kind::serialPort, "ttyUSB0", false},
    {"AnotherNumberHasNoEntry", usbAdapter, 188, 1, Kind::absent, "", false},
    {"UartOfUnknownType",
     [](KernelTree& t) {
       t.makeList();
       t.addEntry("4:64", "ttyS0", "tty", true);
       t.write("sys/devices/bus/ttyS0/type", "0\n");
     },
     4, 64, Kind::serialPort, "ttyS0", true},
    {"UartOfKnownType",
     [](KernelTree& t) {
       t.makeList();
       t.addEntry("4:64", "ttyS0", "tty", true);
       t.write("sys/devices/bus/ttyS0/type", "4\n");
     },
     4, 64, Kind::serialPort, "ttyS0", false},
    {"TypeZeroCountsOnlyForTtyS",
     [](KernelTree& t) {
       // The same type file as for ttyS0 above, under another name: noUart must stay false,
       // because a 0 counts only on a ttyS device.
       usbAdapter(t);
       t.write("sys/devices/bus/ttyUSB0/type", "0\n");
     },
     188, 0, Kind::serialPort, "ttyUSB0", false},
    {"VirtualConsole",
     [](KernelTree& t) {
       // In the tty class but without a device link, which is what sets this otherTerminal apart
       // from the serial ports in this table.
       t.makeList();
       t.addEntry("4:1", "tty1", "tty", false);
     },
     4, 1, Kind::otherTerminal, "tty1", false},
    {"DeviceOfAnotherClass",
     [](KernelTree& t) {
       t.makeList();
       t.addEntry("1:5", "zero", "mem", false);
     },
     1, 5, Kind::notTerminal, "zero", false},
    {"NullDeviceWithoutALook", [](KernelTree&) {}, 1, 3, Kind::nullDevice, "", false},
    {"PseudoTerminalOutsideTheList", listed, 136, 3, Kind::pseudoTerminal, "", false},
    {"PseudoTerminalOfTheLastMajor", listed, 143, 9, Kind::pseudoTerminal, "", false},
    {"NumberPastThePseudoTerminals", listed, 144, 0, Kind::absent, "", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, KernelDevice, ::testing::ValuesIn(nodeCases),
                         [](const ::testing::TestParamInfo<NodeCase>& param) { return param.param.name; });

TEST(KernelLocksOfAFile, AreTheHoldersOfTheLocksOnItsNode) {
  KernelTree tree;
  ASSERT_EQ(std::system(("mkdir -p '" + tree.root() + "/proc'").c_str()), 0);
  tree.write("proc/locks",
             "1: FLOCK  ADVISORY  WRITE 4242 00:05:100 0 EOF\n"
             "2: OFDLCK ADVISORY  WRITE -1 00:05:100 0 EOF\n"
             "3: FLOCK  ADVISORY  WRITE 77 00:05:101 0 EOF\n");
  platform::FileFacts node;
  node.fileSystemMinor = 5;
  node.inode = 100;
  // In a field such as 00:05:100 the first two parts are the file system's device numbers in
  // hexadecimal and the last is the inode. The first two lines match, in that order, and the owner
  // -1 of an open file description lock comes back as 0, since no single process owns it. The line
  // for inode 101 is left out.
  EXPECT_EQ(LinuxDeviceFacts(tree.root()).lockHolders(node), (std::vector<pid_t>{4242, 0}));
  node.inode = 102;
  EXPECT_TRUE(LinuxDeviceFacts(tree.root()).lockHolders(node).empty());
}

TEST(KernelConsoleOfANode, IsReadFromTheConsolesListAndTheActiveNames) {
  KernelTree tree;
  tree.makeList();
  tree.addEntry("188:0", "ttyUSB0", "tty", true);
  tree.addEntry("4:65", "ttyS1", "tty", true);
  tree.addEntry("4:66", "ttyS2", "tty", true);
  ASSERT_EQ(std::system(("mkdir -p '" + tree.root() + "/proc' '" + tree.root() + "/sys/class/tty/console'").c_str()), 0);
  tree.write("proc/consoles", "ttyS1                -W- (EC    )    4:65\nnetcon0              -W- (E     )\n");
  tree.write("sys/class/tty/console/active", "tty0 ttyUSB0\n");
  ASSERT_EQ(std::system(("mkdir -p '" + tree.root() + "/sys/class/tty/ttyUSB0'").c_str()), 0);
  tree.write("sys/class/tty/ttyUSB0/dev", "188:0\n");
  const LinuxDeviceFacts facts(tree.root());
  const auto console = [&](unsigned major, unsigned minor) {
    platform::FileFacts node;
    node.type = platform::FileFacts::Type::characterDevice;
    node.deviceMajor = major;
    node.deviceMinor = minor;
    return facts.terminalUse(node).console;
  };
  EXPECT_TRUE(console(4, 65)) << "by its number in /proc/consoles";
  EXPECT_FALSE(console(188, 0)) << "the active list names the listed consoles";
  EXPECT_FALSE(console(4, 66));
  EXPECT_TRUE(console(5, 1)) << "/dev/console";
  // Where /proc/consoles cannot be read (some containers): by the active
  // names' device numbers.
  ASSERT_EQ(std::system(("rm '" + tree.root() + "/proc/consoles'").c_str()), 0);
  EXPECT_TRUE(console(188, 0)) << "by its name in the active list";
  EXPECT_FALSE(console(4, 65));
}

TEST(KernelConsoleOfANode, IsFoundOnThisMachineWhereItIsASerialPort) {
  // Only looked at, never opened: it is the console.
  const LinuxDeviceFacts facts;
  const std::vector<platform::KernelConsole> consoles =
      platform::parseConsoles(facts.readKernelFile("/proc/consoles").value_or(""));
  for (const platform::KernelConsole& console : consoles) {
    // Consoles that are no serial port or have no device numbers cannot be judged as an
    // instrument's port, so the search goes on to the next.
    if (console.name.rfind("ttyS", 0) != 0 || !console.hasDevice) continue;
    const std::string path = "/dev/" + console.name;
    const platform::FileFacts node = facts.look(path);
    // A console listed by the kernel may have no node under /dev, as in a container. If no entry
    // passes both tests, the loop ends and the test is skipped rather than failed.
    if (node.type != platform::FileFacts::Type::characterDevice) continue;
    EXPECT_TRUE(facts.terminalUse(node).console) << path;
    const DeviceVerdict verdict = judgeInstrument(facts, path);
    EXPECT_FALSE(verdict.usable);
    EXPECT_NE(verdict.finding.find("carries the kernel's console"), std::string::npos) << verdict.finding;
    return;
  }
  GTEST_SKIP() << "no serial port carries the console here";
}

TEST(RealUser, IsThisProcesssUser) {
  const UserFacts user = LinuxDeviceFacts().user();
  // The effective ids are the ones expected, and the effective group must come first in the list.
  // The ASSERT on an empty list guards the call to front().
  EXPECT_EQ(user.uid, ::geteuid());
  ASSERT_FALSE(user.groups.empty());
  EXPECT_EQ(user.groups.front(), ::getegid());
}

}  // namespace
}  // namespace xydist
