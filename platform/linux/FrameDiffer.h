#pragma once

#include <array>
#include <string>

#include "platform/Display.h"
#include "platform/linux/CursorMoves.h"
#include "platform/linux/DisplayFrames.h"

namespace xydist::platform {

class Terminfo;

// What the differ sends, taken from terminfo once for the run.
struct TerminalStrings {
  TerminalStrings(const Terminfo& terminfo, bool utf8, bool autoMarginOff, CursorMoves::LineDiscipline discipline);

  std::array<std::string, 256> glyphs;
  std::string hide;
  std::string show;
  std::string scroll;
  std::string clearToEnd;
  std::string clearToStart;
  std::string clearToBottom;
  // Lines 1 to 24 as the terminal's scrolling region.
  std::string region;
  // Writing the last column wraps at once, so the cursor is lost there.
  bool wrapsAtOnce;
  CursorMoves::LineDiscipline discipline;
};

// The difference between the frames, sent the shortest way: for one
// terminal size that holds the display (at least 25 rows and the display's
// width), so every cursor path it looks for lies inside that terminal. It
// appends to `out`; it never writes to the terminal itself. Rows and columns
// from 0; the display's cursor as lines from 1.
//
// A character costs that character, plus the shortest cursor motion when the
// terminal's cursor is not already there; a run of blanks may go as an
// erase or a repeat; a scroll is one scroll of the region.
class FrameDiffer {
 public:
  // Throws std::logic_error for a terminal smaller than the display.
  FrameDiffer(const Terminfo& terminfo, const TerminalStrings& strings, DisplayFrames& frames, std::string& out,
              int rows, int columns);

  // The terminal's cursor, as far as the differ knows.
  void forgetCursor() { terminal_.known = false; }
  // The cells that differ, drawn.
  void drawRows();
  // Hides the terminal's cursor when the display's is hidden.
  void hideIfHidden(bool visible);
  // Puts the terminal's cursor at the display's and shows it (a visible
  // display cursor only: a hidden one stays wherever drawing left it).
  void showCursorAt(DisplayPosition cursor, bool visible);
  // The scroll of lines 1 to 24 (after drawing what differs), and of both
  // frames.
  void scroll(bool visible);
  // The whole display blank, erased the cheapest way.
  void clear(bool visible);
  // Every cell of the width written, blanks included, then the cursor at the
  // display's, shown or hidden as it is; the region already set.
  void repaint(DisplayPosition cursor, bool visible);
  // Takes the terminal's cursor to (row, column) the shortest way.
  void moveTo(int row, int column);
  // Whether the terminal shows the cursor because the display showed it.
  bool showsCursorItself() const { return showsCursor_ && shownHere_; }
  // After an end that showed the cursor.
  void cursorShown() { showsCursor_ = true; }

 private:
  using Cell = DisplayFrames::Cell;

  std::size_t pathCost(TerminalCursor from, int row, int column);
  void putGlyph(int row, int column, Cell code);
  // The cell shows code, and the cursor went on as after printing it.
  void printed(int row, int column, Cell code);
  void drawRow(int row);
  // Blanks from column on, up to the run's end; gives where drawing goes on.
  int drawBlanks(int row, int column, int limit);

  const Terminfo& terminfo_;
  const TerminalStrings& strings_;
  DisplayFrames& frames_;
  std::string& out_;
  int columns_;
  // The terminal is the display's 25 rows only: an erase to the end of the
  // screen clears the display and nothing else.
  bool clearsToBottom_;
  CursorMoves moves_;
  TerminalCursor terminal_;
  bool showsCursor_ = true;
  // The display sent the terminal's cursor-show itself (not only assumed it
  // shown at start).
  bool shownHere_ = false;
};

}  // namespace xydist::platform
