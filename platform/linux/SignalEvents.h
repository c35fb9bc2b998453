#pragma once

#include <signal.h>

#include <array>
#include <optional>

#include "platform/BreakRequest.h"
#include "platform/EndSignal.h"

namespace xydist::platform {

// The program's signals and wake-ups. SIGQUIT sent from outside means the
// break key and sets the break request; SIGINT, SIGTERM and SIGHUP request
// the end of the program (and the break, which ends it at the next output
// item). SIGPIPE and SIGXFSZ are ignored, so a printer whose reader went away
// or a printer file past the size limit fails its write instead. The
// handlers only record the request and make the wake-up fd readable, so a
// wait that polls that fd beside its device returns at once.
//
// The keyboard's reader sets the break request itself and calls wake(); a
// terminal that hung up calls requestTermination(). Whoever polls wakeFd may
// drain it, so every wait checks the requests again before it blocks.
//
// The terminal's own signals are recorded for whoever keeps the terminal
// (TerminalWatch): SIGWINCH (a new size), SIGCONT (continued after any stop)
// and SIGTSTP, SIGTTIN and SIGTTOU (asked to stop: none of them stops the
// program by itself; the terminal is given back first). They and every
// other handled signal or wake() make terminalFd readable. The end signals
// interrupt a blocked write (no restart), so a write to a terminal that
// stopped reading returns to be given up; the terminal's signals restart it.
//
// One instance at a time: the handlers reach it through process-wide state.
// The destructor puts back the dispositions found at construction.
class SignalEvents final : public EndSignal {
 public:
  explicit SignalEvents(BreakRequest& breakRequest);
  ~SignalEvents();

  SignalEvents(const SignalEvents&) = delete;
  SignalEvents& operator=(const SignalEvents&) = delete;

  // Readable after any handled signal until drained.
  int wakeFd() const { return wakeFd_; }
  // Readable from the first termination request on, and never drained: the
  // wait for the instrument, which a break must not end, polls this one.
  int terminationFd() const { return terminationFd_; }
  void drainWake();
  bool terminationRequested() const;
  // The first of SIGINT, SIGTERM and SIGHUP that came (a terminal's hang-up
  // counts as SIGHUP); none for the break key and SIGQUIT.
  std::optional<int> endSignal() const override;

  // Readable after any handled signal or wake(); drained only by the one
  // that keeps the terminal.
  int terminalFd() const { return terminalFd_; }
  struct TerminalEvents {
    bool resized = false;
    // SIGTSTP, or SIGTTIN or SIGTTOU sent by a process.
    bool stopRequested = false;
    // SIGTTIN or SIGTTOU from the kernel: the terminal was touched from the
    // background (a stop only while that still holds: the signal may come
    // late, after the program was brought to the foreground).
    bool touchedInBackground = false;
    bool continued = false;
  };
  // What came since the last call; drains terminalFd first.
  TerminalEvents takeTerminalEvents();
  // While the terminal is given back and the program runs in the
  // background, a read or write there is best stopped by the kernel itself,
  // at once, as for any program: SIGTTIN and SIGTTOU take their default
  // action (on) or are recorded again (off).
  void stopByTheKernel(bool on);

  // Makes wakeFd readable. Async-signal-safe, callable from any thread.
  void wake() noexcept;
  // What SIGHUP does, for a terminal that hung up. Callable from any thread.
  void requestTermination() noexcept;

  static constexpr std::array<int, 4> handledSignals = {SIGQUIT, SIGINT, SIGTERM, SIGHUP};
  static constexpr std::array<int, 2> ignoredSignals = {SIGPIPE, SIGXFSZ};
  static constexpr std::array<int, 5> terminalSignals = {SIGWINCH, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU};

 private:
  int wakeFd_ = -1;
  int terminationFd_ = -1;
  int terminalFd_ = -1;
  std::array<struct sigaction, handledSignals.size()> previous_{};
  std::array<struct sigaction, terminalSignals.size()> previousTerminal_{};
  struct sigaction terminalAction_ {};
  std::array<struct sigaction, ignoredSignals.size()> previousIgnored_{};
};

}  // namespace xydist::platform
