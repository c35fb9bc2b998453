// The terminal display in several terminal emulators: tmux, GNU screen (run
// in a tmux pane, which shows screen's own picture) and pyte, a plain
// VT100/VT220 emulator. After the same operations each must show what the
// in-memory display shows. An emulator that is not installed is skipped.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/TerminalDisplay.h"
#include "platform/memory/MemoryDisplay.h"
#include "tests/DisplayScript.h"
#include "tests/support/TmuxSession.h"

namespace xydist {
namespace {

namespace fs = std::filesystem;
using platform::DisplayPosition;
using platform::MemoryDisplay;
using platform::TerminalDisplay;
using testing::runCommand;
using testing::TmuxSession;
using Lines = std::vector<std::string>;

// Selects how run() obtains a picture: tmux and gnuScreen are both started in a detached tmux
// session and read back with capture-pane, while pyte is driven by a Python runner whose output is
// the picture. installed() and TearDown() branch on the same value.
enum class Emulator { tmux, gnuScreen, pyte };

// One test instance: the emulator to start, the terminal type and size it gets, and the script
// that is run both by the probe and on the in-memory display.
struct EmulatorCase {
  const char* name;
  Emulator emulator;
  // Becomes TERM for the probe, independently of the emulator, so tmux can be tested under an
  // xterm entry as well as its own.
  const char* term;
  // Width of the emulator, not of the display: with 60 columns the tests still expect a 40-column
  // picture.
  int columns;
  const char* script;
};

// googletest finds this by argument-dependent lookup when it prints a parameter; it has to stay in
// the namespace of EmulatorCase.
void PrintTo(const EmulatorCase& c, std::ostream* os) { *os << c.name; }

std::string rstrip(std::string s) {
  // For an empty or all-blank string find_last_not_of gives npos, and npos + 1 wraps to 0, so the
  // whole string is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Empty lines are kept as empty strings, so index i stays screen line i + 1. A final line end adds
// no extra line.
Lines splitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(rstrip(line));
  return lines;
}

// What the terminal should show for the in-memory display.
Lines asShown(const MemoryDisplay& d) {
  // Lines count from 1 and columns from 0. Trailing blanks are cut just as splitLines() cuts them,
  // because a captured picture need not tell written blanks from untouched cells.
  Lines lines;
  for (int n = 1; n <= MemoryDisplay::lineCount; ++n) {
    std::string shown;
    for (int col = 0; col < d.width(); ++col) shown += TerminalDisplay::glyph(d.cell(n, col).code, true);
    lines.push_back(rstrip(shown));
  }
  return lines;
}

const char* const pyteRunner = XYDIST_PYTE_TERMINAL;
const char* const python = "/usr/bin/python3";

// GNU screen also needs tmux, since it is shown in a tmux pane. For pyte the module is imported by
// the same interpreter that run() uses later, so a module installed for another Python does not
// count.
bool installed(Emulator e) {
  int status = 0;
  switch (e) {
    case Emulator::tmux:
      return TmuxSession::available();
    case Emulator::gnuScreen:
      runCommand("command -v screen >/dev/null 2>&1", &status);
      return status == 0 && TmuxSession::available();
    case Emulator::pyte:
      runCommand(std::string(python) + " -c 'import pyte' >/dev/null 2>&1", &status);
      return status == 0;
  }
  return false;
}

// Owns one temporary folder per test, holding the sockets, the screen configuration and the
// probe's done file. SetUp() creates it, run() fills it and TearDown() ends the servers before
// deleting it.
class OtherEmulator : public ::testing::TestWithParam<EmulatorCase> {
 protected:
  void SetUp() override {
    // Skipping here leaves dir_ and socket_ empty; TearDown() still runs and relies on that to do
    // nothing.
    if (!installed(GetParam().emulator)) GTEST_SKIP() << GetParam().name << ": the emulator is not installed";
    std::string pattern = (fs::temp_directory_path() / "xydist-emulator-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the writable buffer of
    // pattern; dir_ is taken from it only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The tmux server's socket and GNU screen's folder of sessions live in
    // the test's folder and go with it.
    socket_ = (dir_ / "tmux.socket").string();
    screenDir_ = dir_ / "screen";
    fs::create_directory(screenDir_);
    // GNU screen refuses a session folder that is open to other users, so the mode is set to 0700
    // whatever the umask.
    fs::permissions(screenDir_, fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    if (!socket_.empty() && GetParam().emulator != Emulator::pyte) {
      // GNU screen's session process can outlive the pane it was started in, so it is told to quit
      // by itself, and while its socket folder still exists. In plain tmux cases there is no such
      // session and the message is discarded.
      runCommand(screen() + " -S probe -X quit >/dev/null 2>&1");
      runCommand(tmux("kill-server") + " 2>/dev/null");
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The private socket gives each test its own server, apart from one the user is running, and -f
  // /dev/null keeps the user's settings out. Every tmux call must go through here to reach that
  // same server.
  std::string tmux(const std::string& args) const {
    return "LANG=C.UTF-8 tmux -u -f /dev/null -S " + TmuxSession::quoted(socket_) + " " + args;
  }

  // SCREENDIR must be the same when the session is started and when it is told to quit, or the
  // second call would not find it.
  std::string screen() const { return "SCREENDIR=" + TmuxSession::quoted(screenDir_.string()) + " screen"; }

  // The shell prints prefill, then the probe runs the script.
  std::string probeCommand(const std::string& prefill) const {
    const EmulatorCase& c = GetParam();
    // Error output is discarded so that no message lands in the picture. The prefill is printf's
    // format string: a percent sign in it must be doubled, and backslash escapes would be
    // interpreted.
    return "exec 2>/dev/null; printf " + TmuxSession::quoted(prefill) + "; TERM=" + c.term + " exec " +
           TmuxSession::quoted(XYDIST_DISPLAY_PROBE) + " " + c.script + " " + TmuxSession::quoted(done().string());
  }
  // Its appearance is what waitForDone() waits for, and its first two numbers are the start
  // position read by probeStart().
  fs::path done() const { return dir_ / "done"; }

  bool waitForDone() const {
    // Waits at most about 20 seconds (1000 pauses of 20 ms). The check after the loop also accepts
    // a file that appeared during the last pause.
    for (int i = 0; i < 1000 && !fs::exists(done()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(done());
  }

  DisplayPosition probeStart() const {
    std::ifstream in(done());
    DisplayPosition p{0, 0};
    in >> p.line >> p.column;
    return p;
  }

  // Runs the probe in the emulator; gives its picture once it looks like
  // expected, or after a generous while.
  Lines run(const std::string& prefill, const Lines& expected) {
    // The command is nested in several shells, so each layer quotes the whole text of the layer
    // inside it.
    const EmulatorCase& c = GetParam();
    const std::string size = std::to_string(c.columns);
    if (c.emulator == Emulator::pyte) {
      const std::string out = runCommand(std::string(python) + " " + TmuxSession::quoted(pyteRunner) + " " + size +
                                         " 25 " + c.term + " " + TmuxSession::quoted(done().string()) + " sh -c " +
                                         TmuxSession::quoted(probeCommand(prefill)));
      Lines lines = splitLines(out);
      // The runner's output may end with a line starting with "cursor ", which is not part of the
      // picture.
      if (!lines.empty() && lines.back().rfind("cursor ", 0) == 0) lines.pop_back();
      return lines;
    }
    std::string command = "sh -c " + TmuxSession::quoted(probeCommand(prefill) + "; exec sleep 600");
    if (c.emulator == Emulator::gnuScreen) {
      const fs::path rc = dir_ / "screenrc";
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before GNU screen reads it. The settings keep the start message and status line off the
      // picture.
      std::ofstream(rc) << "startup_message off\ndefutf8 on\nhardstatus off\n";
      command = screen() + " -U -S probe -c " + TmuxSession::quoted(rc.string()) + " " +
                command;
    }
    int status = 0;
    runCommand(tmux("new-session -d -x " + size + " -y 25 -s probe " + TmuxSession::quoted(command)), &status);
    // The empty result stops the tests at their assertions on the done file or the size, before a
    // line is indexed.
    if (status != 0 || !waitForDone()) return {};
    Lines shown;
    // The done file can exist before the emulator has drawn all output, so the picture is captured
    // again for about 5 seconds (250 pauses of 20 ms). If it never matches, the last one is
    // returned and the test names the differing lines.
    for (int i = 0; i < 250; ++i) {
      shown = splitLines(runCommand(tmux("capture-pane -p -t probe")));
      // The size is checked first because std::equal reads as many lines from shown as expected
      // has.
      if (shown.size() >= expected.size() && std::equal(expected.begin(), expected.end(), shown.begin())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return shown;
  }

  // Empty until the folder has been created, which tells TearDown() whether there is anything to
  // remove.
  fs::path dir_;
  fs::path screenDir_;
  std::string socket_;
};

TEST_P(OtherEmulator, ShowsWhatTheMemoryDisplayShows) {
  const EmulatorCase& c = GetParam();
  const std::string prefill = "pre 1\r\npre 2\r\npre 3\r\nabc";
  MemoryDisplay memory(c.columns >= 80 ? 80 : 40, {5, 0});
  for (int n = 1; n <= 3; ++n) testing::writeAt(memory, n, 0, "pre " + std::to_string(n));
  testing::writeAt(memory, 4, 0, "abc");
  ASSERT_TRUE(testing::runScript(c.script, memory));
  const Lines expected = asShown(memory);

  const Lines shown = run(prefill, expected);
  ASSERT_TRUE(fs::exists(done())) << "the probe did not finish";
  EXPECT_EQ(probeStart(), (DisplayPosition{5, 0})) << "behind the text, on a fresh line";
  ASSERT_GE(shown.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(shown[i], expected[i]) << "line " << i + 1;
}

// The parameter's name becomes part of the test name, so names must be unique within the suite and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pictures, OtherEmulator,
    ::testing::Values(EmulatorCase{"tmux_changes", Emulator::tmux, "tmux-256color", 80, "changes"},
                      EmulatorCase{"tmux_xterm_changes", Emulator::tmux, "xterm-256color", 80, "changes"},
                      EmulatorCase{"tmux_xterm_cells", Emulator::tmux, "xterm-256color", 80, "cells"},
                      EmulatorCase{"tmux_width40_changes", Emulator::tmux, "tmux-256color", 60, "changes"},
                      EmulatorCase{"tmux_width40_exact", Emulator::tmux, "xterm-256color", 40, "changes"},
                      EmulatorCase{"tmux_repaint", Emulator::tmux, "tmux-256color", 80, "repaint"},
                      EmulatorCase{"screen_cells", Emulator::gnuScreen, "screen", 80, "cells"},
                      EmulatorCase{"screen_repaint", Emulator::gnuScreen, "screen", 80, "repaint"},
                      EmulatorCase{"screen_changes", Emulator::gnuScreen, "screen", 80, "changes"},
                      EmulatorCase{"screen_clear", Emulator::gnuScreen, "screen", 80, "clear"},
                      EmulatorCase{"screen_width40_changes", Emulator::gnuScreen, "screen", 60, "changes"},
                      EmulatorCase{"vt100_cells", Emulator::pyte, "vt100", 80, "cells"},
                      EmulatorCase{"vt100_changes", Emulator::pyte, "vt100", 80, "changes"},
                      EmulatorCase{"vt100_clear", Emulator::pyte, "vt100", 80, "clear"},
                      EmulatorCase{"vt100_repaint", Emulator::pyte, "vt100", 80, "repaint"},
                      EmulatorCase{"vt100_width40_changes", Emulator::pyte, "vt100", 60, "changes"},
                      EmulatorCase{"vt220_cells", Emulator::pyte, "vt220", 80, "cells"},
                      EmulatorCase{"vt220_changes", Emulator::pyte, "vt220", 80, "changes"},
                      EmulatorCase{"vt220_clear", Emulator::pyte, "vt220", 80, "clear"},
                      EmulatorCase{"vt220_repaint", Emulator::pyte, "vt220", 80, "repaint"},
                      EmulatorCase{"vt220_width40_changes", Emulator::pyte, "vt220", 60, "changes"}),
    [](const auto& test) { return std::string(test.param.name); });

// A program before left the line-drawing set in G1, shifted out (what `cat`
// of a binary file leaves: `printf '\e)0\016'`): the display's start mends
// it, so its text shows as text, not as line-drawing glyphs, on an entry
// whose own sequences never shift in (xterm's, the VT220's) as on one whose
// do (the console's). pyte honours character sets and shifts only outside
// its UTF-8 mode, which `ESC % @` leaves; the script is plain ASCII.
class ShiftedOutEmulator : public OtherEmulator {};

TEST_P(ShiftedOutEmulator, ShowsTextAfterALineDrawingSetLeftShiftedOut) {
  const EmulatorCase& c = GetParam();
  MemoryDisplay memory(c.columns >= 80 ? 80 : 40, {1, 0});
  ASSERT_TRUE(testing::runScript(c.script, memory));
  const Lines expected = asShown(memory);
  const Lines shown = run("\x1b%%@\x1b)0\x0e", expected);  // printf takes %% as %
  ASSERT_TRUE(fs::exists(done())) << "the probe did not finish";
  ASSERT_GE(shown.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(shown[i], expected[i]) << "line " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(
    LeftShiftedOut, ShiftedOutEmulator,
    ::testing::Values(EmulatorCase{"xterm", Emulator::pyte, "xterm-256color", 80, "plain"},
                      EmulatorCase{"vt220", Emulator::pyte, "vt220", 80, "plain"},
                      EmulatorCase{"linux", Emulator::pyte, "linux", 80, "plain"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace xydist
