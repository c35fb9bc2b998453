#pragma once

#include <termios.h>

#include <optional>
#include <string_view>

#include "platform/linux/ConsoleNumLock.h"
#include "platform/linux/TerminalSystem.h"
#include "platform/linux/WatchedModes.h"

namespace xydist::platform {

// Owns the terminal's modes while the program runs: saves them, switches to
// non-canonical input without echo and without the terminal's own meanings
// of control keys (no signal characters: Ctrl+C, Ctrl+Z, Ctrl+S, Ctrl+Q and
// Ctrl+\ arrive as their codes, Enter as 13), makes the terminal's output
// non-blocking (a write the terminal does not take returns, and the display
// waits for it beside its wake-up), turns NumLock on where the terminal is a
// virtual console, and gives all of it back in its destructor.
//
// For every catchable signal whose default action ends a program, other than
// the ones SignalEvents takes (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGXFSZ), it installs a handler that writes the display's restore sequence,
// puts the saved modes, the output's mode and the console's lock flags back
// and then lets the signal end the program as it would have (status 128+N).
// A signal that was ignored at the start stays ignored. Only one may exist at
// a time.
class TerminalModes final : public WatchedModes {
 public:
  // fd is the terminal read from, outFd the one the display writes to
  // (-1: fd). Throws std::runtime_error when fd is not a terminal.
  explicit TerminalModes(int fd, int outFd = -1, TerminalSystem& system = TerminalSystem::host());
  ~TerminalModes() override;
  TerminalModes(const TerminalModes&) = delete;
  TerminalModes& operator=(const TerminalModes&) = delete;

  // What the signal handler writes to outFd (at most 255 bytes are kept).
  void setCrashRestore(int outFd, std::string_view sequence) override;

  // For a stop: the output's own mode goes back, and the saved modes and the
  // lock flags only when the program is in the terminal's foreground (in the
  // background the terminal is another's and is left alone); until takeBack
  // neither the destructor nor the fatal signals' handler touch the terminal.
  void giveBack(bool inForeground) override;
  // For a continue in the foreground: the program's modes again, keeping
  // what was typed meanwhile.
  void takeBack() override;
  bool held() const { return held_; }

  const termios& saved() const { return saved_; }

 private:
  void take();

  TerminalSystem& system_;
  int fd_;
  int outFd_;
  termios saved_{};
  termios raw_{};
  // The output's file status flags as found; none when they cannot be read.
  std::optional<int> outFlags_;
  ConsoleNumLock numLock_;
  bool held_ = true;
};

}  // namespace xydist::platform
