#include "platform/memory/MemoryDisplay.h"

#include <algorithm>
#include <stdexcept>

namespace xydist::platform {

MemoryDisplay::MemoryDisplay(int width, DisplayPosition start) : width_(width), start_(start), cursor_(start) {
  for (Row& r : rows_) r.assign(static_cast<std::size_t>(width_), Cell{});
}

MemoryDisplay::Row& MemoryDisplay::row(int line) {
  if (line < 1 || line > lineCount) throw std::out_of_range("display line out of range");
  return rows_[static_cast<std::size_t>(line - 1)];
}

const MemoryDisplay::Cell& MemoryDisplay::cell(int line, int column) const {
  if (line < 1 || line > lineCount || column < 0 || column >= width_)
    throw std::out_of_range("display cell out of range");
  return rows_[static_cast<std::size_t>(line - 1)][static_cast<std::size_t>(column)];
}

// Both checks come before the write, so a refused cell changes neither the screen nor unflushed_.
void MemoryDisplay::putCell(int line, int column, std::uint8_t code, std::uint8_t attribute) {
  Row& r = row(line);
  if (column < 0 || column >= width_) throw std::out_of_range("display column out of range");
  r[static_cast<std::size_t>(column)] = Cell{code, attribute};
  ++unflushed_;
}

void MemoryDisplay::scrollUp(std::uint8_t attribute) {
  // Only the first scrollingLines rows turn: the top row lands at the end of that region, where
  // the next line blanks it, and the rows below stay put.
  std::rotate(rows_.begin(), rows_.begin() + 1, rows_.begin() + scrollingLines);
  rows_[scrollingLines - 1].assign(static_cast<std::size_t>(width_), Cell{' ', attribute});
  ++unflushed_;
}

// The cursor stays where it was.
void MemoryDisplay::clear(std::uint8_t attribute) {
  for (Row& r : rows_) r.assign(static_cast<std::size_t>(width_), Cell{' ', attribute});
  ++unflushed_;
}

std::string MemoryDisplay::line(int n) const {
  if (n < 1 || n > lineCount) throw std::out_of_range("display line out of range");
  std::string text;
  for (const Cell& c : rows_[static_cast<std::size_t>(n - 1)]) text.push_back(static_cast<char>(c.code));
  // On a blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> MemoryDisplay::lines() const {
  std::vector<std::string> all;
  for (int n = 1; n <= lineCount; ++n) all.push_back(line(n));
  return all;
}

}  // namespace xydist::platform
