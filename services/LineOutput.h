#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "series/ReportLine.h"
#include "services/Peers.h"

namespace xydist {

// The texts of a line's numbers, each made once, by the first output that
// writes it, and then given to every other: the same value gives the same
// text on screen and paper. A value with no free-format text (not finite)
// raises 6 at its item, when the first output comes to it.
class LineTexts {
 public:
  LineTexts(const ReportLine& line, ErrorRaise& errors) : line_(line), errors_(errors) {}
  LineTexts(const LineTexts&) = delete;
  LineTexts& operator=(const LineTexts&) = delete;

  // The text of item `index` of the line as `output` writes it.
  std::string_view text(std::size_t index, Output output);

 private:
  const ReportLine& line_;
  ErrorRaise& errors_;
  std::array<std::optional<std::string>, ReportLine::maxItems> made_;
};

// One output of the station's report lines: a device, and whatever else
// takes each line after the devices have written it.
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  // Writes the whole line, or raises at the part that failed; `end` is the
  // call site of the line's end.
  virtual void writeLine(const ReportLine& line, LineTexts& texts, CallSite end) = 0;
};

// A device's way of writing a line: the break check before each text, number
// or field item (none before a zone advance or the line end), then the item
// by the device's own fit rule and failures. A device gives its items, zone
// advances and line ends.
class LineDevice : public LineOutput {
 public:
  void writeLine(const ReportLine& line, LineTexts& texts, CallSite end) final;

  // An item: the fit rule (a line end first when the text would run past the
  // line, at column 0 too), then its characters.
  virtual void item(std::string_view text, CallSite site) = 0;
  // The next print zone, or a line end when none is left on the line.
  virtual void zone(CallSite site) = 0;
  virtual void lineEnd(CallSite site) = 0;

 protected:
  // The line is left: at its end, or where an item raised. A device that
  // gathers a line's items sends them here.
  virtual void lineLeft() {}

  LineDevice(Output output, BreakCheck& breaks) : output_(output), breaks_(breaks) {}

 private:
  Output output_;
  BreakCheck& breaks_;
};

// The rules both devices lay out a line by.
namespace lineRules {

inline constexpr int zoneWidth = 14;

// Whether an item of `length` characters at `column` needs a line end first.
constexpr bool needsLineEnd(int column, std::size_t length, int width) {
  return static_cast<std::size_t>(column) + length > static_cast<std::size_t>(width);
}

// The blanks a zone advance at `column` writes; 0 when it ends the line
// instead (the next zone would leave no room for a whole zone after it).
constexpr int zoneBlanks(int column, int width) {
  const int n = zoneWidth - column % zoneWidth;
  return column + n + zoneWidth >= width ? 0 : n;
}

}  // namespace lineRules

}  // namespace xydist
