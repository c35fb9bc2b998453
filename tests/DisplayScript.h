#pragma once

#include <cstdint>
#include <cstdlib>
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

inline bool runScript(std::string_view name, platform::Display& d) {
  if (name == "cells") {
    cellsAndScrolling(d);
  } else if (name == "clear") {
    clearing(d);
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
