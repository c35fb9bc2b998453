// The terminal display inside a real terminal emulator (tmux): the pane must
// show what the in-memory display shows after the same operations.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/TerminalDisplay.h"
#include "platform/memory/MemoryDisplay.h"
#include "tests/DisplayScript.h"

namespace xydist {
namespace {

namespace fs = std::filesystem;
using platform::DisplayPosition;
using platform::MemoryDisplay;
using platform::TerminalDisplay;

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command and gives its standard output.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int rc = ::pclose(p);
  if (status != nullptr) *status = rc;
  return out;
}

std::string rstrip(std::string s) {
  s.erase(s.find_last_not_of(" \n") + 1);
  return s;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(rstrip(line));
  return lines;
}

// What the terminal should show for one line of the in-memory display.
std::string asShown(const MemoryDisplay& d, int line) {
  std::string shown;
  for (int col = 0; col < d.width(); ++col) shown += TerminalDisplay::glyph(d.cell(line, col).code, true);
  return rstrip(shown);
}

std::vector<std::string> asShown(const MemoryDisplay& d) {
  std::vector<std::string> lines;
  for (int n = 1; n <= MemoryDisplay::lineCount; ++n) lines.push_back(asShown(d, n));
  return lines;
}

void expectSameLines(const std::vector<std::string>& shown, const std::vector<std::string>& expected) {
  ASSERT_GE(shown.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(shown[i], expected[i]) << "line " << i + 1;
}

class TmuxPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    std::string pattern = (fs::temp_directory_path() / "xydist-tmux-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The server's socket lives in the test's folder and goes with it.
    socket_ = (dir_ / "tmux.socket").string();
  }
  void TearDown() override {
    if (!socket_.empty()) run(tmux("kill-server") + " 2>/dev/null");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string tmux(const std::string& args) const {
    return "LANG=C.UTF-8 tmux -u -f /dev/null -S " + quoted(socket_) + " " + args;
  }

  // Starts the pane: the shell prints prefill, then the probe runs script.
  // Afterwards shell runs in the pane (its output goes to after.txt).
  void start(int rows, const std::string& prefill, const std::string& script, const std::string& after = "") {
    // The shell's own messages (such as a crash's) would land in the picture.
    const std::string inner = "exec 2>/dev/null; printf " + quoted(prefill) + "; " + quoted(XYDIST_DISPLAY_PROBE) + " " + script + " " +
                              quoted((dir_ / "done").string()) + "; " + after + " sleep 600";
    int status = 0;
    run(tmux("new-session -d -x 80 -y " + std::to_string(rows) + " -s probe " + quoted("sh -c " + quoted(inner))),
        &status);
    ASSERT_EQ(status, 0) << "tmux did not start";
  }

  // Waits (generously) until path exists.
  bool waitFor(const fs::path& path) {
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(path);
  }

  std::vector<std::string> pane() { return splitLines(run(tmux("capture-pane -p -t probe"))); }
  // Cursor column and row from 0, whether it is visible, the scrolling region.
  std::string paneState() {
    return rstrip(run(tmux("display-message -p -t probe "
                           "'#{cursor_x} #{cursor_y} #{cursor_flag} #{scroll_region_upper} #{scroll_region_lower}'")));
  }

  // The terminal may still be drawing what the probe sent: look again until
  // the pane starts with expected, or give up after a generous while.
  std::vector<std::string> paneOnceLike(const std::vector<std::string>& expected) {
    std::vector<std::string> shown;
    for (int i = 0; i < 500; ++i) {
      shown = pane();
      if (shown.size() >= expected.size() && std::equal(expected.begin(), expected.end(), shown.begin())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return shown;
  }
  std::string stateOnceLike(const std::string& expected) {
    std::string state;
    for (int i = 0; i < 500 && (state = paneState()) != expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return state;
  }
  DisplayPosition probeStart() {
    std::ifstream in(dir_ / "done");
    DisplayPosition p{0, 0};
    in >> p.line >> p.column;
    return p;
  }

  fs::path dir_;
  std::string socket_;
};

void prefillMemory(MemoryDisplay& d, int lines) {
  for (int n = 1; n <= std::min(lines, 25); ++n) testing::writeAt(d, n, 0, "pre " + std::to_string(n));
}

std::string prefillText(int lines) {
  std::string text;
  for (int n = 1; n <= lines; ++n) text += "pre " + std::to_string(n) + "\r\n";
  return text;
}

TEST_F(TmuxPane, CellsAndScrollingMatchTheMemoryDisplay) {
  start(25, prefillText(3) + "abc", "cells");
  ASSERT_TRUE(waitFor(dir_ / "done"));
  EXPECT_EQ(probeStart(), (DisplayPosition{5, 0})) << "behind the text, on a fresh line";

  MemoryDisplay memory(80, {5, 0});
  prefillMemory(memory, 3);
  testing::writeAt(memory, 4, 0, "abc");
  testing::cellsAndScrolling(memory);

  expectSameLines(paneOnceLike(asShown(memory)), asShown(memory));
  // The cursor at the output position and visible, the whole pane scrolls again.
  EXPECT_EQ(stateOnceLike("7 19 1 0 24"), "7 19 1 0 24");
}

TEST_F(TmuxPane, ChangedCellsErasesAndEdgesMatchTheMemoryDisplay) {
  start(25, prefillText(3) + "abc", "changes");
  ASSERT_TRUE(waitFor(dir_ / "done"));
  MemoryDisplay memory(80, {5, 0});
  prefillMemory(memory, 3);
  testing::writeAt(memory, 4, 0, "abc");
  testing::changes(memory);
  expectSameLines(paneOnceLike(asShown(memory)), asShown(memory));
  // The cursor behind the erased key, visible; the whole pane scrolls again.
  EXPECT_EQ(stateOnceLike("3 19 1 0 24"), "3 19 1 0 24");
}

TEST_F(TmuxPane, ClearBlanksTheTop25Rows) {
  start(25, prefillText(10), "clear");
  ASSERT_TRUE(waitFor(dir_ / "done"));
  MemoryDisplay memory(80, {11, 0});
  prefillMemory(memory, 10);
  testing::clearing(memory);
  expectSameLines(paneOnceLike(asShown(memory)), asShown(memory));
  EXPECT_EQ(stateOnceLike("0 1 1 0 24"), "0 1 1 0 24");
}

TEST_F(TmuxPane, StartBelowRow25StartsOnLine25AndLeavesTheRowsBelow) {
  start(30, prefillText(28), "line25");
  ASSERT_TRUE(waitFor(dir_ / "done"));
  EXPECT_EQ(probeStart(), (DisplayPosition{25, 0}));
  MemoryDisplay memory(80, {25, 0});
  prefillMemory(memory, 25);
  testing::fromLine25(memory);
  std::vector<std::string> expected = asShown(memory);
  for (const char* below : {"pre 26", "pre 27", "pre 28"}) expected.push_back(below);
  expectSameLines(paneOnceLike(expected), expected);
  EXPECT_EQ(stateOnceLike("0 23 1 0 29"), "0 23 1 0 29");
}

TEST_F(TmuxPane, CrashGivesBackModesRegionAndCursor) {
  const fs::path modes = dir_ / "modes";
  start(25, "", "crash",
        "stty -a > " + quoted((modes.string() + ".part")) + "; mv " + quoted(modes.string() + ".part") + " " +
            quoted(modes.string()) + ";");
  ASSERT_TRUE(waitFor(modes));
  std::ifstream in(modes);
  const std::string stty((std::istreambuf_iterator<char>(in)), {});
  std::istringstream words(stty);
  std::set<std::string> flags{std::istream_iterator<std::string>(words), {}};
  for (const char* flag : {"icanon", "echo", "isig", "ixon", "icrnl"}) EXPECT_EQ(flags.count(flag), 1U) << flag;
  // Cursor visible, the whole pane scrolls; the picture stays.
  EXPECT_EQ(stateOnceLike("14 0 1 0 24"), "14 0 1 0 24");
  EXPECT_EQ(paneOnceLike({"about to crash"}).at(0), "about to crash");
}

}  // namespace
}  // namespace xydist
