// The real station while its terminal changes under it: in a terminal
// emulator (tmux), a window resized while the report prints, a stop and a
// continue, a continue in the background, a terminal left in another state;
// on a pseudo-terminal of the test's own, an end while the terminal or the
// printer takes no more output.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/InstrumentProcess.h"
#include "tests/support/ProcessFiles.h"
#include "tests/support/TmuxSession.h"
#include "tests/support/Waiting.h"

namespace xydist {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::runCommand;
using testing::TmuxSession;
using Screen = TmuxSession::Screen;

const std::string prompt = "PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)";

std::string fileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The rows of a session's golden screen, without its cursor line.
Screen goldenRows(const std::string& session) {
  std::istringstream text(fileText(fs::path(XYDIST_SESSIONS_DIR) / (session + ".screen")));
  Screen rows;
  for (std::string row; std::getline(text, row);)
    if (row.rfind("cursor ", 0) != 0) rows.push_back(row);
  return rows;
}

class Instrument : public testing::InstrumentProcess {
 public:
  Instrument(const fs::path& link, const fs::path& log)
      : InstrumentProcess(XYDIST_INSTRUMENT_BINARY, link, log, {"--baud", "9600"}) {}
};

// A folder of the test's own.
class Folder : public testing::TemporaryFolder {
 public:
  Folder() : TemporaryFolder("xydist-terminal") {}
};

// The process state letter of /proc/PID/stat: R, S, T (stopped) ...
char processState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // The process ended while its file was read (ESRCH).
  }
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The station in a tmux pane. What runs before it (`before`) may leave the
// terminal in any state; what runs after it shows what the end left.
class StationInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_FALSE(dir_.path().empty());
  }

  const fs::path& dir() const { return dir_.path(); }

  std::string stationCommand(const std::string& lpt1) const {
    return "TERM=tmux-256color XYDIST_COM1=" + TmuxSession::quoted((dir() / "com1").string()) +
           " XYDIST_LPT1=" + TmuxSession::quoted(lpt1) + " " + TmuxSession::quoted(XYDIST_BINARY);
  }

  void start(const std::string& lpt1, const std::string& before = "", const std::string& after = "",
             int columns = 80, int rows = 25, std::size_t promptRow = 0) {
    const std::string command = "trap '' QUIT; cd " + TmuxSession::quoted(dir().string()) + " && " + before + " " +
                                stationCommand(lpt1) + " 2>said; echo $? >status.tmp; mv status.tmp status; " + after +
                                " exec sleep 3600";
    pane_ = std::make_unique<TmuxSession>(columns, rows, command);
    ASSERT_TRUE(waitForRow(promptRow, prompt)) << "the station shows its prompt";
  }

  bool waitForRow(std::size_t row, const std::string& text, std::chrono::milliseconds limit = 20s) const {
    return pane_->waitFor([&](const Screen& s) { return s.size() > row && s[row] == text; }, limit);
  }

  std::optional<int> exitStatus() const {
    std::ifstream file(dir() / "status");
    int status = -1;
    if (!(file >> status)) return std::nullopt;
    return status;
  }

  bool waitForEnd() const {
    return pane_->waitFor([&](const Screen&) { return exitStatus().has_value(); });
  }

  int stationPid() const {
    // In the pane's session, under whatever shell runs there.
    const std::string pid = runCommand("pgrep -s " + std::to_string(pane_->panePid()) + " -x xydist");
    return pid.empty() ? -1 : std::atoi(pid.c_str());
  }

  bool waitForState(int pid, bool stopped) const {
    return pane_->waitFor([&](const Screen&) { return (processState(pid) == 'T') == stopped; }, 20s);
  }

  // The pane's terminal modes as stty shows them.
  std::string modes() const {
    return runCommand("stty -F " + ttyName() + " -a 2>/dev/null");
  }

  std::string ttyName() const {
    return "/proc/" + std::to_string(pane_->panePid()) + "/fd/0";
  }

  Folder dir_;
  std::unique_ptr<TmuxSession> pane_;
};

bool hasWord(const std::string& text, const std::string& word) {
  std::istringstream in(text);
  for (std::string w; in >> w;)
    if (w == word || w == word + ";") return true;
  return false;
}

// The printer is a FIFO the test holds both ends of: it reads the paper, and
// fills the FIFO when the printer is to stall.
class Fifo {
 public:
  explicit Fifo(const fs::path& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) == 0) fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~Fifo() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  bool open() const { return fd_ >= 0; }

  // Takes what the station printed so far.
  void takePaper() {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) paper_.append(buffer, static_cast<std::size_t>(n));
  }
  // Fills the FIFO to the brim: the printer's next byte waits.
  void stall() {
    takePaper();
    const std::string filler(4096, '\0');
    for (ssize_t n; (n = ::write(fd_, filler.data(), filler.size())) > 0;) filled_ += static_cast<std::size_t>(n);
  }
  // Takes the filler back, then the paper as it comes, until it holds at
  // least `bytes` (or the limit, which only guards against a hang).
  void resume(std::size_t bytes, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while ((filled_ > 0 || paper_.size() < bytes) && std::chrono::steady_clock::now() < until) {
      pollfd in{fd_, POLLIN, 0};
      if (::poll(&in, 1, 50) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, filled_ > 0 ? std::min(filled_, sizeof buffer) : sizeof buffer);
      if (n <= 0) continue;
      const auto got = static_cast<std::size_t>(n);
      if (filled_ > 0) {
        filled_ -= got;
      } else {
        paper_.append(buffer, got);
      }
    }
  }
  const std::string& paper() const { return paper_; }

 private:
  fs::path path_;
  int fd_ = -1;
  std::size_t filled_ = 0;
  std::string paper_;
};

// The worked example's report stalls on the printer; meanwhile the window
// grows and comes back. Repainted each time, the screen is the worked
// example's once the paper is through; and the end, at 100 by 40, gives the
// whole window's scrolling region back (the shell's lines after it scroll
// all 40 rows).
TEST_F(StationInTmux, ResizedWhileTheReportPrintsAndEndedInALargerWindow) {
  Instrument instrument(dir() / "com1", dir() / "instrument.log");
  ASSERT_TRUE(instrument.running());
  Fifo printer(dir() / "printer");
  ASSERT_TRUE(printer.open());
  start((dir() / "printer").string(), "", "seq 100;");
  pane_->type("2");
  pane_->press("Enter");
  for (const char* point : {"0 0", "3 4", "3 0"}) instrument.give(point);
  ASSERT_TRUE(waitForRow(7, "DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?"));
  printer.stall();
  pane_->press("y");
  ASSERT_TRUE(waitForRow(8, "AVERAGE DISTANCE= 4.5000")) << "the line shown before it is printed";
  pane_->resize(100, 40);
  ASSERT_TRUE(pane_->settle(300ms));
  pane_->resize(80, 25);
  ASSERT_TRUE(pane_->settle(300ms));
  const std::string paper = fileText(fs::path(XYDIST_SESSIONS_DIR) / "worked_example.paper");
  printer.resume(paper.size());
  const Screen expected = goldenRows("worked_example");
  EXPECT_TRUE(pane_->waitFor([&](const Screen& s) { return s == expected; }, 20s));
  EXPECT_EQ(pane_->screen(), expected);
  printer.takePaper();  // and whatever came after it
  EXPECT_EQ(printer.paper(), paper);

  pane_->resize(100, 40);
  ASSERT_TRUE(pane_->settle(300ms));
  pane_->press("'C-\\'");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 0);
  ASSERT_TRUE(pane_->waitFor([](const Screen& s) { return s.size() >= 40 && s[38] == "100"; }, 20s));
  const Screen rows = pane_->screen();
  for (int row = 0; row < 39; ++row) EXPECT_EQ(rows[static_cast<std::size_t>(row)], std::to_string(62 + row));
}

struct StopCase {
  const char* name;
  int signal;
  bool givesBack;  // SIGSTOP cannot be caught: the terminal stays as it is
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedStation : public StationInTmux, public ::testing::WithParamInterface<StopCase> {};

// Stopped at the count, the terminal is someone else's: the modes are the
// shell's after SIGTSTP, another program writes on the screen in reverse
// video and the line-drawing set, a key is typed. Continued, the station
// takes the terminal again: its picture whole, in plain text, its modes, and
// the key typed meanwhile is in the count.
TEST_P(StoppedStation, ContinuedTakesTheTerminalAgainAndTheKeysTypedMeanwhile) {
  const StopCase& c = GetParam();
  start((dir() / "paper").string());
  pane_->type("1");
  ASSERT_TRUE(waitForRow(1, "? 1"));
  const int pid = stationPid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(hasWord(modes(), "-icanon"));

  ::kill(pid, c.signal);
  ASSERT_TRUE(waitForState(pid, true)) << "stopped";
  EXPECT_EQ(hasWord(modes(), "icanon"), c.givesBack) << "the shell's modes while stopped";
  runCommand("printf '\\033[5;1H\\033[7m\\033(0qqq other program\\033[4h' >" + ttyName());
  ASSERT_TRUE(pane_->waitFor([](const Screen& s) { return s.size() > 4 && s[4].find("other") != std::string::npos; }));
  pane_->type("1");

  ::kill(pid, SIGCONT);
  ASSERT_TRUE(waitForState(pid, false)) << "continued";
  EXPECT_TRUE(pane_->waitFor([](const Screen& s) { return s.size() > 4 && s[4].empty(); }, 20s))
      << "the other program's text is painted over";
  ASSERT_TRUE(waitForRow(1, "? 11"));
  EXPECT_TRUE(hasWord(modes(), "-icanon"));
  const Screen styled = pane_->styledScreen();
  ASSERT_GT(styled.size(), 1U);
  EXPECT_EQ(styled[0], prompt) << "no attribute or other character set left";
  pane_->press("BSpace");
  ASSERT_TRUE(waitForRow(1, "? 1")) << "the keys are the station's again";
  pane_->press("'C-\\'");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedStation,
                         ::testing::Values(StopCase{"tstp", SIGTSTP, true}, StopCase{"ttou", SIGTTOU, true},
                                           StopCase{"stop", SIGSTOP, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// Under an interactive shell: stopped, then continued in the background
// (bg) while its trap routine writes a line a second (the port is absent),
// the station writes nothing and stops again, as a full-screen program
// does; brought back to the foreground (fg) it repaints its picture.
TEST_F(StationInTmux, ContinuedInTheBackgroundWritesNothingUntilBroughtBack) {
  const std::string shell = "env -i PATH=/usr/bin:/bin HOME=" + TmuxSession::quoted(dir().string()) +
                            " TERM=tmux-256color PS1='$ ' bash --norc --noprofile -i";
  pane_ = std::make_unique<TmuxSession>(80, 25, shell);
  ASSERT_TRUE(waitForRow(0, "$"));
  pane_->type("clear; " + stationCommand((dir() / "paper").string()));
  pane_->press("Enter");
  ASSERT_TRUE(pane_->waitFor([](const Screen& s) { return std::find(s.begin(), s.end(), prompt) != s.end(); }));
  pane_->type("1");
  pane_->press("Enter");
  ASSERT_TRUE(pane_->waitFor([](const Screen& s) { return s.size() > 3 && s[3].find("68") != std::string::npos; }))
      << "the trap routine's line for the absent port";
  const int pid = stationPid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTSTP);
  ASSERT_TRUE(pane_->waitFor([](const Screen& s) {
    return std::any_of(s.begin(), s.end(), [](const std::string& r) { return r.find("Stopped") != std::string::npos; });
  }));
  pane_->type("bg");
  pane_->press("Enter");
  ASSERT_TRUE(pane_->waitFor([](const Screen& s) {
    return std::any_of(s.begin(), s.end(), [](const std::string& r) { return r.find("&") != std::string::npos; });
  }));
  ASSERT_TRUE(pane_->settle(300ms));
  const TmuxSession::Snapshot background = pane_->snapshot();
  std::this_thread::sleep_for(2500ms);  // two lines of the trap routine would have come
  EXPECT_EQ(pane_->snapshot(), background) << "nothing written from the background";
  EXPECT_EQ(processState(pid), 'T') << "stopped again";

  pane_->type("fg");
  pane_->press("Enter");
  EXPECT_TRUE(pane_->waitFor([](const Screen& s) {
    return !s.empty() && s[0] == prompt &&
           std::none_of(s.begin(), s.end(), [](const std::string& r) { return r.find("$ ") != std::string::npos; });
  }, 10s)) << "the station's picture whole, the shell's lines painted over:\n" << [&] {
    std::string rows;
    for (const std::string& row : pane_->screen()) rows += row + "\n";
    return rows + "state " + processState(pid);
  }();
  pane_->press("'C-\\'");
  EXPECT_TRUE(pane_->waitFor([&](const Screen&) { return processState(pid) == '?'; }, 10s)) << "ended";
}

// Under an interactive shell, a stopped station ended by the shell's kill
// of the job (bash sends SIGTERM, then SIGCONT, and the job continues in the
// background) ends with status 0 at once, writing nothing over the shell's
// lines, instead of stopping again until it is brought to the foreground.
TEST_F(StationInTmux, AStoppedJobKilledFromTheShellEnds) {
  const std::string shell = "env -i PATH=/usr/bin:/bin HOME=" + TmuxSession::quoted(dir().string()) +
                            " TERM=tmux-256color PS1='$ ' bash --norc --noprofile -i";
  pane_ = std::make_unique<TmuxSession>(80, 25, shell);
  ASSERT_TRUE(waitForRow(0, "$"));
  pane_->type("clear; " + stationCommand((dir() / "paper").string()));
  pane_->press("Enter");
  ASSERT_TRUE(pane_->waitFor([](const Screen& s) { return std::find(s.begin(), s.end(), prompt) != s.end(); }));
  const int pid = stationPid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTSTP);
  ASSERT_TRUE(pane_->waitFor([](const Screen& s) {
    return std::any_of(s.begin(), s.end(), [](const std::string& r) { return r.find("Stopped") != std::string::npos; });
  }));
  pane_->type("kill %1");
  pane_->press("Enter");
  EXPECT_TRUE(pane_->waitFor([&](const Screen&) { return processState(pid) == '?'; }, 20s))
      << "ended, not " << processState(pid);
  pane_->type("jobs");
  pane_->press("Enter");
  EXPECT_TRUE(pane_->waitFor([](const Screen& s) {
    return std::any_of(s.begin(), s.end(), [](const std::string& r) { return r.find("Done") != std::string::npos; });
  }, 20s)) << "the shell tells the job's end with status 0";
  const Screen rows = pane_->screen();
  EXPECT_NE(std::find(rows.begin(), rows.end(), "$ kill %1"), rows.end()) << "the shell's lines stay";
}

// A terminal left in reverse video, with the line-drawing set in G0 and in
// G1 shifted in, and in insert mode: the station's prompt and point lines
// show as plain text.
TEST_F(StationInTmux, ATerminalLeftInAnotherStateShowsPlainText) {
  Instrument instrument(dir() / "com1", dir() / "instrument.log");
  ASSERT_TRUE(instrument.running());
  start((dir() / "paper").string(), "printf '\\033[7m\\033(0\\033)0\\016\\033[4h';");
  pane_->type("1");
  pane_->press("Enter");
  for (const char* point : {"0 0", "3 4"}) instrument.give(point);
  const Screen golden = goldenRows("worked_example");
  ASSERT_TRUE(waitForRow(4, golden[4], 10s));
  const Screen styled = pane_->styledScreen();
  ASSERT_GT(styled.size(), 4U);
  EXPECT_EQ(styled[0], prompt);
  EXPECT_EQ(styled[2], golden[2]) << "x, not the line-drawing character";
  EXPECT_EQ(styled[3], golden[3]);
  pane_->press("'C-\\'");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 0);
}

// Stopped while it awaits a record, the station finds the record sent
// meanwhile in its port when it is continued, and shows its point line.
TEST_F(StationInTmux, ARecordSentWhileStoppedIsTakenAfterTheContinue) {
  Instrument instrument(dir() / "com1", dir() / "instrument.log");
  ASSERT_TRUE(instrument.running());
  start((dir() / "paper").string());
  pane_->type("1");
  pane_->press("Enter");
  ASSERT_TRUE(waitForRow(1, "? 1"));
  const int pid = stationPid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(pane_->waitFor([&](const Screen&) { return testing::holdsOpen(pid, dir() / "com1"); }))
      << "the link is open and awaits the record";
  ::kill(pid, SIGTSTP);
  ASSERT_TRUE(waitForState(pid, true));
  const std::optional<long long> callsBefore = testing::writeCalls(instrument.pid());
  ASSERT_TRUE(callsBefore.has_value());
  instrument.give("3 4");
  // The record is offered: its first character waits in the port.
  ASSERT_TRUE(pane_->waitFor([&](const Screen&) { return testing::writeCalls(instrument.pid()) > callsBefore; }));
  ::kill(pid, SIGCONT);
  EXPECT_TRUE(waitForRow(2, "x( 1 )= 3.000      y( 1 )= 4.000", 10s));
  pane_->press("'C-\\'");
  instrument.give("0 0");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 0);
}

// The station on a pseudo-terminal of the test's own, whose output the test
// can suspend (as XOFF does) so that a write to the terminal blocks; or with
// a printer FIFO that is full.
class Pty {
 public:
  Pty() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) master_ = slave_ = -1;
  }
  ~Pty() {
    for (const int fd : {master_, slave_})
      if (fd >= 0) ::close(fd);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  int master() const { return master_; }
  int slave() const { return slave_; }

  // Reads what the station sent until it contains text.
  bool readUntil(const std::string& text, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (sent_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd in{master_, POLLIN, 0};
      if (::poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) sent_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  void type(const std::string& keys) const { [[maybe_unused]] const ssize_t n = ::write(master_, keys.data(), keys.size()); }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string sent_;
};

// Starts the station with the pty as its controlling terminal.
pid_t startOn(const Pty& pty, const fs::path& dir, const std::string& lpt1) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setsid();
  ::ioctl(pty.slave(), TIOCSCTTY, 0);
  ::dup2(pty.slave(), 0);
  ::dup2(pty.slave(), 1);
  const int err = ::open((dir / "said").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(err, 2);
  ::setenv("TERM", "xterm", 1);
  ::setenv("XYDIST_COM1", (dir / "com1").c_str(), 1);
  ::setenv("XYDIST_LPT1", lpt1.c_str(), 1);
  ::execl(XYDIST_BINARY, XYDIST_BINARY, static_cast<char*>(nullptr));
  ::_exit(127);
}

// Waits for the end of the child, at most `limit`; its status, or nothing.
std::optional<int> endWithin(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd ended{fd, POLLIN, 0};
    ::poll(&ended, 1, static_cast<int>(limit.count()));
    ::close(fd);
  }
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct BlockedCase {
  const char* name;
  int signal;
  bool printerBlocks;  // else the terminal
};

void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }

class BlockedOutput : public ::testing::TestWithParam<BlockedCase> {};

TEST_P(BlockedOutput, TheEndSignalsEndTheStationWithStatus0AndThePortFree) {
  const BlockedCase& c = GetParam();
  Folder dir;
  ASSERT_FALSE(dir.path().empty());
  Instrument instrument(dir.path() / "com1", dir.path() / "instrument.log");
  ASSERT_TRUE(instrument.running());
  Fifo printer(dir.path() / "printer");
  ASSERT_TRUE(printer.open());
  Pty pty;
  ASSERT_GE(pty.master(), 0);
  const pid_t pid = startOn(pty, dir.path(), (dir.path() / "printer").string());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(pty.readUntil("? ")) << "the count prompt";
  pty.type("1\r");
  ASSERT_TRUE(pty.readUntil("1")) << "the count's echo";
  // The station holds the port and awaits the first point; the point's line
  // is then held up on its way out.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!testing::holdsOpen(pid, dir.path() / "com1") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(testing::holdsOpen(pid, dir.path() / "com1")) << "the station awaits the point";
  if (c.printerBlocks) {
    printer.stall();
  } else {
    ASSERT_EQ(::tcflow(pty.slave(), TCOOFF), 0);
  }
  const std::optional<long long> callsBefore = testing::writeCalls(instrument.pid());
  ASSERT_TRUE(callsBefore.has_value());
  instrument.give("0 0");
  // The instrument writes a character a call, each once the station has
  // taken the one before.
  while (testing::writeCalls(instrument.pid()) < *callsBefore + 13 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(testing::writeCalls(instrument.pid()), *callsBefore + 13) << "the point is sent";
  // Then the instrument waits for its next line: the station has read the
  // record, and its line waits for the printer or the terminal.
  while (!testing::pollsWithoutLimit(instrument.pid()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(testing::pollsWithoutLimit(instrument.pid())) << "the station has the record";
  ASSERT_FALSE(endWithin(pid, 0ms).has_value()) << "the station waits for its output";

  ::kill(pid, c.signal);
  const std::optional<int> status = endWithin(pid, 5s);
  if (!status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(status.has_value()) << "the signal ended the station";
  EXPECT_EQ(*status, 0);
  const int port = ::open((dir.path() / "com1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(port, 0) << "the port is no longer held for exclusive use";
  EXPECT_EQ(::flock(port, LOCK_EX | LOCK_NB), 0) << "the port's lock is released";
  ::close(port);
  ::tcflow(pty.slave(), TCOON);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, BlockedOutput,
    ::testing::Values(BlockedCase{"terminal_int", SIGINT, false}, BlockedCase{"terminal_term", SIGTERM, false},
                      BlockedCase{"terminal_hup", SIGHUP, false}, BlockedCase{"terminal_quit", SIGQUIT, false},
                      BlockedCase{"printer_int", SIGINT, true}, BlockedCase{"printer_term", SIGTERM, true},
                      BlockedCase{"printer_hup", SIGHUP, true}, BlockedCase{"printer_quit", SIGQUIT, true}),
    [](const auto& test) { return std::string(test.param.name); });

// The window made narrower or shorter than the display while points come,
// once the screen is full: the station takes them all, and the report after
// them, scrolling and writing nothing the window cannot hold; once the window
// is back it shows them.
struct NarrowCase {
  unsigned short columns;
  unsigned short rows;
};

void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.columns << "x" << c.rows; }

class NarrowedWindow : public StationInTmux, public ::testing::WithParamInterface<NarrowCase> {};

TEST_P(NarrowedWindow, PointsThatComeMeanwhileAreTakenAndShownOnceItIsBack) {
  const NarrowCase& c = GetParam();
  Instrument instrument(dir() / "com1", dir() / "instrument.log");
  ASSERT_TRUE(instrument.running());
  start((dir() / "paper").string());
  pane_->type("11");
  pane_->press("Enter");
  const fs::path paper = dir() / "paper";
  const auto printed = [&](const std::string& text) {
    return pane_->waitFor([&](const Screen&) { return fileText(paper).find(text) != std::string::npos; }, 20s);
  };
  // Ten points fill the screen down to line 21.
  for (int k = 1; k <= 10; ++k) instrument.give(std::to_string(k % 7) + " " + std::to_string(k % 5));
  ASSERT_TRUE(printed("x( 10 )="));
  pane_->resize(c.columns, c.rows);
  ASSERT_TRUE(pane_->settle(300ms));
  // The last two points, their distances and the report scroll the screen.
  for (const char* point : {"6 6", "1 2"}) instrument.give(point);
  ASSERT_TRUE(printed("DO YOU NEED CALCULATE AVERAGE DISTANCE")) << "the station said: " << fileText(dir() / "said");
  pane_->type("y");
  ASSERT_TRUE(printed("DI( 11 )=")) << "the station said: " << fileText(dir() / "said");
  EXPECT_GT(stationPid(), 0) << "the station still runs";
  pane_->resize(80, 25);
  EXPECT_TRUE(pane_->waitFor([&](const Screen& s) {
    return s.size() == 25 && s[21].find("DI( 11 )=") != std::string::npos && s[22] == prompt && s[23] == "?";
  }, 20s)) << [&] {
    std::string rows;
    for (const std::string& row : pane_->screen()) rows += row + "\n";
    return rows;
  }();
  pane_->press("'C-\\'");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NarrowedWindow,
                         ::testing::Values(NarrowCase{27, 25}, NarrowCase{30, 25}, NarrowCase{37, 25},
                                           NarrowCase{40, 25}, NarrowCase{80, 20}, NarrowCase{80, 26},
                                           NarrowCase{80, 39}),
                         [](const auto& test) {
                           return std::to_string(test.param.columns) + "x" + std::to_string(test.param.rows);
                         });

// Two resizes 50 ms apart (the first to a window too small for the display)
// and then an end: the break key, the fatal report of a count of -1E39, or
// SIGTERM. What the end leaves is of the last size: the station's picture,
// the report included, and the whole window's scrolling region (the shell's
// lines after it scroll all 40 rows).
struct QuickEndCase {
  const char* name;
  int status;
};

void PrintTo(const QuickEndCase& c, std::ostream* os) { *os << c.name; }

class TwoQuickResizes : public StationInTmux, public ::testing::WithParamInterface<QuickEndCase> {};

TEST_P(TwoQuickResizes, ThenAnEndLeavesThePictureAndTheRegionOfTheLastSize) {
  const QuickEndCase& c = GetParam();
  start((dir() / "paper").string(), "", "while [ ! -e go ]; do sleep 0.1; done; seq 100;");
  const std::string name = c.name;
  if (name == "fatal") {
    pane_->press("-l -- -1E39");  // typed as it is, though it looks like an option
    ASSERT_TRUE(waitForRow(1, "? -1E39"));
  }
  pane_->resize(30, 20);
  std::this_thread::sleep_for(50ms);  // the second resize follows at once
  pane_->resize(100, 40);
  // tmux hands the new size to the kernel a moment after it takes it itself;
  // the end comes once the kernel has it.
  ASSERT_TRUE(pane_->waitFor([&](const Screen&) {
    return runCommand("stty -F " + ttyName() + " size 2>/dev/null") == "40 100\n";
  }, 20s));
  if (name == "break") {
    pane_->press("'C-\\'");
  } else if (name == "fatal") {
    pane_->press("Enter");
  } else {
    const int pid = stationPid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
  }
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), c.status);
  const auto pictureShown = [&](const Screen& s) {
    if (s.size() < 40 || s[0] != prompt) return false;
    if (name != "fatal") return true;
    return s[1] == "? -1E39" && std::any_of(s.begin(), s.end(), [](const std::string& row) {
             return row.find("Error 6  at pgm-ctr: 1074") != std::string::npos;
           });
  };
  EXPECT_TRUE(pane_->waitFor(pictureShown, 20s)) << [&] {
    std::string rows;
    for (const std::string& row : pane_->screen()) rows += row + "\n";
    return rows;
  }();
  std::ofstream(dir() / "go") << "";
  ASSERT_TRUE(pane_->waitFor([](const Screen& s) { return s.size() >= 40 && s[38] == "100"; }, 20s)) << [&] {
    std::string rows;
    for (const std::string& row : pane_->screen()) rows += row + "\n";
    return rows;
  }();
  const Screen rows = pane_->screen();
  for (int row = 0; row < 39; ++row) EXPECT_EQ(rows[static_cast<std::size_t>(row)], std::to_string(62 + row));
}

INSTANTIATE_TEST_SUITE_P(Ends, TwoQuickResizes,
                         ::testing::Values(QuickEndCase{"break", 0}, QuickEndCase{"fatal", 1},
                                           QuickEndCase{"sigterm", 0}),
                         [](const auto& test) { return std::string(test.param.name); });

// A start behind text (a shell's prompt without a new line) begins on a
// fresh line; from line 25 the region scrolls once and the station starts on
// line 24, line 25 keeping its text.
TEST_F(StationInTmux, AStartBehindTextBeginsOnAFreshLine) {
  start((dir() / "paper").string(), "printf 'before the station';", "", 80, 25, 1);
  const Screen rows = pane_->screen();
  ASSERT_GT(rows.size(), 1U);
  EXPECT_EQ(rows[0], "before the station");
  pane_->press("'C-\\'");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(StationInTmux, AStartBehindTextOnLine25ScrollsOnceAndBeginsOnLine24) {
  // The prompt's line end scrolls it to line 23; the count's question mark
  // is on line 24.
  start((dir() / "paper").string(), "printf 'top\\033[25;1Hline 25 text';", "", 80, 25, 22);
  // The question mark is the count's own line, written after the prompt's.
  EXPECT_TRUE(waitForRow(23, "?"));
  const Screen rows = pane_->screen();
  ASSERT_EQ(rows.size(), 25U);
  EXPECT_EQ(rows[23], "?");
  EXPECT_EQ(rows[24], "line 25 text") << "line 25 never scrolls";
  EXPECT_EQ(rows[0], "") << "the region scrolled once: the top line went";
  pane_->press("'C-\\'");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 0);
}

}  // namespace
}  // namespace xydist
