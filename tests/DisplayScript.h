#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Display.h"

namespace xydist::testing {

// Display operations run once on the terminal and once on the in-memory
// display, so that the two pictures can be compared.
// Each writeAt is one screen operation.
inline void writeAt(platform::Display& d, int line, int column, std::string_view text) {
  for (char c : text) d.putCell(line, column++, static_cast<std::uint8_t>(c), 7);
  d.flush();
}

inline void scrollUp(platform::Display& d) {
  d.scrollUp(7);
  d.flush();
}

// Cells, scrolling past line 24 with line 25 fixed, the last columns, PC
// glyphs and the cursor shown at the end.
inline void cellsAndScrolling(platform::Display& d) {
  const platform::DisplayPosition start = d.startPosition();
  d.hideCursor();
  d.flush();
  writeAt(d, start.line, start.column, "<start>");
  writeAt(d, 25, 0, "line 25 stays");
  for (int n = 1; n <= 24; ++n) writeAt(d, n, 40, "row " + std::to_string(n));
  scrollUp(d);
  writeAt(d, 24, 0, "after scroll 1");
  scrollUp(d);
  scrollUp(d);
  writeAt(d, 24, 0, "after scroll 3");
  writeAt(d, 10, 75, "edge!");
  writeAt(d, 25, 79, "Z");
  writeAt(d, 24, 79, "Y");
  writeAt(d, 12, 0, std::string_view("\x01\x03\xb0\xdb\x00\x7f\xff\x07\x1b\xc4.", 11));
  d.placeCursor({20, 7});
  d.showCursor();
  d.flush();
}

// A picture that is cleared; only what follows stays.
inline void clearing(platform::Display& d) {
  d.hideCursor();
  d.flush();
  writeAt(d, 3, 3, "gone");
  writeAt(d, 25, 0, "gone too");
  d.clear(7);
  d.flush();
  writeAt(d, 1, 0, "after clear");
  d.placeCursor({2, 0});
  d.flush();
}

// Output from line 25 on, as when the cursor started below row 25.
inline void fromLine25(platform::Display& d) {
  const platform::DisplayPosition start = d.startPosition();
  d.hideCursor();
  d.flush();
  writeAt(d, start.line, start.column, "first at 25");
  scrollUp(d);
  writeAt(d, 24, 0, "on 24");
  scrollUp(d);
  d.placeCursor({24, 0});
  d.flush();
}

// The paths of sending only what differs: cells written again unchanged,
// one cell changed, blanks over text (an erase where shorter), blanks to the
// end of a line, the last column and what follows it, line 25, moves after
// scrolls, and a typed key and its erase with the cursor shown. Fits any
// width.
inline void changes(platform::Display& d) {
  const int last = d.width() - 1;
  const std::string full(static_cast<std::size_t>(d.width()), '#');
  d.hideCursor();
  d.flush();
  writeAt(d, 5, 0, "abcdefghijklmnopqrstuvwxyz");
  writeAt(d, 5, 0, "abcdefghijklmnopqrstuvwxyz");  // nothing changes
  writeAt(d, 5, 3, "X");
  writeAt(d, 5, 6, std::string(12, ' '));          // between text: an erase
  writeAt(d, 5, 20, "  v");                        // written again where unchanged
  writeAt(d, 6, 0, full);
  writeAt(d, 6, 10, std::string(static_cast<std::size_t>(last - 9), ' '));  // to the end of the line
  writeAt(d, 7, last, "E");                        // the last column, then the next line
  writeAt(d, 8, 0, "after the edge");
  writeAt(d, 9, last - 1, "ab");
  writeAt(d, 9, 0, "start");
  writeAt(d, 25, last, "Z");
  writeAt(d, 25, 0, "line 25");
  writeAt(d, 25, 2, "NE");
  for (int n = 10; n <= 24; ++n) writeAt(d, n, n, "r" + std::to_string(n));
  writeAt(d, 12, 0, std::string(14, ' ') + "cut");  // blanks from the line's start
  writeAt(d, 24, last, "L");                       // the scroll from the last column
  scrollUp(d);
  writeAt(d, 24, 30, "mid");
  scrollUp(d);
  writeAt(d, 24, 0, std::string(20, ' ') + "after");  // blanks on a line the scroll blanked
  writeAt(d, 23, 30, "   up");
  scrollUp(d);
  writeAt(d, 24, last - 2, "end");
  scrollUp(d);
  writeAt(d, 2, 1, "top");
  writeAt(d, 24, 5, full.substr(0, 20));
  writeAt(d, 24, 5, std::string(20, ' '));         // the blanks again, known blank to the end
  // A typed key and its erase, with the cursor shown.
  writeAt(d, 20, 0, "? ");
  d.placeCursor({20, 2});
  d.showCursor();
  d.flush();
  d.putCell(20, 2, '7', 7);
  d.placeCursor({20, 3});
  d.flush();
  d.putCell(20, 3, '8', 7);
  d.placeCursor({20, 4});
  d.flush();
  d.putCell(20, 3, ' ', 7);
  d.placeCursor({20, 3});
  d.flush();
}

// The cells script's picture; then `meanwhile` (on a terminal: what a resize
// may do to it, and the repaint); then a scroll and a line, which the
// scrolling region set again keeps above line 25.
inline void repainted(platform::Display& d, const std::function<void()>& meanwhile) {
  cellsAndScrolling(d);
  if (meanwhile) meanwhile();
  scrollUp(d);
  writeAt(d, 24, 0, "after the repaint");
}

// Plain ASCII only, with the letters a line-drawing set turns into lines
// (x, q, l, m, n ...), scrolled once: for a terminal whose character set
// a program before left changed.
inline void plainText(platform::Display& d) {
  d.hideCursor();
  d.flush();
  writeAt(d, 1, 0, "x( 1 )= 3.000      y( 1 )= 4.000");
  writeAt(d, 2, 0, "jklmnopqrstuvwxyz `afg~");
  writeAt(d, 25, 0, "line 25 stays");
  scrollUp(d);
  writeAt(d, 24, 0, "after the scroll");
  d.placeCursor({24, 16});
  d.showCursor();
  d.flush();
}

inline bool runScript(std::string_view name, platform::Display& d, const std::function<void()>& meanwhile = {}) {
  if (name == "cells") {
    cellsAndScrolling(d);
  } else if (name == "repaint") {
    repainted(d, meanwhile);
  } else if (name == "clear") {
    clearing(d);
  } else if (name == "changes") {
    changes(d);
  } else if (name == "plain") {
    plainText(d);
  } else if (name == "line25") {
    fromLine25(d);
  } else if (name == "crash") {
    d.hideCursor();
    d.flush();
    writeAt(d, 1, 0, "about to crash");
    std::abort();
  } else {
    return false;
  }
  return true;
}

}  // namespace xydist::testing
