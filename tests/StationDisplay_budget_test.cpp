// What the whole station sends to its terminal: the real series driver and
// services on the terminal display over a pseudo-terminal, the other devices
// in memory. Counts write calls and bytes against the cells the screen
// shows over the run.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/TerminalDisplay.h"
#include "platform/linux/TerminalModes.h"
#include "platform/memory/MemoryDisplay.h"
#include "platform/memory/MemoryKeyboard.h"
#include "platform/memory/MemoryPrinter.h"
#include "platform/memory/MemorySerialPort.h"
#include "series/SeriesDriver.h"
#include "services/ScreenChannel.h"
#include "services/StationServices.h"
#include "tests/support/FakePeers.h"

namespace xydist {
namespace {

using namespace std::chrono_literals;
using platform::Display;
using platform::DisplayPosition;
using platform::MemoryDisplay;
using platform::TerminalDisplay;
using platform::TerminalModes;

// Every operation goes to the terminal and to a display in memory; the
// cells are counted as the lines leave the screen (scrolled off, cleared) or
// stand on it at the end, each up to its last non-blank character.
class CountingDisplay final : public Display {
 public:
  explicit CountingDisplay(TerminalDisplay& terminal) : terminal_(terminal), memory_(terminal.width(), terminal.startPosition()) {}

  int width() const override { return terminal_.width(); }
  DisplayPosition startPosition() const override { return terminal_.startPosition(); }
  void putCell(int line, int column, std::uint8_t code, std::uint8_t attribute) override {
    terminal_.putCell(line, column, code, attribute);
    memory_.putCell(line, column, code, attribute);
  }
  void scrollUp(std::uint8_t attribute) override {
    cells_ += memory_.line(1).size();
    terminal_.scrollUp(attribute);
    memory_.scrollUp(attribute);
  }
  void clear(std::uint8_t attribute) override {
    cells_ += shownCells();
    terminal_.clear(attribute);
    memory_.clear(attribute);
  }
  void placeCursor(DisplayPosition position) override {
    terminal_.placeCursor(position);
    memory_.placeCursor(position);
  }
  void hideCursor() override { terminal_.hideCursor(); }
  void showCursor() override { terminal_.showCursor(); }
  void beep() override { terminal_.beep(); }
  bool flush() override { return terminal_.flush(); }

  std::size_t cells() const { return cells_ + shownCells(); }

 private:
  std::size_t shownCells() const {
    std::size_t n = 0;
    for (const std::string& line : memory_.lines()) n += line.size();
    return n;
  }

  TerminalDisplay& terminal_;
  MemoryDisplay memory_;
  std::size_t cells_ = 0;
};

struct SeriesCase {
  const char* name;
  const char* term;
  int distances;
  std::size_t maxWrites;     // 0: not bounded
  double maxBytesPerCell;
};

void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }

// A pseudo-terminal of 80 by 25 in the station's modes; its other side
// takes everything sent and answers nothing.
class TerminalPty : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    modes_ = std::make_unique<TerminalModes>(slave_);
    // The terminal's side: answers nothing, takes everything sent.
    reader_ = std::thread([this] {
      while (!stop_) {
        pollfd in{master_, POLLIN, 0};
        if (::poll(&in, 1, 50) <= 0) continue;
        char buffer[4096];
        if (::read(master_, buffer, sizeof buffer) <= 0) break;
      }
    });
  }
  void TearDown() override {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    modes_.reset();
    ::close(slave_);
    ::close(master_);
  }

  int master_ = -1;
  int slave_ = -1;
  std::unique_ptr<TerminalModes> modes_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
};

class StationOnTerminal : public TerminalPty, public ::testing::WithParamInterface<SeriesCase> {};

// The count line's echo through the screen channel: a typed key is one
// byte in one write, its erase three bytes in one write.
TEST_F(TerminalPty, ATypedKeyIsOneByteInOneWrite) {
  for (const char* term : {"xterm", "tmux-256color", "vt100"}) {
    TerminalDisplay terminal(slave_, slave_, TerminalDisplay::Options{term, true, 1ms});
    testing::FakePeers peers;
    ScreenChannel screen(terminal, peers);
    screen.putText("? ");
    screen.showCursor();
    TerminalDisplay::Output before = terminal.output();
    screen.putCharacter('5');
    EXPECT_EQ(terminal.output().writes - before.writes, 1U) << term;
    EXPECT_EQ(terminal.output().bytes - before.bytes, 1U) << term;
    before = terminal.output();
    screen.putText("\x1d \x1d");
    EXPECT_EQ(terminal.output().writes - before.writes, 1U) << term;
    EXPECT_EQ(terminal.output().bytes - before.bytes, 3U) << term << ": back, blank, back";
  }
}

// A record: a character the station ignores, then x and y in thousandths.
std::string record(int x, int y) {
  char text[16];
  std::snprintf(text, sizeof text, "A%06d%06d", x, y);
  return text;
}

TEST_P(StationOnTerminal, StaysWithinItsWriteAndByteBudget) {
  const SeriesCase& c = GetParam();
  TerminalDisplay terminal(slave_, slave_, TerminalDisplay::Options{c.term, true, 1ms});
  CountingDisplay display(terminal);
  platform::BreakRequest breakRequest;
  platform::MemoryPrinter printer;
  platform::MemoryKeyboard keyboard(breakRequest);
  platform::MemorySerialPort com1;
  platform::MemorySerialPort com2;
  StationServices services({display, printer, keyboard, com1, com2}, breakRequest);
  keyboard.type(std::to_string(c.distances) + "\r");
  keyboard.type("y");
  // The worked example's three points, then more in the same pattern.
  const int xs[] = {0, 3, 3};
  const int ys[] = {0, 4, 0};
  for (int k = 0; k <= c.distances; ++k) {
    const std::string r = k < 3 ? record(xs[k] * 1000, ys[k] * 1000) : record(k % 7 * 1000, k % 5 * 1000);
    com1.onWait([&com1, r] { com1.arrive(r); });
  }
  keyboard.onDry = [&breakRequest] { breakRequest.request(); };

  const TerminalDisplay::Output before = terminal.output();
  SeriesDriver(services).run();
  const TerminalDisplay::Output after = terminal.output();

  const std::size_t writes = after.writes - before.writes;
  const std::size_t bytes = after.bytes - before.bytes;
  const double perCell = static_cast<double>(bytes) / static_cast<double>(display.cells());
  std::printf("%s: %zu writes, %zu bytes, %zu cells, %.3f bytes a cell\n", c.name, writes, bytes, display.cells(),
              perCell);
  RecordProperty("writes", static_cast<int>(writes));
  RecordProperty("bytes", static_cast<int>(bytes));
  RecordProperty("cells", static_cast<int>(display.cells()));
  if (c.maxWrites > 0) {
    EXPECT_LE(writes, c.maxWrites);
  }
  EXPECT_LE(perCell, c.maxBytesPerCell);
}

// The worked example's rows are unknown at start (the screen is not
// cleared), so a blank run needs an erase or a repeat (ech, rep, or el1 for
// the distance line's leading blanks) to cost less than its cells.
//
// One write a screen line (and one a typed key): a hundred points show 100
// point lines, 99 distance and 99 deviation lines, and the few of the
// dialogue that the worked example shows too (a write an item would be
// several times as many).
INSTANTIATE_TEST_SUITE_P(
    Series, StationOnTerminal,
    ::testing::Values(SeriesCase{"workedExample_xterm", "xterm-256color", 2, 18, 1.0},
                      SeriesCase{"workedExample_vt220", "vt220", 2, 18, 1.0},
                      SeriesCase{"workedExample_tmux", "tmux-256color", 2, 18, 1.0},
                      SeriesCase{"hundredPoints_xterm", "xterm-256color", 99, 312, 0.8},
                      SeriesCase{"hundredPoints_tmux", "tmux-256color", 99, 312, 0.8},
                      SeriesCase{"hundredPoints_vt100", "vt100", 99, 312, 0.8}),
    [](const auto& test) { return std::string(test.param.name); });

struct RepaintCase {
  const char* name;
  const char* term;
  unsigned short columns;
};

void PrintTo(const RepaintCase& c, std::ostream* os) { *os << c.name; }

class RepaintOnTerminal : public TerminalPty, public ::testing::WithParamInterface<RepaintCase> {};

// A full screen of a series, then the window grows: the repaint of the 25
// lines is one write of about a byte a cell, plus a short motion a row and
// the scrolling region.
TEST_P(RepaintOnTerminal, IsOneWriteOfAboutAByteACell) {
  const RepaintCase& c = GetParam();
  winsize size{};
  size.ws_row = 25;
  size.ws_col = c.columns;
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
  TerminalDisplay terminal(slave_, slave_, TerminalDisplay::Options{c.term, true, 1ms});
  platform::BreakRequest breakRequest;
  platform::MemoryPrinter printer;
  platform::MemoryKeyboard keyboard(breakRequest);
  platform::MemorySerialPort com1;
  platform::MemorySerialPort com2;
  StationServices services({terminal, printer, keyboard, com1, com2}, breakRequest);
  keyboard.type("30\r");
  for (int k = 0; k <= 30; ++k) {
    const std::string r = record(k % 7 * 1000, k % 5 * 1000);
    com1.onWait([&com1, r] { com1.arrive(r); });
  }
  keyboard.onDry = [&breakRequest] { breakRequest.request(); };
  SeriesDriver(services).run();

  size.ws_row = 40;
  size.ws_col = 100;
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
  const TerminalDisplay::Output before = terminal.output();
  terminal.resized();
  const TerminalDisplay::Output after = terminal.output();
  const std::size_t bytes = after.bytes - before.bytes;
  std::printf("%s: repaint of %d columns, %zu writes, %zu bytes\n", c.name, terminal.width(),
              after.writes - before.writes, bytes);
  RecordProperty("bytes", static_cast<int>(bytes));
  EXPECT_EQ(after.writes - before.writes, 1U);
  const auto cells = static_cast<std::size_t>(25 * terminal.width());
  EXPECT_GE(bytes, cells) << "every cell written, blanks included";
  EXPECT_LE(bytes, cells + 25 * 8 + 32);
}

INSTANTIATE_TEST_SUITE_P(Repaints, RepaintOnTerminal,
                         ::testing::Values(RepaintCase{"xterm_80", "xterm-256color", 80},
                                           RepaintCase{"tmux_80", "tmux-256color", 80},
                                           RepaintCase{"vt100_80", "vt100", 80},
                                           RepaintCase{"tmux_40", "tmux-256color", 60}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace xydist
