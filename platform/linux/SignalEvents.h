#pragma once

#include <signal.h>

#include <array>

#include "platform/BreakRequest.h"

namespace xydist::platform {

// The program's signals. Ctrl+\ arrives as SIGQUIT and sets the break
// request; SIGINT, SIGTERM and SIGHUP request the end of the program (and
// the break, which ends it at the next output item). The
// handlers only record the request and make the wake-up fd readable, so a
// wait that polls that fd beside its device returns at once.
//
// One instance at a time: the handlers reach it through process-wide state.
// The destructor puts back the dispositions found at construction.
class SignalEvents {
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

  static constexpr std::array<int, 4> handledSignals = {SIGQUIT, SIGINT, SIGTERM, SIGHUP};

 private:
  int wakeFd_ = -1;
  int terminationFd_ = -1;
  std::array<struct sigaction, handledSignals.size()> previous_{};
};

}  // namespace xydist::platform
