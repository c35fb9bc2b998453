/*
 * Checks the terminal and descriptor facts against real kernel objects: two pseudo-terminal pairs,
 * a link, a child process in its own session and a lowered descriptor limit. The fixture makes the
 * pairs and a temporary directory anew for each of its tests. What needs another session runs in
 * the child, which reports through its exit status, while the descriptor test lowers the limit of
 * the test process itself and puts it back at the end.
 */
#include "platform/linux/StartFacts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace xydist::platform {
namespace {

namespace fs = std::filesystem;

class OwnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::openpty(&otherMaster_, &otherSlave_, nullptr, nullptr, nullptr), 0);
    std::string pattern = (fs::temp_directory_path() / "xydist-own-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const int fd : {master_, slave_, otherMaster_, otherSlave_}) {
      // A number still at -1 was not opened: TearDown also runs when an assertion ends SetUp
      // early.
      if (fd >= 0) ::close(fd);
    }
    fs::remove_all(dir_);
  }
  static std::string name(int fd) { return ::ttyname(fd); }

  int master_ = -1;
  int slave_ = -1;
  int otherMaster_ = -1;
  int otherSlave_ = -1;
  fs::path dir_;
};

TEST_F(OwnTerminal, IsKnownByItsDeviceWhateverTheName) {
  fs::create_symlink(name(slave_), dir_ / "com1");
  EXPECT_TRUE(namesOwnTerminal(name(slave_), slave_, slave_));
  EXPECT_TRUE(namesOwnTerminal((dir_ / "com1").string(), slave_, slave_)) << "a link to it";
  EXPECT_TRUE(namesOwnTerminal(name(slave_), otherSlave_, slave_)) << "standard output's alone";
  EXPECT_FALSE(namesOwnTerminal(name(otherSlave_), slave_, slave_)) << "another terminal";
  // A character device too, so it passes the type check and is told apart by its device number.
  EXPECT_FALSE(namesOwnTerminal("/dev/null", slave_, slave_));
  EXPECT_FALSE(namesOwnTerminal((dir_ / "missing").string(), slave_, slave_));
  std::ofstream((dir_ / "paper").string()) << "x";
  EXPECT_FALSE(namesOwnTerminal((dir_ / "paper").string(), slave_, slave_)) << "a file";
}

// /dev/tty is the controlling terminal: the station's own when it has one,
// as does the controlling terminal's own name even when standard input and
// output are another terminal.
TEST_F(OwnTerminal, DevTtyAndTheControllingTerminalAreOwnInASessionWithOne) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each check that fails adds its own bit, so a status of 6 means the first passed and the
    // other two failed. The new session starts without a controlling terminal and makes the child
    // its leader, which TIOCSCTTY requires.
    int failures = 0;
    ::setsid();
    failures += namesOwnTerminal("/dev/tty", otherSlave_, otherSlave_) ? 1 : 0;  // none yet
    // The three bits reach 7 at most, so 100 cannot be taken for a failed check.
    if (::ioctl(slave_, TIOCSCTTY, 0) != 0) ::_exit(100);
    failures += namesOwnTerminal("/dev/tty", otherSlave_, otherSlave_) ? 0 : 2;
    failures += namesOwnTerminal(name(slave_), otherSlave_, otherSlave_) ? 0 : 4;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "the pseudo-terminal cannot be made a controlling terminal";
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "/dev/tty without a controlling terminal is not own";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "/dev/tty with one is";
  EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the controlling terminal by name";
}

TEST(Descriptors, AreCountedUpToWhatIsWantedAndGivenBack) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(freeDescriptors(5), 5);
  // The limit set three above the highest open descriptor: what is free is
  // those three and the unused numbers below it.
  std::vector<int> listed;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    listed.push_back(std::stoi(entry.path().filename().string()));
  }
  int open = 0;
  int highest = -1;
  for (const int fd : listed) {
    if (::fcntl(fd, F_GETFD) == -1) continue;  // the listing's own, closed now
    ++open;
    highest = std::max(highest, fd);
  }
  rlimit low = saved;
  // The limit is one above the highest number allowed. Only the soft limit is lowered, so the
  // saved one can be set again without privileges.
  low.rlim_cur = static_cast<rlim_t>(highest) + 1 + 3;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // With 0, 1, 2 and 5 open, the limit is 9 and 5 + 1 - 4 + 3 gives 5 free: 3, 4, 6, 7 and 8.
  const int expected = highest + 1 - open + 3;
  EXPECT_EQ(descriptorLimit(), highest + 1 + 3);
  // Asking for five too many makes the count end at the limit instead of at the wanted number.
  EXPECT_EQ(freeDescriptors(expected + 5), expected);
  EXPECT_EQ(freeDescriptors(expected + 5), expected) << "those taken were closed again";
  EXPECT_EQ(freeDescriptors(2), 2) << "counted only up to what is wanted";
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace
}  // namespace xydist::platform
