/*
 * Two grids of cells lie row after row in flat vectors, with a dirty span and a clear-past flag
 * kept beside them for each row. Setting a wanted cell widens its row's span; whoever draws reads
 * the span, records what was sent with show, and then cleans the row. Scrolling moves grids, spans
 * and flags together, so a difference not yet drawn stays with its line.
 */
#include "platform/linux/DisplayFrames.h"

#include <algorithm>
#include <stdexcept>

namespace xydist::platform {

DisplayFrames::DisplayFrames(int width)
    : width_(width), shown_(static_cast<std::size_t>(rows * width), unknown), wanted_(shown_) {
  cleanAll();
}

std::size_t DisplayFrames::index(int row, int column) const {
  if (row < 0 || row >= rows || column < 0 || column >= width_) throw std::out_of_range("display cell out of range");
  return static_cast<std::size_t>(row * width_ + column);
}

std::size_t DisplayFrames::rowIndex(int row) {
  if (row < 0 || row >= rows) throw std::out_of_range("display row out of range");
  return static_cast<std::size_t>(row);
}

void DisplayFrames::want(int row, int column, Cell code) {
  wanted_[index(row, column)] = code;
  markDirty(row, column, column + 1);
}

// One span covers everything marked, gaps included: a clean row (from = width, to = 0) marked at
// column 5 becomes [5, 6), and marked at 9 as well, [5, 10).
void DisplayFrames::markDirty(int row, int from, int to) {
  const std::size_t r = rowIndex(row);
  dirtyFrom_[r] = std::min(dirtyFrom_[r], std::max(from, 0));
  dirtyTo_[r] = std::max(dirtyTo_[r], std::min(to, width_));
}

void DisplayFrames::clean(int row) {
  const std::size_t r = rowIndex(row);
  dirtyFrom_[r] = width_;
  dirtyTo_[r] = 0;
}

void DisplayFrames::cleanAll() {
  dirtyFrom_.fill(width_);
  dirtyTo_.fill(0);
}

void DisplayFrames::scroll() {
  constexpr int bottom = Display::scrollingLines - 1;
  const auto lineCells = static_cast<std::ptrdiff_t>(width_);
  const auto areaEnd = static_cast<std::ptrdiff_t>(bottom + 1) * lineCells;
  for (std::vector<Cell>* frame : {&shown_, &wanted_}) {
    std::move(frame->begin() + lineCells, frame->begin() + areaEnd, frame->begin());
    std::fill(frame->begin() + areaEnd - lineCells, frame->begin() + areaEnd, Cell{' '});
  }
  std::move(dirtyFrom_.begin() + 1, dirtyFrom_.begin() + bottom + 1, dirtyFrom_.begin());
  std::move(dirtyTo_.begin() + 1, dirtyTo_.begin() + bottom + 1, dirtyTo_.begin());
  clean(bottom);
  std::move(clearPast_.begin() + 1, clearPast_.begin() + bottom + 1, clearPast_.begin());
  clearPast_[bottom] = true;
}

// The spans are emptied although shown cells may still differ, so the caller must erase those rows
// or mark them dirty itself.
void DisplayFrames::wantBlank() {
  std::fill(wanted_.begin(), wanted_.end(), Cell{' '});
  cleanAll();
}

void DisplayFrames::showBlankRow(int row) {
  const auto from = shown_.begin() + static_cast<std::ptrdiff_t>(index(row, 0));
  std::fill(from, from + width_, Cell{' '});
  setClearPast(row, true);
}

bool DisplayFrames::showsBlankRow(int row) const {
  const auto from = shown_.begin() + static_cast<std::ptrdiff_t>(index(row, 0));
  return clearPast(row) && std::all_of(from, from + width_, [](Cell c) { return c == ' '; });
}

void DisplayFrames::wantUnknownBlank() {
  std::replace(wanted_.begin(), wanted_.end(), unknown, Cell{' '});
}

}  // namespace xydist::platform
