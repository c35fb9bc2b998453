#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Display.h"
#include "platform/linux/CursorMoves.h"
#include "platform/linux/WatchedDisplay.h"

namespace xydist::platform {

class Terminfo;

// The display on a terminal: its top 25 rows, 80 columns wide (40 when the
// terminal has fewer than 80). Lines 1 to 24 are the terminal's scrolling
// region; line 25 never scrolls. Nothing is cleared at start: output begins
// where the terminal's cursor stood. The display keeps what each cell shows
// (unknown until written) and, at the end of each operation (flush), sends in
// one write only the cells that differ: a character costs that character,
// plus the terminal's shortest cursor motion when its cursor is not already
// there; a run of blanks may go as an erase; a scroll is one scroll of the
// region.
//
// Codes 32 to 126 show as themselves, the others as their PC character set
// glyphs in UTF-8 (or "?" when the terminal does not take UTF-8); no control
// byte of a cell reaches the terminal. Attribute 7 is the terminal's default
// colours.
//
// The destructor gives back a full scrolling region (of the terminal's size
// at that moment) and a visible cursor, clears nothing and leaves the cursor
// at the output position. What it writes never waits for a terminal that
// stopped reading: what is not taken at once is dropped.
//
// The terminal may change under the display: a new size (resized), a stop
// (giveBack) and a continue (takeBack). Each then repaints the 25 lines whole
// from the display's own copy of its cells, in one write, at the first
// moment the program is not inside a screen operation (between a flush and
// the next change). While the terminal is smaller than the display, or given
// back, nothing is written to it. These calls may come from another thread
// than the one that draws; every call is serialised.
class TerminalDisplay final : public Display, public WatchedDisplay {
 public:
  struct Options {
    std::string term;  // terminfo entry; empty: $TERM
    std::optional<bool> utf8;  // empty: from the locale's environment
    std::chrono::milliseconds reportTimeout{300};
  };

  // The terminal is read through inFd (for its cursor position report) and
  // written through outFd; both stay open and owned by the caller. Input
  // must already be non-canonical (TerminalModes). Throws
  // std::runtime_error when there is no terminfo entry, the terminal lacks
  // cursor addressing or a scrolling region, or it is smaller than 40
  // columns by 25 lines.
  TerminalDisplay(int inFd, int outFd, Options options);
  TerminalDisplay(int inFd, int outFd) : TerminalDisplay(inFd, outFd, Options{}) {}
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  int width() const override { return width_; }
  DisplayPosition startPosition() const override { return start_; }
  void putCell(int line, int column, std::uint8_t code, std::uint8_t attribute) override;
  void scrollUp(std::uint8_t attribute) override;
  void clear(std::uint8_t attribute) override;
  void placeCursor(DisplayPosition position) override;
  void hideCursor() override;
  void showCursor() override;
  void beep() override;
  // Sends what the operations since the last flush changed, in one write.
  void flush() override;

  // What has been sent to the terminal: write calls and bytes.
  struct Output {
    std::size_t writes = 0;
    std::size_t bytes = 0;
  };
  Output output() const;

  // The terminal has a new size: it is taken, and the display repainted
  // whole with its scrolling region set again, or, while the terminal is
  // smaller than the display, nothing is written until it fits.
  void resized() override;
  // For a stop: the terminal gets back what an end gives it (in the
  // foreground only), and nothing more is written until takeBack.
  void giveBack(bool inForeground) override;
  // After a continue in the foreground: whatever the terminal was left in by
  // others is mended (default attributes, the normal character set, insert
  // mode off), the scrolling region set and the display repainted whole.
  void takeBack() override;
  // Whether the display's cells reach the terminal now: it fits and has not
  // been given back.
  bool showing() const;

  // Asked before each write: when it answers yes (the program is to end),
  // what the terminal does not take at once is dropped instead of waited
  // for, so a terminal that stopped reading never holds up an end.
  void setEndRequested(std::function<bool()> endRequested) override;
  // Readable whenever the answer above may have turned to yes: a write that
  // the terminal does not take (a non-blocking descriptor) waits on it beside
  // the terminal. -1: none.
  void setWriteWake(int fd) override;
  // A write to the terminal is under way (for freeing a blocked one).
  bool writing() const override { return writing_.load(); }

  // Keys typed before the terminal answered the position report; they
  // belong to the keyboard.
  std::string takeTypedAhead();
  // What the terminal sends for the Left-arrow and the Backspace key.
  std::string leftArrowKey() const;
  std::string backspaceKey() const;
  // What gives the terminal back a full scrolling region and a visible
  // cursor; for the crash path, which cannot ask terminfo.
  std::string restoreSequence() const override;

  // How a cell's code shows on the terminal.
  static std::string glyph(std::uint8_t code, bool utf8);
  // Whether the locale named by LC_ALL, LC_CTYPE or LANG is UTF-8.
  static bool localeIsUtf8();

 private:
  // What a cell holds: a code, or unknown (-1).
  using Cell = std::int16_t;
  static constexpr Cell unknown = -1;

  void readStartPosition(std::chrono::milliseconds timeout);
  Cell& shown(int row, int column) { return shown_[static_cast<std::size_t>(row * width_ + column)]; }
  Cell& wanted(int row, int column) { return wanted_[static_cast<std::size_t>(row * width_ + column)]; }
  bool needs(int row, int column) {
    const Cell w = wanted(row, column);
    return w != unknown && w != shown(row, column);
  }
  // Takes the terminal's cursor to (row, column) the shortest way: a motion,
  // or writing again what the cells on the way already show.
  void moveTo(int row, int column);
  std::size_t pathCost(TerminalCursor from, int row, int column);
  void putGlyph(int row, int column, Cell code);
  // The cell shows code, and the cursor went on as after printing it.
  void printed(int row, int column, Cell code);
  // Sends the cells that differ from what the terminal shows.
  void drawRows();
  void drawRow(int row);
  // Blanks from column on, up to the run's end; gives where drawing goes on.
  int drawBlanks(int row, int column, int limit);
  void hideNow();
  // The terminal's size as it is now, and what depends on it.
  void takeSize();
  std::string makeRestore() const;
  bool fits() const { return rows_ >= lineCount && columns_ >= width_; }
  bool away() const { return givenBack_ || !fits(); }
  // Repaints now, or at the end of the operation under way.
  void repaintSoon();
  void repaint();
  // What an end gives the terminal, added to what is pending.
  void addEnd();
  // Writes data; with atEnd (or an end requested) what the terminal does
  // not take at once, or within a moment at an orderly end, is dropped.
  void send(std::string_view data, bool atEnd = false);

  mutable std::mutex mutex_;
  std::unique_ptr<Terminfo> terminfo_;
  std::unique_ptr<CursorMoves> moves_;
  int inFd_;
  int outFd_;
  bool utf8_;
  int rows_ = 25;
  int columns_ = 80;
  int width_ = 80;
  DisplayPosition start_{1, 0};
  DisplayPosition cursor_{1, 0};
  bool cursorVisible_ = true;   // as the station wants it
  bool terminalShowsCursor_ = true;
  // The display sent the terminal's cursor-show itself (not only assumed
  // it shown at start).
  bool cursorShownHere_ = false;
  bool autoMarginOff_ = false;
  CursorMoves::LineDiscipline discipline_;
  // A change since the last flush: an operation is under way.
  bool inOperation_ = false;
  bool repaintDue_ = false;
  // The terminal is the shell's (stopped, or continued in the background).
  bool givenBack_ = false;
  // The next repaint first mends what others left the terminal in.
  bool mendDue_ = false;
  std::function<bool()> endRequested_;
  int writeWake_ = -1;
  std::atomic<bool> writing_{false};
  // Writing the last column wraps at once, so the cursor is lost there.
  bool wrapsAtOnce_ = false;
  TerminalCursor terminal_;
  // What the terminal shows and what it should show, line by line.
  std::vector<Cell> shown_;
  std::vector<Cell> wanted_;
  // Per line the columns [from, to) that may differ.
  std::array<int, lineCount> dirtyFrom_{};
  std::array<int, lineCount> dirtyTo_{};
  // Per line: nothing shows right of the display's width, so an erase to
  // the end of the line takes nothing away.
  std::array<bool, lineCount> clearPast_{};
  std::array<std::string, 256> glyphs_;
  std::string pending_;
  Output output_;
  std::string typedAhead_;
  std::string restore_;
  std::string hide_;
  std::string show_;
  std::string scroll_;
  std::string clearToEnd_;
  std::string clearToStart_;
  std::string clearToBottom_;
  std::string bell_;
  std::string mend_;
};

}  // namespace xydist::platform
