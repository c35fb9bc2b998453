#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Display.h"
#include "platform/linux/DisplayFrames.h"
#include "platform/linux/FrameDiffer.h"
#include "platform/linux/PcGlyphs.h"
#include "platform/linux/TerminalHandOver.h"
#include "platform/linux/TerminalWriter.h"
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
// the next change), at the terminal's size of that moment; after it the
// terminal's cursor stands at the display's, shown or hidden as it is. While
// the terminal is smaller than the display, or given back, the display is
// away: its operations change only its copy, nothing is drawn and no cursor
// path is looked for. These calls may come from another thread than the one
// that draws; every call is serialised.
//
// One unit a job: the frames (DisplayFrames), their difference and the
// cursor paths (FrameDiffer, CursorMoves), the hand-over of the terminal
// (TerminalHandOver) and the writer (TerminalWriter); this class keeps the
// terminal's size and decides when each is used.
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
  // Where the terminal's cursor stood, on a fresh line when it stood
  // behind text (a shell prompt without a new line).
  DisplayPosition startPosition() const override { return start_; }
  void putCell(int line, int column, std::uint8_t code, std::uint8_t attribute) override;
  // The run under one hold of the lock, not one for each cell.
  void putCells(int line, int column, std::span<const std::uint8_t> codes, std::uint8_t attribute) override;
  void scrollUp(std::uint8_t attribute) override;
  void clear(std::uint8_t attribute) override;
  void placeCursor(DisplayPosition position) override;
  void hideCursor() override;
  void showCursor() override;
  void beep() override;
  // Sends what the operations since the last flush changed, in one write.
  bool flush() override;

  // What has been sent to the terminal: write calls and bytes.
  using Output = TerminalOutput;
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
  bool writing() const override { return writer_.writing(); }

  // Keys typed before the terminal answered the position report; they
  // belong to the keyboard.
  std::string takeTypedAhead();
  // What the terminal sends for the Left-arrow and the Backspace key.
  std::string leftArrowKey() const;
  std::string backspaceKey() const;
  // What gives the terminal back a full scrolling region (of its size at
  // this moment) and a visible cursor; for the crash path, which cannot ask
  // terminfo.
  std::string restoreSequence() const override;

  // How a cell's code shows on the terminal.
  static std::string glyph(std::uint8_t code, bool utf8) { return pcGlyph(code, utf8); }

 private:
  // The start position from the terminal's report; true when it stood
  // behind text, so the start is on a fresh line.
  bool readStartPosition(std::chrono::milliseconds timeout);
  // The terminal's size as it is now.
  void takeSize();
  bool fits() const { return rows_ >= lineCount && columns_ >= width_; }
  // What draws on the terminal: there only while the terminal holds the
  // display and has not been given back. Every drawing goes through it, so
  // while the display is away its operations change only its frames.
  FrameDiffer* drawing() { return differ_ ? &*differ_ : nullptr; }
  // Nothing is drawn until the next repaint.
  void goAway();
  // Repaints now, or at the end of the operation under way.
  void repaintSoon();
  // At the terminal's size of this moment: the whole display (the terminal
  // mended first after a continue), or nothing while it does not fit. False
  // when an end asked for dropped it.
  bool repaint();
  // The whole display into pending_, for a terminal that holds it now.
  void paintWhole();
  // What an end gives the terminal, at its size of this moment: the cells
  // that differ (all of them after the display was away), the cursor at the
  // output position, the full region, a visible cursor; sent at once.
  void end();
  // Sends pending_; what an end asked for dropped is repainted later.
  // False when it was dropped so.
  bool send(bool atEnd = false);

  mutable std::mutex mutex_;
  std::unique_ptr<Terminfo> terminfo_;
  int inFd_;
  int outFd_;
  int rows_ = 25;
  int columns_ = 80;
  int width_ = 80;
  DisplayPosition start_{1, 0};
  DisplayPosition cursor_{1, 0};
  bool cursorVisible_ = true;  // as the station wants it
  // A change since the last flush: an operation is under way.
  bool inOperation_ = false;
  bool repaintDue_ = false;
  bool bellDue_ = false;
  std::unique_ptr<TerminalStrings> strings_;
  std::unique_ptr<TerminalHandOver> handOver_;
  TerminalWriter writer_;
  std::unique_ptr<DisplayFrames> frames_;
  std::optional<FrameDiffer> differ_;
  std::string bell_;
  std::string pending_;
  std::string typedAhead_;
};

}  // namespace xydist::platform
