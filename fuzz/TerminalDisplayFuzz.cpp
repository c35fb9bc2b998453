// The terminal display driven by any sequence of screen operations on a
// pseudo-terminal whose size changes between them: cells anywhere (also
// outside the display), scrolls, clears, cursor moves and visibility, the
// bell, flushes, resizes to any size from 1 by 1 up, stops and continues.
// Nothing may crash or read outside its tables (the sanitizers tell), and
// nothing may reach the terminal while the display is away (smaller than
// the display, or given back) unless the operation is the one that brings
// it back.
//
// Input: the terminal type, the start's columns and the start position,
// then operations of two bytes each (what, and its argument), a cell and a
// resize three.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/linux/TerminalDisplay.h"

namespace {

using xydist::platform::DisplayPosition;
using xydist::platform::TerminalDisplay;

void require(bool condition) {
  if (!condition) std::abort();
}

// One pseudo-terminal for the whole run, its other side read by a thread of
// its own, so that no write of the display ever waits for the harness.
class Terminal {
 public:
  Terminal() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    require(::openpty(&master_, &slave_, nullptr, nullptr, &size) == 0);
    // Keys reach the display at once (its position report), output keeps
    // the line discipline's CR LF, as in the station's modes.
    termios modes{};
    require(::tcgetattr(slave_, &modes) == 0);
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    require(::tcsetattr(slave_, TCSANOW, &modes) == 0);
    std::thread([fd = master_] {
      char buffer[65536];
      for (;;) {
        if (::read(fd, buffer, sizeof buffer) < 0) {
          pollfd in{fd, POLLIN, 0};
          ::poll(&in, 1, -1);
        }
      }
    }).detach();
  }

  void resize(int columns, int rows) const {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    require(::ioctl(master_, TIOCSWINSZ, &size) == 0);
  }
  // What the terminal answers to the position request, waiting for the
  // display before it asks.
  void answer(const std::string& report) const {
    ::tcflush(slave_, TCIFLUSH);
    require(::write(master_, report.data(), report.size()) == static_cast<ssize_t>(report.size()));
  }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

constexpr std::array terminalTypes = {"xterm", "xterm-256color", "tmux-256color", "screen", "vt100", "vt220", "linux",
                                      "rxvt"};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Terminal terminal;
  if (size < 4) return 0;
  Input in(data, size);
  const char* term = terminalTypes[in.next() % terminalTypes.size()];
  const int startColumns = 40 + in.next() % 81;  // 40 to 120: a start that is not refused
  const int startRow = 1 + in.next() % 30;
  const int startColumn = 1 + in.next() % 90;
  terminal.resize(startColumns, 25);
  terminal.answer("\x1b[" + std::to_string(startRow) + ";" + std::to_string(startColumn) + "R");

  TerminalDisplay display(terminal.slave(), terminal.slave(),
                          TerminalDisplay::Options{term, (startRow & 1) != 0, std::chrono::milliseconds(20)});
  const int width = display.width();
  require(width == 80 || width == 40);
  while (!in.empty()) {
    const std::uint8_t what = in.next();
    const std::uint8_t argument = in.next();
    const bool wasShowing = display.showing();
    const TerminalDisplay::Output before = display.output();
    bool bringsBack = false;
    switch (what % 12) {
      case 0:
      case 1:
      case 2: {
        // Lines 0 to 26 and columns from -2 up to past the width: the
        // display takes what lies on it and ignores the rest.
        const int line = argument % 27;
        const int column = static_cast<int>(in.next() % (width + 4)) - 2;
        display.putCell(line, column, static_cast<std::uint8_t>(what ^ argument), 7);
        break;
      }
      case 3:
        display.scrollUp(7);
        break;
      case 4:
        if (argument % 8 == 0) display.clear(7);
        break;
      case 5:
        display.placeCursor(DisplayPosition{1 + argument % 25, argument % width});
        break;
      case 6:
        if (argument & 1) {
          display.showCursor();
        } else {
          display.hideCursor();
        }
        break;
      case 7:
        if (argument % 16 == 0) display.beep();
        break;
      case 8:
      case 9:
        display.flush();
        bringsBack = true;  // a repaint due from an operation before
        break;
      case 10: {
        // Any size from 1 by 1 to 160 by 60.
        terminal.resize(1 + argument % 160, 1 + in.next() % 60);
        display.resized();
        bringsBack = true;
        break;
      }
      case 11:
        if (argument & 1) {
          display.giveBack((argument & 2) != 0);
        } else {
          display.takeBack();
        }
        bringsBack = true;
        break;
    }
    if (!wasShowing && !bringsBack) require(display.output().bytes == before.bytes);
  }
  return 0;
}
