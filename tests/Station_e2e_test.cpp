// The station as an operator uses it: the real program in a terminal
// emulator (tmux), its instrument the simulated one on a pseudo-terminal, its
// printer a file. What an operator's session shows and prints is a recorded
// session (tests/sessions/); here are the ends, the signals and the refused
// starts, which depend on timing or on the exit status.
#include <gtest/gtest.h>

#include <cstdio>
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

#include "tests/support/TmuxSession.h"

namespace xydist {
namespace {

namespace fs = std::filesystem;
using xydist::testing::TmuxSession;
using Screen = TmuxSession::Screen;

const std::string prompt = "PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)";
const std::string offer = "DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?";

// The simulated instrument, fed line by line.
class Instrument {
 public:
  Instrument(const fs::path& link, const fs::path& log) {
    const std::string command = "exec " + TmuxSession::quoted(XYDIST_INSTRUMENT_BINARY) + " --baud 9600 --link " +
                                TmuxSession::quoted(link.string()) + " >" + TmuxSession::quoted(log.string()) +
                                " 2>&1";
    pipe_ = popen(command.c_str(), "w");
    for (int i = 0; i < 500 && !fs::is_symlink(link); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Instrument() {
    if (pipe_ != nullptr) pclose(pipe_);
  }
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  bool running() const { return pipe_ != nullptr; }

  // The operator takes a point. The station opens its link again right after
  // the line it has just written; a short pause makes sure it has.
  void takePoint(const std::string& line) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::fputs((line + "\n").c_str(), pipe_);
    std::fflush(pipe_);
  }

 private:
  FILE* pipe_ = nullptr;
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
  void start(const std::string& com1, const std::string& lpt1, int rows = 25) {
    // The shell around it ignores the break key's SIGQUIT, as an
    // interactive shell does.
    const std::string command = "trap '' QUIT; cd " + TmuxSession::quoted(dir_.string()) +
                                " && TERM=tmux-256color XYDIST_COM1=" +
                                TmuxSession::quoted(com1) + " XYDIST_LPT1=" + TmuxSession::quoted(lpt1) + " " +
                                TmuxSession::quoted(XYDIST_BINARY) + "; echo $? >status.tmp; mv status.tmp status;" +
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
  station_->press("'C-\\'");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(exitStatus().has_value()) << "the wait for the record goes on";
  instrument.takePoint("1 2");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 0);
  const Screen screen = station_->screen();
  EXPECT_EQ(screen[2], "") << "nothing of the point line is shown";
  EXPECT_EQ(paper(), prompt + "\r\n 1 \r\n") << "nor printed";
}

TEST_F(StationEndToEnd, TerminationWhileARecordIsAwaitedEndsInOrder) {
  Instrument instrument(dir_ / "com1", dir_ / "instrument.log");
  start((dir_ / "com1").string(), (dir_ / "paper").string());
  enterCount("1");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  terminate();
  EXPECT_EQ(station_->cursor(), (std::pair<int, int>{2, 0})) << "the cursor stays where the output stopped";
}

TEST_F(StationEndToEnd, PrinterOutOfPaperEndsWithTheFatalReport) {
  start((dir_ / "no-instrument").string(), "/dev/full");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 0);
  const Screen screen = station_->screen();
  ASSERT_GE(screen.size(), 3U);
  EXPECT_EQ(screen[0], prompt);
  EXPECT_EQ(screen[1], "");
  EXPECT_EQ(screen[2].rfind("Error 27  at pgm-ctr: ", 0), 0U) << screen[2];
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

  start((dir_ / "com1").string(), (dir_ / "paper").string(), 20);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(exitStatus(), 2);
  EXPECT_EQ(station_->screen()[0], "xydist: the terminal is smaller than 40 columns by 25 lines");
  EXPECT_FALSE(fs::exists(dir_ / "paper"));
}

// ---------------------------------------------------------------------------
// Records that fail: a garbled record is reported and dropped, and the next
// record takes its place.

TEST_F(StationEndToEnd, GarbledRecordIsReportedAndTheNextRecordTakesItsPlace) {
  Instrument instrument(dir_ / "com1", dir_ / "instrument.log");
  ASSERT_TRUE(instrument.running());
  start((dir_ / "com1").string(), (dir_ / "paper").string());

  enterCount("1");
  instrument.takePoint("0 0");
  ASSERT_TRUE(waitForLine(2, "x( 1 )= 0.000      y( 1 )= 0.000"));
  // Line noise has made the x field a number beyond the single range.
  instrument.takePoint("raw P99E+99000000");
  const std::string trapLine = " 6 " + std::string(11, ' ') + " 20";
  ASSERT_TRUE(waitForLine(3, trapLine));
  instrument.takePoint("3 4");
  ASSERT_TRUE(waitForLine(6, offer));

  Screen expected = {prompt,
                     "? 1",
                     "x( 1 )= 0.000      y( 1 )= 0.000",
                     trapLine,
                     "x( 2 )= 3.000      y( 2 )= 4.000",
                     std::string(47, ' ') + "distance  :  5.0000",
                     offer};
  expected.resize(25);
  EXPECT_EQ(station_->screen(), expected);
  const std::string lines[] = {prompt,
                               " 1 ",
                               "x( 1 )= 0.000      y( 1 )= 0.000",
                               trapLine + " ",
                               "x( 2 )= 3.000      y( 2 )= 4.000",
                               std::string(46, ' ') + "distance :  5.0000",
                               offer};
  std::string printed;
  for (const std::string& line : lines) printed += line + "\r\n";
  EXPECT_EQ(paper(), printed);
  pressBreak();
}

}  // namespace
}  // namespace xydist
