#include "services/ScreenChannel.h"

#include <algorithm>

namespace xydist {

namespace {

constexpr int lastScrollingLine = platform::Display::scrollingLines;
constexpr int bottomLine = platform::Display::lineCount;

}  // namespace

ScreenChannel::ScreenChannel(platform::Display& display, BreakCheck& breaks)
    : LineDevice(Output::screen, breaks), display_(display), breaks_(breaks), width_(display.width()) {
  const platform::DisplayPosition start = display.startPosition();
  line_ = std::clamp(start.line, 1, bottomLine);
  column_ = std::clamp(start.column, 0, width_ - 1);
  display_.hideCursor();
  send();
}

// A line's items and zone advances are gathered in the display and sent
// together when the line is left (its end, or a raise): one write a line.
void ScreenChannel::item(std::string_view text, CallSite /*site*/) {
  gathering_ = true;
  if (lineRules::needsLineEnd(column_, text.size(), width_)) newLine();
  putAll(text);
}

// As put for each code in turn; a run of codes that are characters and stay
// on the line goes to the display in one step.
void ScreenChannel::putAll(std::string_view text) {
  while (!text.empty()) {
    const auto room = static_cast<std::size_t>(width_ - column_);
    std::size_t run = 0;
    while (run < text.size() && run < room && isCharacter(static_cast<std::uint8_t>(text[run]))) ++run;
    if (run == 0) {
      put(static_cast<std::uint8_t>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    display_.putCells(line_, column_, {reinterpret_cast<const std::uint8_t*>(text.data()), run}, attribute);
    column_ += static_cast<int>(run);
    if (column_ >= width_) newLine();
    text.remove_prefix(run);
  }
}

// Whether put shows the code in its cell (every code but the controls it acts on).
bool ScreenChannel::isCharacter(std::uint8_t code) {
  switch (code) {
    case 7:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 28:
    case 29:
    case 30:
    case 31:
      return false;
    default:
      return true;
  }
}

void ScreenChannel::zone(CallSite /*site*/) {
  gathering_ = true;
  const int n = lineRules::zoneBlanks(column_, width_);
  if (n == 0) {
    newLine();
    return;
  }
  for (int i = 0; i < n; ++i) put(' ');
}

void ScreenChannel::lineEnd(CallSite site) {
  put('\r');
  // A line cut short because an end was asked for while it went out (a
  // terminal that stopped reading) meets the break check its items would
  // have met one by one.
  if (!send()) breaks_.breakCheck(site);
}

void ScreenChannel::lineLeft() {
  if (gathering_) send();
}

// Puts the display's cursor where the channel's output goes on and sends
// what the operation changed, at once. The cursor stays hidden while the
// station writes; while operator input shows it, the echo is written with it
// visible, so a typed character costs that character and nothing more.
bool ScreenChannel::send() {
  gathering_ = false;
  placeCursor();
  return display_.flush();
}

void ScreenChannel::clearScreen() {
  display_.clear(attribute);
  line_ = 1;
  column_ = 0;
  send();
}

void ScreenChannel::putText(std::string_view text) {
  putAll(text);
  send();
}

void ScreenChannel::putCharacter(std::uint8_t code) {
  put(code);
  send();
}

void ScreenChannel::showCursor() {
  cursorShown_ = true;
  display_.showCursor();
  send();
}

void ScreenChannel::hideCursor() {
  cursorShown_ = false;
  display_.hideCursor();
  send();
}

void ScreenChannel::put(std::uint8_t code) {
  switch (code) {
    case 13:
    case 10:
      newLine();
      return;
    case 29:  // left; from column 0 to the end of the line above
      if (column_ > 0) {
        --column_;
      } else if (line_ > 1) {
        --line_;
        column_ = width_ - 1;
      }
      return;
    case 7:
      display_.beep();
      return;
    case 9:  // blanks up to the next multiple of 8, at least one
      do put(' ');
      while (column_ % 8 != 0);
      return;
    case 11:  // home
      line_ = 1;
      column_ = 0;
      return;
    case 12:
      display_.clear(attribute);
      line_ = 1;
      column_ = 0;
      return;
    case 28:  // right; from the last column to the start of the next line, no further than line 24
      if (column_ < width_ - 1) {
        ++column_;
      } else if (line_ < lastScrollingLine) {
        ++line_;
        column_ = 0;
      }
      return;
    case 30:  // up, no further than line 1
      if (line_ > 1) --line_;
      return;
    case 31:  // down, no further than line 24
      if (line_ < lastScrollingLine) ++line_;
      return;
    default:
      display_.putCell(line_, column_, code, attribute);
      if (++column_ >= width_) newLine();
      return;
  }
}

void ScreenChannel::newLine() {
  column_ = 0;
  if (line_ < lastScrollingLine) {
    ++line_;
    return;
  }
  // From line 24 the scrolling area moves up; from line 25 the cursor goes
  // up to line 24 and the area moves up the same way.
  line_ = lastScrollingLine;
  display_.scrollUp(attribute);
}

void ScreenChannel::placeCursor() { display_.placeCursor({line_, column_}); }

}  // namespace xydist
