#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Keyboard.h"
#include "series/CallSite.h"
#include "services/InputCursor.h"
#include "services/Peers.h"

namespace xydist {

// The keyboard operations of the service layer: the edited number line after
// "? " and the single answer key. Both take their keys from the keyboard
// queue and take the break check on every poll; the echo goes to the screen
// as plain text, never to the printer. A termination request met while a key
// is awaited ends the system.
class OperatorInput final : public TypedKeys {
 public:
  static constexpr std::size_t maxLineLength = 255;

  OperatorInput(platform::Keyboard& keyboard, InputCursor& cursor, PlainText& screen, BreakCheck& breaks,
                ErrorRaise& errors)
      : keyboard_(keyboard), cursor_(cursor), screen_(screen), breaks_(breaks), errors_(errors) {}

  long double askNumber(std::string_view prompt, CallSite site);
  std::string readKey(CallSite site);
  void discardTypedKeys() override;

  // The line of the latest askNumber, held until the next one.
  const std::string& line() const { return line_; }

 private:
  platform::Key waitForKey(CallSite site);
  void readLine(CallSite site);
  void eraseLast();

  platform::Keyboard& keyboard_;
  InputCursor& cursor_;
  PlainText& screen_;
  BreakCheck& breaks_;
  ErrorRaise& errors_;
  std::string line_;
};

}  // namespace xydist
