// The check on this machine's real files: a pseudo-terminal for the port,
// files, a FIFO and /dev/null for the printer. An inotify watch on every
// file judged shows that the check opens none of them.
#include "app/LinuxDeviceFacts.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace xydist {
namespace {

// Serves as the group id as well when a child gives up root.
constexpr uid_t nobody = 65534;

// Sees every open of the files it watches.
class OpenWatch {
 public:
  // Without IN_NONBLOCK the read in sawAnOpen would wait for ever in the good case, where no event
  // has come.
  OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // Only opens after this call are recorded, so a test must finish its own opens of the file
  // first. A failed assertion here leaves this function but does not stop the test that called it.
  void watch(const std::string& path) { ASSERT_GE(::inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0) << path; }
  // Reading takes the events out of the queue, so a second call reports only what came in between.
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
  // Returns once `hold` has run in the child, because the read below waits for the child's byte.
  // The child is a fork, so it also has the descriptors the test had open. If `hold` ends the
  // child early, the read meets the end of the pipe and the constructor returns too.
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
    // The value is of no interest, only its arrival. The parent's write end has to be closed by
    // now, or a child that died without writing would leave this read waiting.
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
  }
  // The child sleeps in pause and would not end by itself. Waiting for it afterwards leaves no
  // zombie behind for the next test.
  ~Holder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and reap the same process a second time.
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// A child process that opens a file without O_NONBLOCK and waits in that
// open until it is ended, as "cat fifo" does while no writer has come.
class WaitingOpener {
 public:
  // The constructor does not wait for the child to reach its open; call waits() before judging the
  // file. Should the open return after all, the child exits at once and so does not run on into
  // the test's code.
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
    // The kernel names here the function in which the process sleeps; wait_for_partner is where
    // the open of a FIFO waits for the other end, whether reader or writer.
    const std::string wchan = "/proc/" + std::to_string(pid_) + "/wchan";
    // 500 rounds with a pause of 10 ms each give the child about five seconds. An unreadable file
    // counts as "not yet", so it ends in false as well.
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
  // File permissions already bind an ordinary user, so no child is needed. Root passes most
  // permission checks, and the tests for forbidden files would fail.
  if (::geteuid() != 0) return judge();
  int result[2];
  if (::pipe(result) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    // The order matters: once the user id is dropped, the process may no longer change its groups.
    // Exit status 3 reports a failure to the parent, which checks for 0.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
    const DeviceVerdict verdict = judge();
    // The first byte carries the usable flag and the rest is the finding: an unusable verdict with
    // the finding "x" travels as "0x". The remedy is not sent, so a test that goes through this
    // function cannot check it.
    const std::string text = (verdict.usable ? "1" : "0") + verdict.finding;
    (void)!::write(result[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(result[1]);
  std::string text;
  char chunk[256];
  // The loop ends when no write end is open any more, which is why the parent closes its own
  // first. Reading before waitpid also keeps the child from blocking on a full pipe while the
  // parent waits for it.
  for (ssize_t got; (got = ::read(result[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become nobody";
  // Nothing arrived, so the result is the default verdict, which is not usable. The return also
  // guards the lines below, since substr(1) throws on an empty text.
  if (text.empty()) return {};
  return {text[0] == '1', text.substr(1), {}};
}

// The children are forks that start no other program, so they carry this same command name and the
// findings about them must show it.
std::string programName() { return LinuxDeviceFacts().programOf(::getpid()); }

// Gives each test a fresh pseudo-terminal with both ends held open. The watch begins after
// openpty, so the fixture's own opens do not count, and TearDown then fails a test in which
// anything opened the port.
class RealPort : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
    watch_.watch(path_);
  }
  void TearDown() override {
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
  EXPECT_EQ(verdict.finding, "a pseudo-terminal");
}

TEST_F(RealPort, AMissingPortIsNot) {
  // Only a name beside the real port, so the watched terminal itself stays untouched.
  const DeviceVerdict verdict = judgeInstrument(facts_, path_ + "-gone");
  EXPECT_FALSE(verdict.usable);
  EXPECT_EQ(verdict.finding, "does not exist");
}

TEST_F(RealPort, AForbiddenPortIsNot) {
  // Mode 0 refuses even the owner. The watch is on the file and not on a process, so an open by
  // the forked child would be seen too.
  ASSERT_EQ(::fchmod(slave_, 0), 0);
  const DeviceVerdict verdict = asAnUnprivilegedUser([&] { return judgeInstrument(facts_, path_); });
  EXPECT_FALSE(verdict.usable);
  EXPECT_NE(verdict.finding.find("may not read and write it"), std::string::npos) << verdict.finding;
}

TEST_F(RealPort, APortLockedByAnotherProgramIsHeldByIt) {
  // The child locks through the descriptor it inherited, so the port is not opened again and the
  // watch stays quiet. The finding must give the child's pid, as the child is the process that
  // took the lock.
  const Holder holder([&] {
    if (::flock(slave_, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
  });
  const DeviceVerdict verdict = judgeInstrument(facts_, path_);
  EXPECT_FALSE(verdict.usable);
  EXPECT_EQ(verdict.finding, "held by " + programName() + " (pid " + std::to_string(holder.pid()) + ")");
}

TEST_F(RealPort, APortOpenInAnotherProgramWithoutALockIsUsable) {
  // With nothing to run, the child merely keeps its inherited copies of both ends open. An open
  // port alone must not count as held.
  const Holder holder([] {});
  EXPECT_TRUE(judgeInstrument(facts_, path_).usable);
}

TEST_F(RealPort, ASymbolicLinkIsFollowed) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/xydist-check-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string link = std::string(folder) + "/com1";
  ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
  const DeviceVerdict verdict = judgeInstrument(facts_, link);
  ::unlink(link.c_str());
  ::rmdir(folder);
  EXPECT_TRUE(verdict.usable) << verdict.finding;
}

// Gives each test an empty folder of its own. The tests set the watch themselves, since each makes
// a different file, and some make none.
class RealPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/xydist-check-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    // mkdtemp gives the folder mode 0700, in which the user nobody could not reach any file.
    ASSERT_EQ(::chmod(folder, 0755), 0);  // so that another user can look inside
  }
  void TearDown() override {
    EXPECT_FALSE(watch_.sawAnOpen()) << "the check opened the printer";
    // A name the test did not make just fails to unlink. A test that makes a file under another
    // name must add it here, because rmdir removes only an empty folder.
    for (const char* name : {"paper.txt", "fifo"}) ::unlink((folder_ + "/" + name).c_str());
    ::rmdir(folder_.c_str());
  }
  std::string at(const char* name) const { return folder_ + "/" + name; }

  LinuxDeviceFacts facts_;
  OpenWatch watch_;
  std::string folder_;
};

TEST_F(RealPrinter, AMissingFileIsUsableAndNotMade) {
  // A file that does not exist cannot be watched. The watch on its folder also reports opens of
  // the files in it, so making the file would show up here too.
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
  // Three bytes are still the length of "old": the check has neither truncated the file nor added
  // to it.
  EXPECT_EQ(info.st_size, 3);
}

TEST_F(RealPrinter, AFileInAMissingFolderIsNot) {
  const DeviceVerdict verdict = judgePrinter(facts_, folder_ + "/gone/paper.txt", false);
  EXPECT_FALSE(verdict.usable);
  EXPECT_NE(verdict.finding.find("nor does its folder"), std::string::npos) << verdict.finding;
}

TEST_F(RealPrinter, AFileThisUserMayNotWriteIsNot) {
  const int fd = ::open(at("paper.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The mode given to open is cut by the umask. Setting it again makes sure that reading is
  // allowed and that only the missing write permission can cause the refusal.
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

TEST_F(RealPrinter, AFifoWithAReaderIsUsableAndItsReaderSeesNoWriterComeAndGo) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  const Holder reader([&] {
    // O_NONBLOCK lets a FIFO be opened for reading with no writer there. Without it the child
    // would hang in this open and never send its byte, and Holder's constructor would wait for
    // ever.
    if (::open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) < 0) ::_exit(1);
  });
  // The reader has finished its open by now, so the watch can record only opens that the check
  // makes.
  watch_.watch(at("fifo"));
  const DeviceVerdict verdict = judgePrinter(facts_, at("fifo"), false);
  EXPECT_TRUE(verdict.usable) << verdict.finding;
  EXPECT_EQ(verdict.finding, "a FIFO read by " + programName() + " (pid " + std::to_string(reader.pid()) + ")");
}

TEST_F(RealPrinter, AFifoWhoseReaderWaitsInItsOpenIsUsable) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  // A process still inside its open has no descriptor for the FIFO yet, so looking through
  // descriptors alone would miss this reader.
  const WaitingOpener reader(at("fifo"), O_RDONLY);
  ASSERT_TRUE(reader.waits());
  watch_.watch(at("fifo"));
  const DeviceVerdict verdict = judgePrinter(facts_, at("fifo"), false);
  EXPECT_TRUE(verdict.usable) << verdict.finding;
  EXPECT_EQ(verdict.finding, "a FIFO read by " + programName() + " (pid " + std::to_string(reader.pid()) + ")");
}

TEST_F(RealPrinter, AFifoWithOnlyAWriterWaitingInItsOpenIsNot) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  // A waiting writer sleeps in the same kernel function as a waiting reader. The check must tell
  // them apart by the direction of the open, or it would take this one for a reader.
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

TEST(RealUser, IsThisProcesssUser) {
  const UserFacts user = LinuxDeviceFacts().user();
  EXPECT_EQ(user.uid, ::geteuid());
  ASSERT_FALSE(user.groups.empty());
  // The effective group has to come first in the list, with the supplementary groups after it.
  EXPECT_EQ(user.groups.front(), ::getegid());
}

}  // namespace
}  // namespace xydist
