#pragma once

#include <cstdint>
#include <span>

namespace xydist::platform {

// A place on the display: lines 1 to 25, columns from 0.
struct DisplayPosition {
  int line;
  int column;
  friend bool operator==(const DisplayPosition&, const DisplayPosition&) = default;
};

// The text display: 25 lines of 80 (or 40) character cells. Lines 1 to 24
// scroll up as a block; line 25 never scrolls. Abstract so that the channels
// can run against an in-memory display in tests.
class Display {
 public:
  static constexpr int lineCount = 25;
  static constexpr int scrollingLines = 24;

  virtual ~Display() = default;

  // 80, or 40 when the display was in a 40-column mode at start.
  virtual int width() const = 0;
  // Where the cursor stood when the display was taken over.
  virtual DisplayPosition startPosition() const = 0;

  // Puts the character of code into the cell; the cursor is not moved.
  virtual void putCell(int line, int column, std::uint8_t code, std::uint8_t attribute) = 0;
  // The codes into the cells of one line from column on, as a putCell for
  // each in turn; a display may take them in one step.
  virtual void putCells(int line, int column, std::span<const std::uint8_t> codes, std::uint8_t attribute) {
    for (const std::uint8_t code : codes) putCell(line, column++, code, attribute);
  }
  // Lines 2 to 24 become lines 1 to 23 and line 24 is blank in attribute;
  // line 25 keeps what it shows.
  virtual void scrollUp(std::uint8_t attribute) = 0;
  // Every cell of all 25 lines becomes a blank in attribute.
  virtual void clear(std::uint8_t attribute) = 0;

  virtual void placeCursor(DisplayPosition position) = 0;
  virtual void hideCursor() = 0;
  virtual void showCursor() = 0;

  // A short tone.
  virtual void beep() = 0;

  // Ends a screen operation: what the operations before it changed is on
  // the display when it returns, sent together. False when some of it was
  // dropped because an end was asked for meanwhile (a terminal that stopped
  // reading): the caller then looks at the break request, as it would have
  // between the characters it sent.
  virtual bool flush() = 0;
};

}  // namespace xydist::platform
