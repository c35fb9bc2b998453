#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/Display.h"

namespace xydist::platform {

// A display held in memory: 25 lines of cells, a cursor and its visibility.
// Stands in for the terminal in tests and models what the terminal shows.
class MemoryDisplay final : public Display {
 public:
  struct Cell {
    std::uint8_t code = ' ';
    std::uint8_t attribute = 7;
    friend bool operator==(const Cell&, const Cell&) = default;
  };

  explicit MemoryDisplay(int width = 80, DisplayPosition start = {1, 0});

  int width() const override { return width_; }
  DisplayPosition startPosition() const override { return start_; }
  void putCell(int line, int column, std::uint8_t code, std::uint8_t attribute) override;
  void scrollUp(std::uint8_t attribute) override;
  void clear(std::uint8_t attribute) override;
  void placeCursor(DisplayPosition position) override {
    cursor_ = position;
    ++unflushed_;
  }
  void hideCursor() override {
    cursorVisible_ = false;
    ++unflushed_;
  }
  void showCursor() override {
    cursorVisible_ = true;
    ++unflushed_;
  }
  void beep() override {
    ++beeps_;
    ++unflushed_;
  }
  bool flush() override {
    ++flushes_;
    unflushed_ = 0;
    return !cutByAnEnd_;
  }
  // From now on each flush answers that an end cut it short (as a terminal
  // that stopped reading does once an end is asked for).
  void cutFlushesByAnEnd(bool cut) { cutByAnEnd_ = cut; }

  // The codes of line n (1 to 25) as a text, trailing blanks removed.
  std::string line(int n) const;
  // All 25 lines, each as line() gives it.
  std::vector<std::string> lines() const;
  const Cell& cell(int line, int column) const;

  DisplayPosition cursor() const { return cursor_; }
  bool cursorVisible() const { return cursorVisible_; }
  int beeps() const { return beeps_; }
  // How many operations were ended, and the display calls since the last end.
  int flushes() const { return flushes_; }
  int unflushed() const { return unflushed_; }

 private:
  using Row = std::vector<Cell>;

  Row& row(int line);

  int width_;
  DisplayPosition start_;
  std::array<Row, lineCount> rows_;
  DisplayPosition cursor_;
  bool cursorVisible_ = true;
  int beeps_ = 0;
  int flushes_ = 0;
  int unflushed_ = 0;
  bool cutByAnEnd_ = false;
};

}  // namespace xydist::platform
