#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/Display.h"

namespace xydist::platform {

// The display's two frames, 25 lines of its width: what the terminal shows
// (as far as the display knows) and what it should show. Rows and columns
// from 0. A cell holds a code, or unknown (never written, or moved by the
// terminal). Per row it also keeps which columns may differ, and whether
// nothing shows right of the width (so an erase to the line's end takes
// nothing away). A cell outside the frames is never read or written: asking
// for one throws std::out_of_range.
class DisplayFrames {
 public:
  using Cell = std::int16_t;
  static constexpr Cell unknown = -1;
  static constexpr int rows = Display::lineCount;

  explicit DisplayFrames(int width);

  int width() const { return width_; }

  Cell shown(int row, int column) const { return shown_[index(row, column)]; }
  Cell wanted(int row, int column) const { return wanted_[index(row, column)]; }
  // The cell's wanted code differs from what it shows.
  bool needs(int row, int column) const {
    const Cell w = wanted(row, column);
    return w != unknown && w != shown(row, column);
  }

  // The cell should show code.
  void want(int row, int column, Cell code);
  // The terminal shows code in the cell now.
  void show(int row, int column, Cell code) { shown_[index(row, column)] = code; }

  // The columns [dirtyFrom, dirtyTo) of row may differ.
  int dirtyFrom(int row) const { return dirtyFrom_[rowIndex(row)]; }
  int dirtyTo(int row) const { return dirtyTo_[rowIndex(row)]; }
  void markDirty(int row, int from, int to);
  void clean(int row);
  void cleanAll();

  bool clearPast(int row) const { return clearPast_[rowIndex(row)]; }
  void setClearPast(int row, bool clear) { clearPast_[rowIndex(row)] = clear; }
  void setClearPastAll(bool clear) { clearPast_.fill(clear); }

  // Both frames: rows 1 to 23 become rows 0 to 22, row 23 is blank (and
  // blank right of the width); row 24 keeps what it holds.
  void scroll();
  // Every wanted cell is a blank; nothing is marked as differing.
  void wantBlank();
  // Every cell of the row shows a blank, as after an erase of it.
  void showBlankRow(int row);
  // Whether the row shows only blanks, also right of the width.
  bool showsBlankRow(int row) const;
  // Every wanted cell that is unknown becomes a blank: a whole repaint writes
  // every cell, since the terminal may have moved what stood there.
  void wantUnknownBlank();

 private:
  std::size_t index(int row, int column) const;
  static std::size_t rowIndex(int row);

  int width_;
  std::vector<Cell> shown_;
  std::vector<Cell> wanted_;
  std::array<int, rows> dirtyFrom_{};
  std::array<int, rows> dirtyTo_{};
  std::array<bool, rows> clearPast_{};
};

}  // namespace xydist::platform
