/*
 * Turns the difference between wanted and shown cells into terminal output, choosing by byte count
 * among cursor paths, rewritten glyphs, erases and repeats. Drawing goes from a row's dirty span
 * to single glyphs or runs of blanks, and what is appended is at once recorded in the shown frame
 * and in terminal_, on which the next cost rests. The output must therefore reach the terminal in
 * the order appended, and anything else that moves its cursor calls for forgetCursor or repaint. A
 * scroll first draws the pending cells, then shifts both frames as the terminal shifts its lines.
 */
#include "platform/linux/FrameDiffer.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "platform/linux/PcGlyphs.h"
#include "platform/linux/Terminfo.h"

namespace xydist::platform {

namespace {

constexpr int lineCount = Display::lineCount;
constexpr int scrollBottom = Display::scrollingLines - 1;

}  // namespace

// The last column wraps at once only with am, without xenl, and while automatic margins are not
// turned off. Glyphs are built for all 256 codes, so their sizes can serve as costs later.
TerminalStrings::TerminalStrings(const Terminfo& terminfo, bool utf8, bool autoMarginOff,
                                 CursorMoves::LineDiscipline lineDiscipline)
    : hide(terminfo.string("civis")),
      show(terminfo.string("cnorm")),
      scroll(terminfo.string("ind")),
      clearToEnd(terminfo.string("el")),
      clearToStart(terminfo.string("el1")),
      clearToBottom(terminfo.string("ed")),
      region(terminfo.string("csr", 0, scrollBottom)),
      wrapsAtOnce(terminfo.flag("am") && !terminfo.flag("xenl") && !autoMarginOff),
      discipline(lineDiscipline) {
  for (int code = 0; code < 256; ++code)
    glyphs[static_cast<std::size_t>(code)] = pcGlyph(static_cast<std::uint8_t>(code), utf8);
}

// Holds references, so all four objects must outlive the differ. Cursor paths are planned within
// the display's 25 lines even when the terminal has more.
FrameDiffer::FrameDiffer(const Terminfo& terminfo, const TerminalStrings& strings, DisplayFrames& frames,
                         std::string& out, int rows, int columns)
    : terminfo_(terminfo),
      strings_(strings),
      frames_(frames),
      out_(out),
      columns_(columns),
      clearsToBottom_(rows == lineCount && !strings.clearToBottom.empty()),
      moves_(terminfo, lineCount, columns, scrollBottom, strings.discipline) {
  if (rows < lineCount || columns < frames.width()) throw std::logic_error("the terminal does not hold the display");
}

std::size_t FrameDiffer::pathCost(TerminalCursor from, int row, int column) {
  return moves_.path(from, row, column).size();
}

void FrameDiffer::moveTo(int row, int column) {
  // At the edge the right position is not enough: a wrap may be pending, and the next character
  // would then land a line lower.
  if (terminal_.known && !terminal_.atEdge && terminal_.row == row && terminal_.column == column) return;
  const std::string path = moves_.path(terminal_, row, column);
  // Writing again what the cells up to there show may be shorter.
  if (terminal_.known && !terminal_.atEdge && terminal_.row == row && terminal_.column < column) {
    // Counts bytes, not cells, and gives up at an unknown cell or once the path is no longer
    // beaten. From column 10 to 12, two one-byte glyphs cost 2 and win over a path of 4 bytes.
    std::size_t cost = 0;
    int k = terminal_.column;
    for (; k < column && cost < path.size(); ++k) {
      const Cell c = frames_.shown(row, k);
      if (c == DisplayFrames::unknown) break;
      cost += strings_.glyphs[static_cast<std::size_t>(c)].size();
    }
    if (k == column && cost < path.size()) {
      for (k = terminal_.column; k < column; ++k) out_ += strings_.glyphs[static_cast<std::size_t>(frames_.shown(row, k))];
      terminal_.column = column;
      return;
    }
  }
  out_ += path;
  terminal_ = {true, row, column, false};
}

void FrameDiffer::putGlyph(int row, int column, Cell code) {
  moveTo(row, column);
  out_ += strings_.glyphs[static_cast<std::size_t>(code)];
  printed(row, column, code);
}

void FrameDiffer::printed(int row, int column, Cell code) {
  frames_.show(row, column, code);
  // On 80 columns, a glyph in column 78 leaves the cursor at 79; one in column 79 leaves it there
  // with atEdge set, or unknown where the terminal wraps at once.
  if (column + 1 < columns_) {
    terminal_.column = column + 1;
  } else if (strings_.wrapsAtOnce) {
    terminal_.known = false;  // gone to the next line, which may have scrolled
  } else {
    terminal_.column = column;
    terminal_.atEdge = true;
  }
}

// The cell at column must need its blank, so at least one is drawn. With blanks wanted in 10 to 19
// and only 10 and 14 differing, last is 14 and count 5. The price of each way includes going on to
// next, since an erase leaves the cursor where it was while writing carries it along.
int FrameDiffer::drawBlanks(int row, int column, int limit) {
  const int width = frames_.width();
  int end = column;
  while (end < width && frames_.wanted(row, end) == ' ') ++end;
  int last = column;
  for (int k = column; k < std::min(end, limit); ++k)
    if (frames_.needs(row, k)) last = k;
  int next = -1;
  for (int k = end; k < limit && next < 0; ++k)
    if (frames_.needs(row, k)) next = k;

  moveTo(row, column);
  const int count = last - column + 1;
  constexpr std::size_t none = SIZE_MAX;
  // From behind the last blank to the next cell to draw.
  std::size_t onward = 0;
  if (next >= 0) {
    TerminalCursor behind{true, row, last + 1, false};
    if (last + 1 >= columns_)
      behind = strings_.wrapsAtOnce ? TerminalCursor{} : TerminalCursor{true, row, columns_ - 1, true};
    onward = pathCost(behind, row, next);
  }
  // Blanks written one byte a cell, or as one blank repeated.
  const std::string repeat = terminfo_.string("rep", ' ', count);
  const std::size_t written = static_cast<std::size_t>(count) + onward;
  const std::size_t repeated = repeat.empty() ? none : repeat.size() + onward;
  // An erase of the run (to the end of the line where nothing else shows
  // there), leaving the cursor where it is.
  const bool toEnd = end == width && frames_.clearPast(row) && !strings_.clearToEnd.empty();
  const std::string erase = toEnd ? strings_.clearToEnd : terminfo_.string("ech", count);
  const std::size_t erased = erase.empty() ? none : erase.size() + (next >= 0 ? pathCost(terminal_, row, next) : 0);
  // An erase from the start of the line, when all before the run is blank
  // too; done from the run's last cell, which is then stepped over.
  bool blankBefore = !strings_.clearToStart.empty();
  for (int k = 0; k < column && blankBefore; ++k) blankBefore = frames_.wanted(row, k) == ' ';
  const std::size_t erasedFromStart =
      blankBefore ? pathCost(terminal_, row, last) + strings_.clearToStart.size() + (next >= 0 ? 1 + onward : 0) : none;

  // A way the terminal lacks costs none, the largest size, and cannot win; on a tie the earlier
  // test decides, plain writing first.
  const std::size_t best = std::min({written, repeated, erased, erasedFromStart});
  if (best == written) {
    for (int k = column; k <= last; ++k) putGlyph(row, k, ' ');
  } else if (best == repeated) {
    out_ += repeat;
    for (int k = column; k <= last; ++k) printed(row, k, ' ');
  } else if (best == erased) {
    out_ += erase;
    for (int k = column; k < (toEnd ? width : last + 1); ++k) frames_.show(row, k, ' ');
    return toEnd ? width : last + 1;
  } else {
    moveTo(row, last);
    out_ += strings_.clearToStart;
    for (int k = 0; k <= last; ++k) frames_.show(row, k, ' ');
  }
  return last + 1;
}

void FrameDiffer::drawRow(int row) {
  const int limit = frames_.dirtyTo(row);
  for (int column = frames_.dirtyFrom(row); column < limit;) {
    if (!frames_.needs(row, column)) {
      ++column;
    } else if (frames_.wanted(row, column) == ' ') {
      column = drawBlanks(row, column, limit);
    } else {
      putGlyph(row, column, frames_.wanted(row, column));
      ++column;
    }
  }
  frames_.clean(row);
}

void FrameDiffer::drawRows() {
  for (int row = 0; row < lineCount; ++row)
    if (frames_.dirtyFrom(row) < frames_.dirtyTo(row)) drawRow(row);
}

void FrameDiffer::hideIfHidden(bool visible) {
  if (visible || !showsCursor_) return;
  out_ += strings_.hide;
  showsCursor_ = false;
}

void FrameDiffer::showCursorAt(DisplayPosition cursor, bool visible) {
  if (!visible) return;
  moveTo(cursor.line - 1, cursor.column);
  if (!showsCursor_) {
    out_ += strings_.show;
    shownHere_ = true;
  }
  showsCursor_ = true;
}

void FrameDiffer::scroll(bool visible) {
  hideIfHidden(visible);
  drawRows();
  // Where the scroll string does not return the carriage itself, a cursor at the edge is first
  // brought to column 0, or counted as unknown when there is no carriage return to send.
  if (terminal_.known && terminal_.atEdge && !moves_.returnsCarriage(strings_.scroll)) {
    out_ += moves_.carriageReturn();
    terminal_ = {!moves_.carriageReturn().empty(), terminal_.row, 0, false};
  }
  // The scroll keeps the column: go down where that is cheapest.
  if (!(terminal_.known && terminal_.row == scrollBottom)) {
    const int stay = terminal_.known && !terminal_.atEdge ? terminal_.column : 0;
    moveTo(scrollBottom, pathCost(terminal_, scrollBottom, 0) < pathCost(terminal_, scrollBottom, stay) ? 0 : stay);
  }
  out_ += strings_.scroll;
  // The row stays as it is: at the bottom of the region the lines move, not the cursor.
  if (moves_.returnsCarriage(strings_.scroll)) terminal_.column = 0;
  terminal_.atEdge = false;
  frames_.scroll();
}

void FrameDiffer::clear(bool visible) {
  hideIfHidden(visible);
  frames_.wantBlank();
  bool all = true;
  for (int row = 0; row < lineCount; ++row) all = all && frames_.showsBlankRow(row);
  if (all) return;
  if (clearsToBottom_) {
    moveTo(0, 0);
    out_ += strings_.clearToBottom;
    for (int row = 0; row < lineCount; ++row) frames_.showBlankRow(row);
    return;
  }
  for (int row = 0; row < lineCount; ++row) {
    if (frames_.showsBlankRow(row)) continue;
    if (strings_.clearToEnd.empty()) {
      // wantBlank emptied the spans, so without this mark the row would keep its old text; the
      // blanks go out with the next drawRows.
      frames_.markDirty(row, 0, frames_.width());  // blanks are written
      continue;
    }
    moveTo(row, 0);
    out_ += strings_.clearToEnd;
    frames_.showBlankRow(row);
  }
}

void FrameDiffer::repaint(DisplayPosition cursor, bool visible) {
  terminal_ = {};
  if (!visible) {
    out_ += strings_.hide;
    showsCursor_ = false;
  }
  // Every cell of the width, blanks included; a cell never written counts
  // as blank, since the terminal may have moved what stood there.
  frames_.wantUnknownBlank();
  // Relies on the replacement just made: unknown is -1 and would index outside the 256 glyphs.
  for (int row = 0; row < lineCount; ++row)
    for (int column = 0; column < frames_.width(); ++column) putGlyph(row, column, frames_.wanted(row, column));
  frames_.cleanAll();
  // On a wider terminal the columns right of the display were not written and may hold anything,
  // so an erase to the line's end stays ruled out until the row is cleared or scrolled in.
  frames_.setClearPastAll(columns_ == frames_.width());
  // The terminal's cursor where the display's is, also when hidden: a
  // terminal that keeps its cursor's row in view when it shrinks keeps the
  // display's output position so.
  moveTo(cursor.line - 1, cursor.column);
  if (visible) {
    out_ += strings_.show;
    showsCursor_ = true;
    shownHere_ = true;
  }
}

}  // namespace xydist::platform
