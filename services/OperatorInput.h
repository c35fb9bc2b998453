#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Keyboard.h"
#include "series/CallSite.h"
#include "series/SeriesServices.h"
#include "services/InputCursor.h"

namespace xydist {

// The keyboard operations of the service layer: the edited number line after
// "? " and the single answer key. Both take their keys from the keyboard
// queue and honour the break key on every poll; the echo goes to the screen
// through putText, never to the printer.
class OperatorInput {
 public:
  static constexpr std::size_t maxLineLength = 255;

  OperatorInput(platform::Keyboard& keyboard, InputCursor& cursor, SeriesServices& peers)
      : keyboard_(keyboard), cursor_(cursor), peers_(peers) {}

  long double askNumber(std::string_view prompt, CallSite site);
  std::string readKey(CallSite site);
  void discardTypedKeys();

  // The line of the latest askNumber, held until the next one.
  const std::string& line() const { return line_; }

 private:
  platform::Key waitForKey(CallSite site);
  void readLine(CallSite site);
  void eraseLast();

  platform::Keyboard& keyboard_;
  InputCursor& cursor_;
  SeriesServices& peers_;
  std::string line_;
};

}  // namespace xydist
