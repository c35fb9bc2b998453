// The station as an operator uses it: the real program in a terminal
// emulator (tmux), its instrument the simulated one on a pseudo-terminal, its
// printer a file. What an operator's session shows and prints is a recorded
// session (tests/sessions/); here are the ends, the signals and the refused
// starts, which depend on timing or on the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/InstrumentProcess.h"
#include "tests/support/ProcessFiles.h"
#include "tests/support/TmuxSession.h"

extern char** environ;

namespace xydist {
namespace {

namespace fs = std::filesystem;
using xydist::testing::TmuxSession;
using Screen = TmuxSession::Screen;

const std::string prompt = "PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)";

// The simulated instrument; a point given to it waits until the station
// listens for a record.
class Instrument : public xydist::testing::InstrumentProcess {
 public:
  Instrument(const fs::path& link, const fs::path& log, const std::vector<std::string>& options = {"--baud", "9600"})
      : InstrumentProcess(XYDIST_INSTRUMENT_BINARY, link, log, options) {}

  // The operator takes a point.
  void takePoint(const std::string& line) const { give(line); }
};

class StationEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    std::string pattern = (fs::temp_directory_path() / "xydist-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    station_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The station runs in the pane; when it ends, its exit status goes to a
  // file and the pane keeps what the station left on it.
  // `wrapper`: a command the station runs under (a tracer), empty for none.
  void start(const std::string& com1, const std::string& lpt1, int rows = 25, const std::string& wrapper = "") {
    // The shell around it ignores the break key's SIGQUIT, as an
    // interactive shell does.
    const std::string command = "trap '' QUIT; cd " + TmuxSession::quoted(dir_.string()) +
                                " && TERM=tmux-256color XYDIST_COM1=" +
                                TmuxSession::quoted(com1) + " XYDIST_LPT1=" + TmuxSession::quoted(lpt1) + " " + wrapper +
                                (wrapper.empty() ? "" : " ") + TmuxSession::quoted(XYDIST_BINARY) + " 2>said; echo $? >status.tmp; mv status.tmp status;" +
                                " exec sleep 3600";
    station_ = std::make_unique<TmuxSession>(80, rows, command);
  }

  std::optional<int> exitStatus() const {
    std::ifstream file(dir_ / "status");
    int status = -1;
    if (!(file >> status)) return std::nullopt;
    return status;
  }

  bool waitForEnd() {
    return station_->waitFor([&](const Screen&) { return exitStatus().has_value(); });
  }

  // Types the count at the first prompt and waits until it is taken.
  void enterCount(const std::string& count) {
    ASSERT_TRUE(waitForLine(1, "?")) << "count prompt";
    station_->type(count);
    station_->press("Enter");
    ASSERT_TRUE(waitForLine(1, "? " + count));
  }

  bool waitForLine(std::size_t row, const std::string& text) {
    return station_->waitFor([&](const Screen& s) { return s.size() > row && s[row] == text; });
  }

  std::string paper(const std::string& name = "paper") const {
    std::ifstream file(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  // Ctrl+\ ends the station; its exit status is 0.
  void pressBreak() {
    station_->press("'C-\\'");
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(exitStatus(), 0);
  }

  // The station's process, the pane's shell's child; -1 when there is none.
  int stationProcess() const {
    const std::string pid = xydist::testing::runCommand("pgrep -P " + std::to_string(station_->panePid()));
    return pid.empty() ? -1 : std::atoi(pid.c_str());
  }

  // Waits until the station holds its instrument's port: it awaits a record.
  bool waitForPortHeld() {
    return station_->waitFor([&](const Screen&) {
      const int pid = stationProcess();
      return pid > 0 && xydist::testing::holdsOpen(pid, dir_ / "com1");
    });
  }

  // Waits until the station has read every key typed into its terminal.
  bool waitForKeysTaken() {
    const fs::path terminal = "/proc/" + std::to_string(station_->panePid()) + "/fd/0";
    return station_->waitFor([&](const Screen&) { return xydist::testing::unreadInput(terminal) == 0; });
  }

  // SIGTERM to the station, as a kill from outside; it ends with status 0.
  void terminate() {
    const std::string station = xydist::testing::runCommand("pgrep -P " + std::to_string(station_->panePid()));
    ASSERT_FALSE(station.empty());
    xydist::testing::runCommand("kill -TERM " + station);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(exitStatus(), 0);
  }

  fs::path dir_;
  std::unique_ptr<TmuxSession> station_;
};

TEST_F(StationEndToEnd, BreakWhileARecordIsAwaitedTakesEffectAfterTheRecord) {
  Instrument instrument(dir_ / "com1", dir_ / "instrument.log");
  start((dir_ / "com1").string(), (dir_ / "paper").string());
  enterCount("1");
  ASSERT_TRUE(waitForPortHeld()) << "the station awaits the record";
  station_->press("'C-\\'");
  ASSERT_TRUE(waitForKeysTaken());
  ASSERT_TRUE(station_->settle(std::chrono::milliseconds(300)));
  EXPECT_FALSE(exitStatus().has_value()) << "the wait for the record goes on";
  instrument.takePoint("1 2");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 0);
  const Screen screen = station_->screen();
  EXPECT_EQ(screen[2], "") << "nothing of the point line is shown";
  EXPECT_EQ(paper(), prompt + "\r\n 1 \r\n") << "nor printed";
}

// The paper file's sync as the kernel sees it: one fdatasync of the paper
// right after the last byte of each group of lines (the count, the first
// point, each later point with its distance line, the offer), before the
// station waits again; none after a point line that its distance follows.
TEST_F(StationEndToEnd, PaperIsSyncedAfterEachPointsLastByteInATrace) {
  if (xydist::testing::runCommand("command -v strace").empty()) GTEST_SKIP() << "strace is not installed";
  Instrument instrument(dir_ / "com1", dir_ / "instrument.log");
  const std::string paperPath = (dir_ / "paper").string();
  // LeakSanitizer cannot run under a tracer and aborts the station at its
  // end; the leak check is the other tests' job.
  const std::string noLeakCheck = XYDIST_SANITIZED ? "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " : "";
  start((dir_ / "com1").string(), paperPath, 25,
        noLeakCheck + "strace -f -qq -s 256 -e trace=openat,write,fdatasync -o " +
            TmuxSession::quoted((dir_ / "trace").string()));
  enterCount("2");
  const std::string offer = "DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?";
  for (const char* point : {"0 0", "3 4", "3 0"}) instrument.takePoint(point);
  ASSERT_TRUE(station_->waitFor([&](const Screen& s) { return std::find(s.begin(), s.end(), offer) != s.end(); }));
  pressBreak();

  // The paper's events in order: what each write to it held, and "sync".
  std::ifstream trace(dir_ / "trace");
  std::string fd;
  std::vector<std::string> events;
  for (std::string line; std::getline(trace, line);) {
    if (fd.empty()) {
      if (line.find("openat(AT_FDCWD, \"" + paperPath + "\"") == std::string::npos) continue;
      const std::size_t equals = line.rfind("= ");
      if (equals != std::string::npos && line.compare(equals + 2, 1, "-") != 0) fd = line.substr(equals + 2);
      continue;
    }
    if (line.find("fdatasync(" + fd + ")") != std::string::npos) events.emplace_back("sync");
    const std::string write = "write(" + fd + ", \"";
    const std::size_t at = line.find(write);
    if (at != std::string::npos) events.push_back(line.substr(at + write.size(), line.rfind("\", ") - at - write.size()));
  }
  ASSERT_FALSE(fd.empty()) << "the paper's open is in the trace";
  // Each line's text, a mark where its end was followed by a sync.
  std::vector<std::string> lines{""};
  for (const std::string& e : events) {
    if (e == "sync") {
      lines.back() += "|sync";
    } else if (e.ends_with("\\r\\n")) {
      lines.back() += e.substr(0, e.size() - 4);
      lines.emplace_back();
    } else {
      lines.back() += e;
    }
  }
  const auto syncedAfter = [&](const std::string& head) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string& line = lines[i - 1];
      if (line.starts_with(head) || line.starts_with("|sync" + head)) return lines[i].starts_with("|sync");
    }
    ADD_FAILURE() << "no paper line " << head;
    return false;
  };
  EXPECT_TRUE(syncedAfter(prompt));
  EXPECT_TRUE(syncedAfter(" 2 "));
  EXPECT_TRUE(syncedAfter("x( 1 )"));
  EXPECT_FALSE(syncedAfter("x( 2 )")) << "its distance line follows at once";
  EXPECT_TRUE(syncedAfter(std::string(46, ' ') + "distance :  5.0000"));
  EXPECT_FALSE(syncedAfter("x( 3 )"));
  EXPECT_TRUE(syncedAfter(std::string(46, ' ') + "distance :  4.0000"));
  EXPECT_TRUE(syncedAfter(offer));
  EXPECT_EQ(std::count(events.begin(), events.end(), "sync"), 6);
}

TEST_F(StationEndToEnd, TerminationWhileARecordIsAwaitedEndsInOrder) {
  Instrument instrument(dir_ / "com1", dir_ / "instrument.log");
  start((dir_ / "com1").string(), (dir_ / "paper").string());
  enterCount("1");
  ASSERT_TRUE(waitForPortHeld()) << "the station awaits the record";
  terminate();
  // tmux may take the station's last bytes after its status is known.
  station_->waitFor([&](const Screen&) { return station_->cursor() == std::pair<int, int>{2, 0}; });
  EXPECT_EQ(station_->cursor(), (std::pair<int, int>{2, 0})) << "the cursor stays where the output stopped";
}

// The fatal report is a failure: status 1. This machine's test has no log
// socket, so nothing of the log reaches the terminal or standard error.
TEST_F(StationEndToEnd, PrinterOutOfPaperEndsWithTheFatalReportAndStatus1) {
  start((dir_ / "no-instrument").string(), "/dev/full");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 1);
  // tmux may take the station's last bytes after its status is known.
  station_->waitFor([](const Screen& s) { return s.size() > 2 && s[2].starts_with("Error 27"); });
  const Screen screen = station_->screen();
  ASSERT_GE(screen.size(), 3U);
  EXPECT_EQ(screen[0], prompt);
  EXPECT_EQ(screen[1], "");
  EXPECT_EQ(screen[2].rfind("Error 27  at pgm-ctr: ", 0), 0U) << screen[2];
  EXPECT_TRUE(std::all_of(screen.begin() + 3, screen.end(), [](const std::string& row) { return row.empty(); }))
      << "nothing below the report";
  EXPECT_EQ(paper("said"), "") << "standard error";
}

// The paper file moved away between two points, as logrotate's create does
// it: the next point's lines go to the file the path names now.
TEST_F(StationEndToEnd, PaperFileRotatedBetweenPointsIsFollowed) {
  Instrument instrument(dir_ / "com1", dir_ / "instrument.log");
  start((dir_ / "com1").string(), (dir_ / "paper").string());
  enterCount("1");
  instrument.takePoint("0 0");
  ASSERT_TRUE(waitForLine(2, "x( 1 )= 0.000      y( 1 )= 0.000"));
  // The screen may show the line before the paper has it.
  ASSERT_TRUE(station_->waitFor(
      [&](const Screen&) { return paper().ends_with("x( 1 )= 0.000      y( 1 )= 0.000\r\n"); }));
  fs::rename(dir_ / "paper", dir_ / "paper.1");
  std::ofstream(dir_ / "paper").flush();
  instrument.takePoint("3 4");
  const std::string offer = "DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?";
  ASSERT_TRUE(station_->waitFor([&](const Screen& s) { return std::find(s.begin(), s.end(), offer) != s.end(); }));
  const std::string rotated = paper("paper.1");
  const std::string now = paper();
  EXPECT_TRUE(rotated.starts_with(prompt + "\r\n 1 \r\nx( 1 )")) << rotated;
  EXPECT_TRUE(rotated.ends_with("\r\n")) << "the first point's line whole: " << rotated;
  EXPECT_EQ(rotated.find("x( 2 )"), std::string::npos) << rotated;
  EXPECT_TRUE(now.starts_with("x( 2 )")) << now;
  EXPECT_NE(now.find("distance"), std::string::npos) << now;
  pressBreak();
}

TEST_F(StationEndToEnd, AbsentPortRepeatsError68UntilTheBreakKey) {
  start((dir_ / "no-such-port").string(), (dir_ / "paper").string());
  ASSERT_TRUE(waitForLine(1, "?"));
  station_->type("1");
  station_->press("Enter");
  ASSERT_TRUE(station_->waitFor([](const Screen& s) { return s.size() > 3 && s[3] == " 68            20"; }));
  pressBreak();
  EXPECT_NE(paper().find(" 68            20 \r\n 68            20 \r\n"), std::string::npos);
}

TEST_F(StationEndToEnd, RefusedStartsSayWhyAndChangeNothing) {
  int status = 0;
  const std::string said = xydist::testing::runCommand(TmuxSession::quoted(XYDIST_BINARY) + " </dev/null 2>&1", &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(said, "xydist: standard input and output must be a terminal\n");
  EXPECT_EQ(xydist::testing::runCommand(TmuxSession::quoted(XYDIST_BINARY) + " --bogus 2>&1", &status),
            "xydist: unknown argument \"--bogus\"; usage: xydist [--check | --help | --version]\n");
  EXPECT_EQ(status, 2);

  start((dir_ / "com1").string(), (dir_ / "paper").string(), 20);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 2);
  EXPECT_EQ(paper("said"), "xydist: the terminal is 80 by 20 (columns by lines), smaller than 40 by 25\n");
  const Screen screen = station_->screen();
  EXPECT_TRUE(std::all_of(screen.begin(), screen.end(), [](const std::string& row) { return row.empty(); }))
      << "nothing on the screen";
  EXPECT_FALSE(fs::exists(dir_ / "paper"));

  fs::remove(dir_ / "status");
  station_ = std::make_unique<TmuxSession>(
      80, 25,
      "cd " + TmuxSession::quoted(dir_.string()) + " && TERM=no-such-terminal XYDIST_COM1=com1 XYDIST_LPT1=paper " +
          TmuxSession::quoted(XYDIST_BINARY) + " 2>said; echo $? >status.tmp; mv status.tmp status; exec sleep 3600");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 2);
  EXPECT_EQ(paper("said"), "xydist: no terminfo entry for TERM \"no-such-terminal\"\n");
}

// Too few descriptors for the station's own (its wake-ups, the terminal's
// database, the keyboard's reader): whichever is missing, the start is
// refused with one line and status 2, never an abort.
TEST_F(StationEndToEnd, StartWithoutDescriptorsIsRefused) {
  // The sanitizers' checks need descriptors of their own (a pipe to probe
  // memory) and report falsely without them.
  if (XYDIST_SANITIZED) GTEST_SKIP() << "a sanitized build";
  const std::string command = "cd " + TmuxSession::quoted(dir_.string()) +
                              " && for n in 4 5 6 7 8; do (ulimit -n $n; XYDIST_COM1=none XYDIST_LPT1=paper exec " +
                              TmuxSession::quoted(XYDIST_BINARY) +
                              ") 2>>said; echo $n $? >>statuses; done; mv statuses status; exec sleep 3600";
  station_ = std::make_unique<TmuxSession>(80, 25, command);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(paper("status"), "4 2\n5 2\n6 2\n7 2\n8 2\n");
  std::istringstream said(paper("said"));
  int lines = 0;
  for (std::string line; std::getline(said, line); ++lines) {
    EXPECT_EQ(line.rfind("xydist: too few file descriptors: ", 0), 0U) << "one line saying so: " << line;
    EXPECT_NE(line.find("under the limit of " + std::to_string(4 + lines) + " (ulimit -n)"), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 5);
  EXPECT_FALSE(fs::exists(dir_ / "paper"));
  const Screen screen = station_->screen();
  EXPECT_TRUE(std::all_of(screen.begin(), screen.end(), [](const std::string& row) { return row.empty(); }));
}

struct OwnTerminalCase {
  std::string name;
  std::string setUp;     // shell words before the station, in its folder
  std::string variable;  // as the refusal names it
};

class StationOnItsOwnTerminal : public StationEndToEnd, public ::testing::WithParamInterface<OwnTerminalCase> {};

// The instrument or the printer named as the very terminal the station runs
// in: refused before anything is written, with one line naming the variable.
TEST_P(StationOnItsOwnTerminal, IsARefusedStartThatChangesNothing) {
  Instrument instrument(dir_ / "com1", dir_ / "instrument.log");
  const std::string command = "cd " + TmuxSession::quoted(dir_.string()) +
                              " && stty -a >before; export TERM=tmux-256color XYDIST_COM1=com1 XYDIST_LPT1=paper; " +
                              GetParam().setUp + " " + TmuxSession::quoted(XYDIST_BINARY) +
                              " 2>said; echo $? >status.tmp; stty -a >after; mv status.tmp status; exec sleep 3600";
  station_ = std::make_unique<TmuxSession>(80, 25, command);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 2);
  const std::string said = paper("said");
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(said.rfind("xydist: " + GetParam().variable, 0), 0U) << said;
  EXPECT_NE(said.find("names the terminal the station runs in"), std::string::npos) << said;
  const Screen screen = station_->screen();
  EXPECT_TRUE(std::all_of(screen.begin(), screen.end(), [](const std::string& row) { return row.empty(); }));
  EXPECT_EQ(paper("after"), paper("before")) << "the terminal's modes";
  EXPECT_FALSE(fs::exists(dir_ / "paper"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, StationOnItsOwnTerminal,
    ::testing::Values(OwnTerminalCase{"instrumentOnDevTty", "XYDIST_COM1=/dev/tty", "XYDIST_COM1=/dev/tty"},
                      OwnTerminalCase{"instrumentOnItsPts", "XYDIST_COM1=$(tty)", "XYDIST_COM1=/dev/pts/"},
                      OwnTerminalCase{"printerOnDevTty", "XYDIST_LPT1=/dev/tty", "XYDIST_LPT1=/dev/tty"},
                      OwnTerminalCase{"printerByALinkToItsPts", "ln -s \"$(tty)\" own; XYDIST_LPT1=own",
                                      "XYDIST_LPT1=own"}),
    [](const ::testing::TestParamInfo<OwnTerminalCase>& param) { return param.param.name; });

// ---------------------------------------------------------------------------
// The system log as a station run as a service finds it: a log socket of the
// test's own, bound where the station looks for it (/dev/log) in a mount
// namespace of the station's own, so the machine's /dev is untouched.

class StationWithALog : public StationEndToEnd {
 protected:
  void SetUp() override {
    StationEndToEnd::SetUp();
    if (IsSkipped()) return;
    int status = 0;
    xydist::testing::runCommand(namespaceCommand() + " true >/dev/null 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "no mount namespace can be made here";
    log_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(log_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir_ / "log.socket").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(log_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  void TearDown() override {
    if (log_ >= 0) ::close(log_);
    StationEndToEnd::TearDown();
  }

  static std::string namespaceCommand() { return ::geteuid() == 0 ? "unshare -m" : "unshare -rm"; }

  // The station in a mount namespace whose /dev is a copy of the machine's
  // few devices it needs, and whose /dev/log is the test's socket.
  void startWithLog(const std::string& lpt1, int rows = 25) {
    const std::string mounts =
        "set -e; mount --make-rprivate /; mkdir machine-dev; mount --rbind /dev machine-dev; "
        "mount -t tmpfs -o mode=755 xydist-test-dev /dev; "
        "for f in null zero full random urandom tty ptmx; do "
        "if [ -e machine-dev/$f ]; then touch /dev/$f; mount --bind machine-dev/$f /dev/$f; fi; done; "
        "mkdir /dev/pts; mount --rbind machine-dev/pts /dev/pts; "
        "touch /dev/log; mount --bind log.socket /dev/log; "
        "TERM=tmux-256color XYDIST_COM1=no-instrument XYDIST_LPT1=" + TmuxSession::quoted(lpt1) + " exec " +
        TmuxSession::quoted(XYDIST_BINARY);
    const std::string command = "trap '' QUIT; cd " + TmuxSession::quoted(dir_.string()) + " && " +
                                namespaceCommand() + " sh -c " + TmuxSession::quoted(mounts) +
                                " 2>said; echo $? >status.tmp; mv status.tmp status; exec sleep 3600";
    station_ = std::make_unique<TmuxSession>(80, rows, command);
  }

  // What the log got. The station sends before it ends, so once its status
  // is known every message is already waiting.
  std::vector<std::string> logged() const {
    std::vector<std::string> messages;
    char buffer[2048];
    for (ssize_t n; (n = ::recv(log_, buffer, sizeof buffer, 0)) >= 0;) messages.emplace_back(buffer, n);
    return messages;
  }

  int log_ = -1;
};

// "<11>": the user facility (8) at priority error (3); the ident and the
// process id before the text.
void expectLogLine(const std::string& message, const std::string& text) {
  EXPECT_EQ(message.rfind("<11>", 0), 0U) << message;
  EXPECT_NE(message.find(" xydist["), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with("]: " + text)) << message;
}

TEST_F(StationWithALog, FatalReportIsLoggedWithItsNumberStepMeaningAndDevice) {
  startWithLog("/dev/full");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 1) << paper("said");
  EXPECT_TRUE(station_->waitFor(
      [](const Screen& s) { return s.size() > 2 && s[2].starts_with("Error 27  at pgm-ctr: "); }));
  const std::vector<std::string> messages = logged();
  ASSERT_EQ(messages.size(), 1U);
  expectLogLine(messages[0],
                "fatal error 27 in step 6: printer out of paper (XYDIST_LPT1=/dev/full: No space left on device)");
}

// A paper path that names a folder: the system's cause beside the device.
TEST_F(StationWithALog, FatalReportNamesTheCauseTheSystemGave) {
  std::filesystem::create_directory(dir_ / "paper-folder");
  startWithLog("paper-folder");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 1) << paper("said");
  const std::vector<std::string> messages = logged();
  ASSERT_EQ(messages.size(), 1U);
  expectLogLine(messages[0], "fatal error 57 in step 6: printer I/O error (XYDIST_LPT1=paper-folder: Is a directory)");
}

TEST_F(StationWithALog, RefusedStartIsLoggedAsItIsSaid) {
  startWithLog("paper", 20);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 2);
  const std::string said = paper("said");
  ASSERT_TRUE(said.starts_with("xydist: ")) << said;
  const std::vector<std::string> messages = logged();
  ASSERT_EQ(messages.size(), 1U);
  expectLogLine(messages[0], "start refused: " + said.substr(8, said.size() - 9));
}

TEST_F(StationWithALog, TheBreakKeyIsNoFailureAndLogsNothing) {
  startWithLog("paper");
  ASSERT_TRUE(waitForLine(1, "?"));
  pressBreak();
  EXPECT_TRUE(logged().empty());
}

// ---------------------------------------------------------------------------
// The break key taken by the station itself, every signal, Backspace, keys
// typed ahead. Each runs a shell script around the station in the pane; the
// script names the station "$XYDIST".

class StationAndItsShell : public StationEndToEnd {
 protected:
  void startScript(const std::string& script, const std::string& term = "tmux-256color",
                   const std::string& com1 = "no-instrument") {
    const std::string command = "cd " + TmuxSession::quoted(dir_.string()) + " && export TERM=" + term +
                                " XYDIST_COM1=" + TmuxSession::quoted(com1) + " XYDIST_LPT1=paper XYDIST=" +
                                TmuxSession::quoted(XYDIST_BINARY) + "; " + script + "; exec sleep 3600";
    station_ = std::make_unique<TmuxSession>(80, 25, command);
  }

  bool waitForRow(const std::string& text) {
    return station_->waitFor([&](const Screen& s) { return std::find(s.begin(), s.end(), text) != s.end(); });
  }

  std::string file(const std::string& name) const { return paper(name); }

  std::string stationPid() const {
    return xydist::testing::runCommand("pgrep -P " + std::to_string(station_->panePid()));
  }
};

TEST_F(StationAndItsShell, BreakKeyLeavesTheScriptThatStartedTheStationRunning) {
  startScript("sh -c '\"$XYDIST\"; echo \"done $?\"'");
  ASSERT_TRUE(waitForLine(1, "?"));
  station_->press("'C-\\'");
  EXPECT_TRUE(waitForRow("? done 0")) << "the script goes on behind the cursor the station left";
}

TEST_F(StationAndItsShell, KioskLoopStartsTheStationAgainAfterTheBreakKey) {
  startScript("i=0; while [ $i -lt 2 ]; do \"$XYDIST\"; s=$?; i=$((i+1)); echo \"round $i $s\"; done; echo over");
  ASSERT_TRUE(waitForLine(1, "?"));
  station_->press("'C-\\'");
  ASSERT_TRUE(waitForLine(1, "? round 1 0"));
  ASSERT_TRUE(waitForLine(2, prompt)) << "the loop started the station again";
  ASSERT_TRUE(waitForLine(3, "?"));
  station_->press("'C-\\'");
  ASSERT_TRUE(waitForLine(3, "? round 2 0"));
  EXPECT_TRUE(waitForLine(4, "over"));
}

TEST_F(StationAndItsShell, ControlKeysAreKeysNotSignals) {
  startScript("\"$XYDIST\"; echo \"ended $?\"");
  ASSERT_TRUE(waitForLine(1, "?"));
  station_->press("C-c C-z C-s C-q");
  station_->type("7");
  ASSERT_TRUE(waitForLine(1, "? 7")) << "the station is still there and Ctrl+S stopped no output";
  station_->press("'C-\\'");
  EXPECT_TRUE(waitForRow("? 7ended 0"));
}

struct SignalCase {
  std::string name;
  int signalNumber;
};

class SignalEnd : public StationAndItsShell, public ::testing::WithParamInterface<SignalCase> {};

// The signal comes while a record is awaited, the scrolling region set: the
// terminal gets back its modes, its full region and a visible cursor, the
// screen stays, and the shell sees the status of a program the signal ended.
TEST_P(SignalEnd, RestoresTheTerminalAndEndsAsTheSignalWould) {
  Instrument instrument(dir_ / "com1", dir_ / "instrument.log");
  ASSERT_TRUE(instrument.running());
  startScript(
      "stty -a >before; \"$XYDIST\"; echo $? >status.tmp; stty -a >after; "
      "tmux display -p -t \"$TMUX_PANE\" '#{cursor_flag} #{scroll_region_upper} #{scroll_region_lower}' >terminal; "
      "mv status.tmp status",
      "tmux-256color", (dir_ / "com1").string());
  enterCount("1");
  const std::string station = stationPid();
  ASSERT_FALSE(station.empty());
  xydist::testing::runCommand("kill -" + std::to_string(GetParam().signalNumber) + " " + station);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 128 + GetParam().signalNumber);
  EXPECT_EQ(file("terminal"), "1 0 24\n") << "cursor shown, rows 0 to 24 scroll";
  EXPECT_FALSE(file("before").empty());
  EXPECT_EQ(file("after"), file("before")) << "stty -a";
  const Screen screen = station_->screen();
  EXPECT_EQ(screen[0], prompt);
  EXPECT_EQ(screen[1].rfind("? 1", 0), 0U) << "the shell may report the signal behind it";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnd,
                         ::testing::Values(SignalCase{"USR1", SIGUSR1}, SignalCase{"ALRM", SIGALRM},
                                           SignalCase{"SYS", SIGSYS}, SignalCase{"ABRT", SIGABRT},
                                           SignalCase{"RTMIN", SIGRTMIN}, SignalCase{"RTMAX", SIGRTMAX}),
                         [](const ::testing::TestParamInfo<SignalCase>& param) { return param.param.name; });

class OrderlySignal : public StationAndItsShell, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(OrderlySignal, EndsWithStatusZero) {
  startScript("\"$XYDIST\"; echo $? >status.tmp; mv status.tmp status");
  ASSERT_TRUE(waitForLine(1, "?"));
  xydist::testing::runCommand("kill -" + std::to_string(GetParam().signalNumber) + " " + stationPid());
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, OrderlySignal,
                         ::testing::Values(SignalCase{"INT", SIGINT}, SignalCase{"TERM", SIGTERM},
                                           SignalCase{"HUP", SIGHUP}, SignalCase{"QUIT", SIGQUIT}),
                         [](const ::testing::TestParamInfo<SignalCase>& param) { return param.param.name; });

// The printer file is already past the size limit: the first printed byte
// fails (error 57 in the count dialogue, so the fatal report) instead of
// SIGXFSZ ending the station.
TEST_F(StationAndItsShell, PrinterFilePastTheSizeLimitIsAWriteError) {
  startScript("head -c 4096 /dev/zero >paper; ulimit -f 1; \"$XYDIST\"; echo $? >status.tmp; mv status.tmp status");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 1);
  // tmux may take the station's last bytes after its status is known.
  station_->waitFor([](const Screen& s) { return s.size() > 2 && s[2].starts_with("Error 57"); });
  const Screen screen = station_->screen();
  ASSERT_GE(screen.size(), 3U);
  EXPECT_EQ(screen[0], prompt);
  EXPECT_EQ(screen[2].rfind("Error 57  at pgm-ctr: ", 0), 0U) << screen[2];
  EXPECT_EQ(paper().size(), 4096U);
}

struct TerminalCase {
  std::string name;
  std::string term;
};

class BackspaceKey : public StationAndItsShell, public ::testing::WithParamInterface<TerminalCase> {};

// tmux sends DEL for Backspace whatever TERM says; vt100, vt102 and vt220 say
// ^H.
TEST_P(BackspaceKey, ErasesTheLastCharacter) {
  Instrument instrument(dir_ / "com1", dir_ / "instrument.log");
  ASSERT_TRUE(instrument.running());
  startScript("\"$XYDIST\"", GetParam().term, (dir_ / "com1").string());
  ASSERT_TRUE(waitForLine(1, "?"));
  station_->type("12");
  ASSERT_TRUE(waitForLine(1, "? 12"));
  station_->press("BSpace");
  ASSERT_TRUE(waitForLine(1, "? 1"));
  station_->type("3");
  station_->press("Enter");
  EXPECT_TRUE(waitForLine(1, "? 13"));
  EXPECT_TRUE(station_->waitFor([&](const Screen&) { return paper() == prompt + "\r\n 13 \r\n"; }));
}

INSTANTIATE_TEST_SUITE_P(Terminals, BackspaceKey,
                         ::testing::Values(TerminalCase{"vt100", "vt100"}, TerminalCase{"vt102", "vt102"},
                                           TerminalCase{"vt220", "vt220"},
                                           TerminalCase{"tmux256color", "tmux-256color"}),
                         [](const ::testing::TestParamInfo<TerminalCase>& param) { return param.param.name; });

// The station takes the keys its terminal says it sends: a terminfo entry of
// the test's own whose Left arrow is Esc D and whose Backspace is Ctrl+X (none
// of the sequences the keyboard knows by itself), and an erase character of
// Ctrl+U that stty gave the terminal before the station started.
TEST_F(StationAndItsShell, KeysComeFromTheTerminalsEntryAndItsEraseCharacter) {
  std::ofstream(dir_ / "odd.src") << "xydist-odd|tmux with keys of its own,\n\tkcub1=\\ED, kbs=^X, use=tmux-256color,\n";
  int status = -1;
  xydist::testing::runCommand("tic -o " + TmuxSession::quoted((dir_ / "terminfo").string()) + " " +
                                  TmuxSession::quoted((dir_ / "odd.src").string()) + " 2>&1",
                              &status);
  if (status != 0) GTEST_SKIP() << "tic cannot compile a terminfo entry here";
  startScript("stty erase '^U'; TERMINFO=" + TmuxSession::quoted((dir_ / "terminfo").string()) + " \"$XYDIST\"",
              "xydist-odd");
  ASSERT_TRUE(waitForLine(1, "?"));
  station_->type("12");
  ASSERT_TRUE(waitForLine(1, "? 12"));
  station_->type("\x15");
  ASSERT_TRUE(waitForLine(1, "? 1")) << "the erase character is Backspace";
  station_->type("3");
  ASSERT_TRUE(waitForLine(1, "? 13"));
  station_->type("\x1b" "D");
  ASSERT_TRUE(waitForLine(1, "? 1")) << "the entry's kcub1 is Left arrow";
  station_->type("\x18");
  ASSERT_TRUE(waitForLine(1, "?")) << "the entry's kbs is Backspace";
  station_->type("7");
  station_->press("Enter");
  EXPECT_TRUE(waitForLine(1, "? 7"));
  EXPECT_TRUE(station_->waitFor([&](const Screen&) { return paper().starts_with(prompt + "\r\n 7 \r\n"); }));
}

// A terminal left by the program before in application keypad mode or with
// mouse reports on, and tmux's own keypad Enter (a line feed): the count is
// what the operator typed.
struct LeftOverCase {
  std::string name;
  std::string before;  // what the program before left the terminal with
  std::string typed;   // bytes as they stand
  std::string keys;    // then keys by tmux's names
  std::string count;
};

class LeftOverTerminal : public StationAndItsShell, public ::testing::WithParamInterface<LeftOverCase> {};

TEST_P(LeftOverTerminal, KeysGiveTheCountTyped) {
  const LeftOverCase& c = GetParam();
  startScript(c.before + "\"$XYDIST\"");
  ASSERT_TRUE(waitForLine(1, "?"));
  if (!c.typed.empty()) station_->type(c.typed);
  station_->press(c.keys);
  EXPECT_TRUE(waitForLine(1, "? " + c.count));
  EXPECT_TRUE(station_->waitFor([&](const Screen&) { return paper().starts_with(prompt + "\r\n " + c.count + " \r\n"); }))
      << paper();
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, LeftOverTerminal,
    ::testing::Values(LeftOverCase{"keypadEnterIsALineFeed", "", "", "KP7 KPEnter", "7"},
                      LeftOverCase{"applicationKeypad", "printf '\\033='; ", "", "KP1 KP2 KPEnter", "12"},
                      LeftOverCase{"mouseReportsOn", "printf '\\033[?1000h'; ", "3\x1b[M 34", "Enter", "3"}),
    [](const ::testing::TestParamInfo<LeftOverCase>& param) { return param.param.name; });

// "y", "5", Esc, "3", Enter typed while the last record is awaited arrive in
// one read: "y" takes the average, Esc erases the "5" of the next count, and
// the count is 3.
TEST_F(StationAndItsShell, EscTypedAheadIsTheEscKeyAndTheKeyAfterItStays) {
  Instrument instrument(dir_ / "com1", dir_ / "instrument.log");
  ASSERT_TRUE(instrument.running());
  startScript("\"$XYDIST\"", "tmux-256color", (dir_ / "com1").string());
  enterCount("1");
  instrument.takePoint("0 0");
  ASSERT_TRUE(waitForLine(2, "x( 1 )= 0.000      y( 1 )= 0.000"));
  station_->type("y5\x1b" "3\r");
  instrument.takePoint("3 4");
  ASSERT_TRUE(waitForLine(8, prompt));
  EXPECT_TRUE(waitForLine(9, "? 3"));
  EXPECT_EQ(station_->screen()[6], "AVERAGE DISTANCE= 5.0000");
  EXPECT_TRUE(station_->waitFor([&](const Screen&) { return paper().ends_with(prompt + "\r\n 3 \r\n"); }));
}

// ---------------------------------------------------------------------------
// At the real pace of the station's line: 300 baud, 36.7 ms a character, the
// instrument's CR LF too.

// What the worked example leaves: the screen's rows and the paper.
const std::vector<std::string> workedExampleScreen = {
    prompt,
    "? 2",
    "x( 1 )= 0.000      y( 1 )= 0.000",
    "x( 2 )= 3.000      y( 2 )= 4.000",
    std::string(47, ' ') + "distance  :  5.0000",
    "x( 3 )= 3.000      y( 3 )= 0.000",
    std::string(47, ' ') + "distance  :  4.0000",
    "DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?",
    "AVERAGE DISTANCE= 4.5000",
    " DI( 1 )= 0.5000",
    " DI( 2 )=-0.5000",
    prompt,
    "?"};
const std::string workedExamplePaper = prompt + "\r\n 2 \r\n" +
                                       "x( 1 )= 0.000      y( 1 )= 0.000\r\n" +
                                       "x( 2 )= 3.000      y( 2 )= 4.000\r\n" + std::string(46, ' ') +
                                       "distance :  5.0000\r\n" + "x( 3 )= 3.000      y( 3 )= 0.000\r\n" +
                                       std::string(46, ' ') + "distance :  4.0000\r\n" +
                                       "DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?\r\n" +
                                       "AVERAGE DISTANCE= 4.5000\r\n" + "            DI( 1 )= 0.5000\r\n" +
                                       "            DI( 2 )=-0.5000\r\n" + prompt + "\r\n";

TEST_F(StationEndToEnd, WorkedExampleWithCrLfAtThePaceOfTheLine) {
  Instrument instrument(dir_ / "com1", dir_ / "instrument.log", {"--baud", "300", "--crlf"});
  ASSERT_TRUE(instrument.running());
  start((dir_ / "com1").string(), (dir_ / "paper").string());
  enterCount("2");
  for (const char* point : {"0 0", "3 4", "3 0"}) instrument.takePoint(point);
  ASSERT_TRUE(waitForLine(7, workedExampleScreen[7])) << "three points, read whole";
  station_->type("y");
  ASSERT_TRUE(waitForLine(12, "?"));
  ASSERT_TRUE(station_->settle(std::chrono::milliseconds(300)));
  Screen screen = station_->screen();
  ASSERT_GE(screen.size(), 25U);
  EXPECT_EQ(Screen(screen.begin(), screen.begin() + 13), workedExampleScreen);
  EXPECT_EQ(Screen(screen.begin() + 13, screen.end()), Screen(screen.size() - 13, ""));
  EXPECT_EQ(station_->cursor(), (std::pair<int, int>{12, 2}));
  EXPECT_EQ(paper(), workedExamplePaper);
}

// A printer on a FIFO that the test reads, and can stall: it fills the pipe
// with bytes the station never prints, so the station's next byte waits
// until the stall ends and the pipe is read again.
class StallingPrinter {
 public:
  explicit StallingPrinter(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    // Read and write: the FIFO has a reader from the start, and the test
    // can fill it.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    reader_ = std::thread([this] { read(); });
  }
  ~StallingPrinter() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  StallingPrinter(const StallingPrinter&) = delete;
  StallingPrinter& operator=(const StallingPrinter&) = delete;

  bool ready() const { return fd_ >= 0; }
  // From now on the station's next byte waits.
  void stall() {
    const std::lock_guard lock(mutex_);
    stalled_ = true;
    const char filler[512] = {};
    while (::write(fd_, filler, sizeof filler) > 0) {
    }
  }
  void resume() {
    const std::lock_guard lock(mutex_);
    stalled_ = false;
  }
  std::string paper() const {
    const std::lock_guard lock(mutex_);
    return paper_;
  }

 private:
  void read() {
    for (;;) {
      pollfd readable{.fd = fd_, .events = POLLIN, .revents = 0};
      ::poll(&readable, 1, 10);
      const std::lock_guard lock(mutex_);
      if (stop_) return;
      if (stalled_) continue;
      char chunk[4096];
      for (ssize_t got; (got = ::read(fd_, chunk, sizeof chunk)) > 0;) {
        for (ssize_t i = 0; i < got; ++i) {
          if (chunk[i] != '\0') paper_.push_back(chunk[i]);
        }
      }
    }
  }

  int fd_ = -1;
  mutable std::mutex mutex_;
  bool stalled_ = false;
  bool stop_ = false;
  std::string paper_;
  std::thread reader_;
};

// The operator takes the next point while the printer still takes the last
// point's line: that record comes while the station writes, and is dropped
// whole when the station closes its link; the next one is read whole. A
// record torn by the close would give a point of the second record's tail
// and the third record's head.
TEST_F(StationEndToEnd, RecordTakenWhileThePrinterStallsIsDroppedWhole) {
  StallingPrinter printer(dir_ / "paper");
  ASSERT_TRUE(printer.ready());
  Instrument instrument(dir_ / "com1", dir_ / "instrument.log", {"--baud", "300"});
  ASSERT_TRUE(instrument.running());
  start((dir_ / "com1").string(), (dir_ / "paper").string());
  enterCount("2");
  ASSERT_TRUE(station_->waitFor([&](const Screen&) { return printer.paper() == prompt + "\r\n 2 \r\n"; }));
  printer.stall();
  const std::optional<long long> callsBefore = xydist::testing::writeCalls(instrument.pid());
  ASSERT_TRUE(callsBefore.has_value()) << "the instrument's write calls can be counted";
  instrument.takePoint("0 0");
  // Sent as soon as the first record is read, at the pace, while the station
  // waits for the printer.
  instrument.give("now 3 4");
  instrument.takePoint("3 0");
  instrument.takePoint("0 4");
  // The station has read the first record and waits with its point line;
  // the second record is under way. The instrument writes a character a
  // call: the printer resumes once the first record's 13 and 6 of the
  // second's are sent. A resume later than half way through it still finds
  // it whole in the port, and the close drops it all the same; one before
  // its first character would let it through.
  ASSERT_TRUE(station_->waitFor([&](const Screen&) {
    const std::optional<long long> calls = xydist::testing::writeCalls(instrument.pid());
    return calls.has_value() && *calls >= *callsBefore + 13 + 6;
  })) << "the instrument sends the second record";
  printer.resume();
  ASSERT_TRUE(waitForLine(7, "DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?"));
  const Screen screen = station_->screen();
  const Screen expected = {prompt,
                           "? 2",
                           "x( 1 )= 0.000      y( 1 )= 0.000",
                           "x( 2 )= 3.000      y( 2 )= 0.000",
                           std::string(47, ' ') + "distance  :  3.0000",
                           "x( 3 )= 0.000      y( 3 )= 4.000",
                           std::string(47, ' ') + "distance  :  5.0000",
                           "DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?"};
  EXPECT_EQ(Screen(screen.begin(), screen.begin() + 8), expected);
  EXPECT_TRUE(station_->waitFor([&](const Screen&) {
    return printer.paper().ends_with("DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?\r\n");
  }));
  EXPECT_EQ(printer.paper(), prompt + "\r\n 2 \r\n" + "x( 1 )= 0.000      y( 1 )= 0.000\r\n" +
                                 "x( 2 )= 3.000      y( 2 )= 0.000\r\n" + std::string(46, ' ') +
                                 "distance :  3.0000\r\n" + "x( 3 )= 0.000      y( 3 )= 4.000\r\n" +
                                 std::string(46, ' ') + "distance :  5.0000\r\n" +
                                 "DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?\r\n");
}

// A terminal tab that got the number of the instrument's pseudo-terminal: a
// shell's session has the pty as its controlling terminal. The station
// holds the port (68 about once a second) and never touches that terminal.
TEST_F(StationEndToEnd, PseudoTerminalOfAShellsSessionIsHeldAndLeftAlone) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  termios before{};
  ASSERT_EQ(::tcgetattr(master, &before), 0);

  // setsid -c makes the terminal on its standard input the new session's.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR, 0);
  const char* argv[] = {"setsid", "-c", "sleep", "60", nullptr};
  pid_t shell = -1;
  const int spawned = ::posix_spawnp(&shell, "setsid", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  const auto hasTerminal = [&] {
    std::ifstream stat("/proc/" + std::to_string(shell) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 7 && fields >> field; ++i) {
      if (i == 7) return field != "0";
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!hasTerminal() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(hasTerminal()) << "the session has its terminal";

  start(slave, (dir_ / "paper").string());
  enterCount("1");
  EXPECT_TRUE(station_->waitFor([](const Screen& s) { return s.size() > 3 && s[3] == " 68            20"; }));
  EXPECT_TRUE(station_->waitFor([](const Screen& s) { return s.size() > 4 && s[4] == " 68            20"; }))
      << "again, about a second later";
  termios after{};
  ASSERT_EQ(::tcgetattr(master, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "its echo and canonical mode are as the shell had them";
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  pressBreak();
  ::kill(shell, SIGTERM);
  ::waitpid(shell, nullptr, 0);
  ::close(master);
}

}  // namespace
}  // namespace xydist
