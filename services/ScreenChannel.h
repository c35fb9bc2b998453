#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Display.h"
#include "series/SeriesServices.h"

namespace xydist {

// The screen channel: report items, print zones and line ends on the text
// display, and the plain character output that operator input and the fatal
// report use. Keeps the cursor line and column of the run; lines 1 to 24
// scroll, line 25 never does. The screen cannot fail.
class ScreenChannel {
 public:
  // Light grey on black: every character and every blank written.
  static constexpr std::uint8_t attribute = 7;
  static constexpr int zoneWidth = 14;

  // Takes the display's width and starts where its cursor stood; clears
  // nothing. The cursor stays hidden except while operator input shows it.
  ScreenChannel(platform::Display& display, SeriesServices& peers);

  void showText(std::string_view text, CallSite site);
  void showNumber(long double value, CallSite site);
  void showField(std::string_view picture, long double value, CallSite site);
  void showZone();
  void endShowLine();
  void clearScreen();

  // Characters at the cursor with their control codes, without the fit rule
  // or the break check.
  void putText(std::string_view text);
  void putCharacter(std::uint8_t code);

  // Operator input shows the cursor while a line is typed.
  void showCursor();
  void hideCursor();

  int width() const { return width_; }
  int cursorLine() const { return line_; }
  int column() const { return column_; }

 private:
  void item(std::string_view text);
  void put(std::uint8_t code);
  void newLine();
  void placeCursor();

  // Puts the cursor at the output position once characters have gone out.
  class Writing;

  platform::Display& display_;
  SeriesServices& peers_;
  int width_;
  int line_;
  int column_;
  bool cursorShown_ = false;
};

}  // namespace xydist
