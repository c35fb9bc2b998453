#pragma once

#include <string_view>

namespace xydist::platform {

// What the keeper of the terminal (TerminalWatch) asks of the terminal's
// modes through stops and continues. Abstract so that the keeper's paths can
// be tested without a terminal.
class WatchedModes {
 public:
  virtual ~WatchedModes() = default;

  // For a stop: the terminal's own modes back (in the foreground only).
  virtual void giveBack(bool inForeground) = 0;
  // For a continue in the foreground: the program's modes again.
  virtual void takeBack() = 0;
  // What a fatal signal writes to outFd before the program ends.
  virtual void setCrashRestore(int outFd, std::string_view sequence) = 0;
};

}  // namespace xydist::platform
