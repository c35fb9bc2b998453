#pragma once

#include <signal.h>

#include <array>
#include <memory>
#include <optional>

#include "platform/BreakRequest.h"
#include "platform/EndSignal.h"
#include "platform/linux/TerminalSignals.h"

namespace xydist::platform {

// The program's signals and wake-ups. SIGQUIT sent from outside means the
// break key and sets the break request; SIGINT, SIGTERM and SIGHUP request
// the end of the program (and the break, which ends it at the next output
// item). SIGPIPE and SIGXFSZ are ignored, so a printer whose reader went away
// or a printer file past the size limit fails its write instead. The
// handlers only record the request and make the wake-up fds readable, so a
// wait that polls one of them beside its device returns at once.
//
// The keyboard's reader sets the break request itself and calls wake(); a
// terminal that hung up calls requestTermination(). Whoever polls wakeFd may
// drain it, so every wait checks the requests again before it blocks.
//
// The terminal's own signals are recorded for whoever keeps the terminal
// (TerminalWatch): SIGWINCH (a new size), SIGCONT (continued after any stop)
// and SIGTSTP, SIGTTIN and SIGTTOU (asked to stop: none of them stops the
// program by itself; the terminal is given back first, then the kernel
// stops it by the same signal). They and every other handled signal or
// wake() make terminalFd and outputFd readable. The end signals interrupt a
// blocked call (no restart); the terminal's signals restart it.
//
// One instance at a time: the handlers reach it through one process-wide
// pointer. The destructor puts back the dispositions found at construction.
class SignalEvents final : public TerminalSignals, public EndSignal {
 public:
  explicit SignalEvents(BreakRequest& breakRequest);
  ~SignalEvents() override;

  SignalEvents(const SignalEvents&) = delete;
  SignalEvents& operator=(const SignalEvents&) = delete;

  // Readable after any handled signal until drained.
  int wakeFd() const;
  // Readable from the first termination request on, and never drained: the
  // wait for the instrument, which a break must not end, polls this one.
  int terminationFd() const;
  void drainWake();
  bool terminationRequested() const override;
  // The first of SIGINT, SIGTERM and SIGHUP that came (a terminal's hang-up
  // counts as SIGHUP); none for the break key and SIGQUIT.
  std::optional<int> endSignal() const override;

  int terminalFd() const override;
  TerminalEvents takeTerminalEvents() override;
  bool stopPending() const override;
  int outputFd() const override;
  void stopByTheKernel(int signal) override;
  void takeStopsAgain() override;

  // Makes the wake-up fds readable. Async-signal-safe, callable from any thread.
  void wake() noexcept override;
  // What SIGHUP does, for a terminal that hung up. Callable from any thread.
  void requestTermination() noexcept;

  static constexpr std::array<int, 4> handledSignals = {SIGQUIT, SIGINT, SIGTERM, SIGHUP};
  static constexpr std::array<int, 2> ignoredSignals = {SIGPIPE, SIGXFSZ};
  static constexpr std::array<int, 5> terminalSignals = {SIGWINCH, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU};
  static constexpr std::array<int, 3> stopSignals = {SIGTSTP, SIGTTIN, SIGTTOU};

  // What the handlers reach: the requests and the descriptors they make
  // readable.
  struct Recorded;

 private:
  std::unique_ptr<Recorded> recorded_;
  std::array<struct sigaction, handledSignals.size()> previous_{};
  std::array<struct sigaction, terminalSignals.size()> previousTerminal_{};
  struct sigaction terminalAction_ {};
  std::array<struct sigaction, ignoredSignals.size()> previousIgnored_{};
};

}  // namespace xydist::platform
