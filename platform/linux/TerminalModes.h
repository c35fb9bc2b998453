#pragma once

#include <termios.h>

#include <string_view>

namespace xydist::platform {

// Owns the terminal's modes while the program runs: saves them, switches to
// non-canonical input without echo and without the terminal's own meanings
// of control keys (no signal characters: Ctrl+C, Ctrl+Z, Ctrl+S, Ctrl+Q and
// Ctrl+\ arrive as their codes, Enter as 13), and gives them back in its
// destructor.
//
// For every catchable signal whose default action ends a program, other than
// the ones SignalEvents takes (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGXFSZ), it installs a handler that writes the display's restore sequence,
// puts the saved modes back and then lets the signal end the program as it
// would have (status 128+N). A signal that was ignored at the start stays
// ignored. Only one may exist at a time.
class TerminalModes {
 public:
  // Throws std::runtime_error when fd is not a terminal.
  explicit TerminalModes(int fd);
  ~TerminalModes();
  TerminalModes(const TerminalModes&) = delete;
  TerminalModes& operator=(const TerminalModes&) = delete;

  // What the signal handler writes to outFd (at most 255 bytes are kept).
  void setCrashRestore(int outFd, std::string_view sequence);

  // For a stop: the saved modes go back (only when the program is in the
  // terminal's foreground; in the background the terminal is another's and
  // is left alone), and until takeBack neither the destructor nor the fatal
  // signals' handler touch the terminal.
  void giveBack(bool inForeground);
  // For a continue in the foreground: the program's modes again, keeping
  // what was typed meanwhile.
  void takeBack();
  bool held() const { return held_; }

  const termios& saved() const { return saved_; }

 private:
  int fd_;
  termios saved_{};
  termios raw_{};
  bool held_ = true;
};

}  // namespace xydist::platform
