#include "services/OperatorInput.h"

#include "services/TextToNumber.h"

namespace xydist {

namespace {

constexpr unsigned char backspace = 8;
constexpr unsigned char enter = 13;
constexpr unsigned char escape = 27;
constexpr unsigned char cursorLeft = 29;

bool erasesOne(platform::Key key) {
  return key.code == backspace || (key.code == 0 && key.scan == platform::leftArrowScan);
}

bool printable(platform::Key key) { return key.code >= 32 && key.code <= 126; }

}  // namespace

platform::Key OperatorInput::waitForKey(CallSite site) {
  for (;;) {
    breaks_.breakCheck(site);
    if (const auto key = keyboard_.takeKey()) return *key;
    switch (keyboard_.waitForKey()) {
      case platform::KeyWait::keyWaiting:
      case platform::KeyWait::breakRequested:
        // The next round's break check acts on a break.
        break;
      case platform::KeyWait::terminationRequested:
        errors_.endProgram();
    }
  }
}

void OperatorInput::eraseLast() {
  line_.pop_back();
  // Blank the removed character and stand where it stood; the screen
  // channel moves back onto the line above when needed.
  const char erase[] = {static_cast<char>(cursorLeft), ' ', static_cast<char>(cursorLeft)};
  screen_.putText(std::string_view(erase, sizeof erase));
}

void OperatorInput::readLine(CallSite site) {
  for (;;) {
    const platform::Key key = waitForKey(site);
    if (key.code == enter) return;
    if (printable(key)) {
      if (line_.size() < maxLineLength) {
        line_.push_back(static_cast<char>(key.code));
        screen_.putText(std::string_view(&line_.back(), 1));
      }
    } else if (erasesOne(key)) {
      if (!line_.empty()) eraseLast();
    } else if (key.code == escape) {
      while (!line_.empty()) eraseLast();
    }
    // Every other key is ignored, silently.
  }
}

long double OperatorInput::askNumber(std::string_view prompt, CallSite site) {
  line_.clear();
  std::string shown(prompt);
  shown += "? ";
  screen_.putText(shown);

  const bool wasVisible = cursor_.cursorVisible();
  if (!wasVisible) cursor_.setCursorVisible(true);
  readLine(site);
  if (!wasVisible) cursor_.setCursorVisible(false);

  screen_.putText("\r");
  // The first field: textToNumber skips leading blanks and stops at the end
  // of the number, so a comma and later fields are ignored.
  return textToNumber(line_);
}

std::string OperatorInput::readKey(CallSite site) {
  const platform::Key key = waitForKey(site);
  // An extended key gives code 0; its scan code is dropped.
  return std::string(1, static_cast<char>(key.code));
}

void OperatorInput::discardTypedKeys() { keyboard_.discardKeys(); }

}  // namespace xydist
