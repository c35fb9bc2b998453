#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Display.h"
#include "services/LineOutput.h"
#include "services/Peers.h"

namespace xydist {

// The screen channel: report lines (items, print zones, line ends) on the
// text display, and the plain character output that operator input and the
// fatal report use. Keeps the cursor line and column of the run; lines 1 to
// 24 scroll, line 25 never does. The screen cannot fail; it takes the break
// check before each item of a line.
//
// A line's items are gathered in the display and sent in one write when the
// line is left (at its end, or where an item raised); every other operation
// (plain text, a clear, the cursor shown or hidden) is sent when it ends. So
// nothing waits unsent while the station waits for a key, a record or the
// printer, and the break key and the screen see every item in the text's
// order.
class ScreenChannel final : public LineDevice, public PlainText {
 public:
  // Light grey on black: every character and every blank written.
  static constexpr std::uint8_t attribute = 7;

  // Takes the display's width and starts where its cursor stood; clears
  // nothing. The cursor stays hidden except while operator input shows it.
  ScreenChannel(platform::Display& display, BreakCheck& breaks);

  void item(std::string_view text, CallSite site = CallSite::current()) override;
  void zone(CallSite site = CallSite::current()) override;
  // The single code 13: a new line; the line's items go out with it.
  void lineEnd(CallSite site = CallSite::current()) override;
  void clearScreen();

  // Characters at the cursor with their control codes, without the fit rule
  // or the break check.
  void putText(std::string_view text) override;
  void putCharacter(std::uint8_t code);

  // Operator input shows the cursor while a line is typed.
  void showCursor();
  void hideCursor();

  int width() const { return width_; }
  int cursorLine() const { return line_; }
  int column() const { return column_; }

 protected:
  void lineLeft() override;

 private:
  // Puts the display's cursor at the output position and sends what
  // changed; false when an end asked for cut it short.
  bool send();
  void put(std::uint8_t code);
  void putAll(std::string_view text);
  static bool isCharacter(std::uint8_t code);
  void newLine();
  void placeCursor();

  platform::Display& display_;
  BreakCheck& breaks_;
  int width_;
  int line_;
  int column_;
  bool cursorShown_ = false;
  // Items of a line not sent yet.
  bool gathering_ = false;
};

}  // namespace xydist
