#pragma once

#include <string>
#include <vector>

namespace xydist::platform {

class Terminfo;

// Where the terminal's cursor is, as far as the display knows (rows and
// columns from 0).
struct TerminalCursor {
  bool known = false;
  int row = 0;
  int column = 0;
  // A character went into the terminal's last column: the cursor waits there
  // to wrap, so only a carriage return or an absolute move takes it surely
  // where it is meant to go.
  bool atEdge = false;
};

// The cursor motions the terminal offers (from terminfo only) and the
// shortest of them from one place to another. Lines below the scrolling
// region are reached by absolute moves only, since a line feed or a move down
// stops at (or scrolls) the region's bottom line.
class CursorMoves {
 public:
  struct LineDiscipline {
    bool lineFeedReturns = false;  // a line feed goes out as carriage return and line feed
    bool carriageReturnSafe = true;  // a carriage return goes out as itself
  };

  CursorMoves(const Terminfo& terminfo, int rows, int columns, int scrollBottom, LineDiscipline discipline);

  // The shortest motion from `from` to (row, column); empty when the cursor
  // is already there. Throws std::out_of_range for a place outside the
  // terminal.
  std::string path(const TerminalCursor& from, int row, int column);

  // Whether sending text (which prints nothing) puts the cursor to column 0.
  bool returnsCarriage(const std::string& text) const;
  const std::string& carriageReturn() const { return cr_; }

 private:
  struct Cache {
    std::string capability;
    std::vector<std::string> values;
    std::vector<bool> made;
  };
  // The capability with one parameter, formed once.
  const std::string& param(Cache& cache, int p);
  const std::string& cursorAddress(int row, int column);
  // Appends the cheapest way along the row from column `from` to `to`;
  // false when the terminal has none.
  bool along(std::string& out, int from, int to);
  void consider(std::string& best, const std::string& candidate) const;
  // From a place on row r at column c (not at the edge), via every vertical
  // move and then along the row.
  void fromPlace(std::string& best, const std::string& prefix, int r, int c, int row, int column);

  const Terminfo& terminfo_;
  int rows_;
  int columns_;
  int scrollBottom_;
  LineDiscipline discipline_;
  std::string cr_;
  std::string home_;
  std::string up1_;
  std::string down1_;
  std::string right1_;
  std::string left1_;
  Cache right_;
  Cache left_;
  Cache up_;
  Cache down_;
  Cache column_;
  Cache row_;
  std::vector<std::string> address_;
  std::vector<bool> addressMade_;
};

}  // namespace xydist::platform
