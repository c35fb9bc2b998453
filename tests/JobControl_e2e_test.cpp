// The real station under an interactive shell with job control, on a
// pseudo-terminal of the test's own: started in the background, stopped by
// each stop signal, and ended by each end signal while its terminal takes no
// output after a resize and a continue.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/Waiting.h"

namespace xydist {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A process's file read as it ends fails with ESRCH, which the stream
// throws: what was read so far, then.
std::string fileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  try {
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// /proc/PID/stat: state, parent, and the CPU the process has used (ticks).
struct ProcessView {
  char state = '?';
  pid_t parent = 0;
  std::string program;
  unsigned long long cpu = 0;
};

std::optional<ProcessView> viewOf(pid_t pid) {
  const std::string text = fileText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcessView view;
  view.program = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  fields >> view.state >> view.parent;
  for (int field = 5; field <= 13; ++field) fields >> skip;
  unsigned long long user = 0;
  unsigned long long system = 0;
  fields >> user >> system;
  view.cpu = user + system;
  return view;
}

using testing::waitUntil;

// An interactive bash with job control, the session leader of a
// pseudo-terminal whose other side the test holds.
class ShellOnPty {
 public:
  explicit ShellOnPty(const fs::path& home) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    shell_ = ::fork();
    if (shell_ != 0) return;
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    for (const int fd : {0, 1, 2}) ::dup2(slave_, fd);
    ::close(master_);
    ::close(slave_);
    const std::string homeVariable = "HOME=" + home.string();
    const char* environment[] = {"PATH=/usr/bin:/bin", homeVariable.c_str(), "TERM=xterm", "PS1=$ ", nullptr};
    ::execle("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr), environment);
    ::_exit(127);
  }
  ~ShellOnPty() {
    if (shell_ > 0) {
      ::tcflow(slave_, TCOON);
      ::kill(shell_, SIGKILL);
      ::waitpid(shell_, nullptr, 0);
    }
    for (const int fd : {master_, slave_})
      if (fd >= 0) ::close(fd);
  }
  ShellOnPty(const ShellOnPty&) = delete;
  ShellOnPty& operator=(const ShellOnPty&) = delete;

  bool running() const { return shell_ > 0; }
  int slave() const { return slave_; }
  int master() const { return master_; }

  void type(const std::string& keys) const {
    [[maybe_unused]] const ssize_t n = ::write(master_, keys.data(), keys.size());
  }
  // Reads what the terminal was sent until it holds text (from the last
  // match on); up to 20 s.
  bool readUntil(const std::string& text) {
    const auto until = Clock::now() + 20s;
    for (;;) {
      const std::size_t at = sent_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd in{master_, POLLIN, 0};
      if (::poll(&in, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) sent_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  const std::string& sent() const { return sent_; }

  // The station the shell started: its child named xydist.
  pid_t stationPid() const {
    pid_t found = 0;
    waitUntil([&] {
      DIR* proc = ::opendir("/proc");
      if (proc == nullptr) return false;
      while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0) continue;
        const std::optional<ProcessView> view = viewOf(pid);
        if (view && view->parent == shell_ && view->program == "xydist") found = pid;
      }
      ::closedir(proc);
      return found > 0;
    });
    return found;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t shell_ = -1;
  std::string sent_;
  std::size_t seen_ = 0;
};

// A folder of the test's own.
class Folder : public testing::TemporaryFolder {
 public:
  Folder() : TemporaryFolder("xydist-jobs") {}
};

const std::string prompt = "PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)";

class JobControl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "bash is not installed";
    ASSERT_FALSE(dir_.path().empty());
    shell_.emplace(dir_.path());
    ASSERT_TRUE(shell_->running());
    ASSERT_TRUE(shell_->readUntil("$ ")) << "the shell's prompt";
  }
  // No port behind COM1: the station shows its prompt and waits for keys.
  std::string station() const {
    return "XYDIST_COM1=" + (dir_.path() / "com1").string() + " XYDIST_LPT1=" + (dir_.path() / "paper").string() +
           " " + XYDIST_BINARY;
  }
  static bool gone(pid_t pid) { return !viewOf(pid) || viewOf(pid)->state == 'Z'; }
  // The break key, then the shell's prompt once the station has ended.
  bool breakKeyEnds(pid_t pid) {
    shell_->type("\x1c");
    return waitUntil([&] { return gone(pid); }) && shellSays("0");
  }
  // The status the shell gives for the job.
  bool shellSays(const std::string& expected) {
    shell_->type("echo \"status=$?\"\r");
    return shell_->readUntil("status=" + expected);
  }

  Folder dir_;
  std::optional<ShellOnPty> shell_;
};

// `xydist &`: stopped by the kernel at once (SIGTTOU), it uses no CPU while
// in the background and leaves the terminal alone; `kill %1` (SIGTERM, then
// SIGCONT) ends it with status 0.
TEST_F(JobControl, AStartInTheBackgroundCostsNothingAndKillEndsItWithStatus0) {
  shell_->type(station() + " & pid=$!\r");
  const pid_t pid = shell_->stationPid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitUntil([&] { return viewOf(pid) && viewOf(pid)->state == 'T'; }))
      << "stopped, not " << (viewOf(pid) ? viewOf(pid)->state : '?');
  const unsigned long long cpu = viewOf(pid)->cpu;
  shell_->type("jobs -l\r");
  ASSERT_TRUE(shell_->readUntil("Stopped (tty output)")) << "stopped by SIGTTOU:\n" << shell_->sent();
  shell_->type("jobs -l\r");
  ASSERT_TRUE(shell_->readUntil("Stopped (tty output)"));
  ASSERT_TRUE(viewOf(pid));
  EXPECT_EQ(viewOf(pid)->cpu, cpu) << "no CPU while stopped in the background";
  EXPECT_EQ(viewOf(pid)->state, 'T');
  EXPECT_EQ(shell_->sent().find(prompt), std::string::npos) << "nothing written from the background";

  shell_->type("kill %1\r");
  ASSERT_TRUE(waitUntil([&] { return gone(pid); })) << "ended";
  shell_->type("wait $pid; echo \"ended=$?\"\r");
  EXPECT_TRUE(shell_->readUntil("ended=0")) << shell_->sent();
}

// `xydist &` then fg: the station takes the terminal and shows its prompt.
TEST_F(JobControl, AStartInTheBackgroundBroughtToTheForegroundRuns) {
  shell_->type(station() + " &\r");
  const pid_t pid = shell_->stationPid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitUntil([&] { return viewOf(pid) && viewOf(pid)->state == 'T'; }));
  shell_->type("fg\r");
  ASSERT_TRUE(shell_->readUntil(prompt)) << shell_->sent();
  EXPECT_TRUE(breakKeyEnds(pid));
}

struct StopCase {
  const char* name;
  int signal;
  const char* status;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopSignal : public JobControl, public ::testing::WithParamInterface<StopCase> {};

// The shell tells the stop by the signal that asked for it (128 + N), never
// by SIGSTOP (147); fg takes the station up again.
TEST_P(StopSignal, TheShellTellsTheStopByItsSignal) {
  shell_->type(station() + "\r");
  ASSERT_TRUE(shell_->readUntil(prompt));
  const pid_t pid = shell_->stationPid();
  ASSERT_GT(pid, 0);
  ::kill(pid, GetParam().signal);
  ASSERT_TRUE(waitUntil([&] { return viewOf(pid) && viewOf(pid)->state == 'T'; }));
  EXPECT_TRUE(shellSays(GetParam().status)) << shell_->sent();
  shell_->type("fg\r");
  ASSERT_TRUE(waitUntil([&] { return viewOf(pid) && viewOf(pid)->state != 'T'; }));
  ASSERT_TRUE(shell_->readUntil(prompt)) << "repainted";
  EXPECT_TRUE(breakKeyEnds(pid));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(StopCase{"tstp", SIGTSTP, "148"}, StopCase{"ttin", SIGTTIN, "149"},
                                           StopCase{"ttou", SIGTTOU, "150"}),
                         [](const auto& test) { return std::string(test.param.name); });

struct FrozenCase {
  const char* name;
  int signal;
  const char* status;  // what the shell gives once the terminal takes output again
};

void PrintTo(const FrozenCase& c, std::ostream* os) { *os << c.name; }

class FrozenTerminal : public JobControl, public ::testing::WithParamInterface<FrozenCase> {};

// The terminal stops taking output (as after XOFF); a resize and a continue
// each want a whole repaint, which cannot go out. An end signal still ends
// the station, with status 0, and SIGTSTP stops it.
TEST_P(FrozenTerminal, AnEndOrAStopIsNotHeldUpByTheRepaint) {
  const FrozenCase& c = GetParam();
  shell_->type(station() + "\r");
  ASSERT_TRUE(shell_->readUntil(prompt));
  const pid_t pid = shell_->stationPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::tcflow(shell_->slave(), TCOOFF), 0);
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 100;
  ASSERT_EQ(::ioctl(shell_->master(), TIOCSWINSZ, &size), 0);
  ::kill(pid, SIGCONT);
  ::kill(pid, c.signal);
  if (c.signal == SIGTSTP) {
    EXPECT_TRUE(waitUntil([&] { return viewOf(pid) && viewOf(pid)->state == 'T'; })) << "stopped";
  } else {
    EXPECT_TRUE(waitUntil([&] { return gone(pid); })) << "ended";
  }
  ASSERT_EQ(::tcflow(shell_->slave(), TCOON), 0);
  EXPECT_TRUE(shellSays(c.status)) << shell_->sent();
  if (c.signal == SIGTSTP) {
    shell_->type("kill %1\r");
    EXPECT_TRUE(waitUntil([&] { return gone(pid); })) << "ended";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, FrozenTerminal,
                         ::testing::Values(FrozenCase{"int", SIGINT, "0"}, FrozenCase{"term", SIGTERM, "0"},
                                           FrozenCase{"hup", SIGHUP, "0"}, FrozenCase{"quit", SIGQUIT, "0"},
                                           FrozenCase{"tstp", SIGTSTP, "148"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace xydist
