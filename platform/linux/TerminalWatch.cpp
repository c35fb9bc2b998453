#include "platform/linux/TerminalWatch.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace xydist::platform {

namespace {

// How long a write may stay blocked after an end was asked for before the
// program's thread is signalled again.
constexpr int freeingPause = 100;  // milliseconds
// How often a program continued in the background looks whether it was
// brought to the foreground (a shell's fg of a job that runs sends no
// SIGCONT), and a stop the kernel dropped (an orphaned process group) looks
// whether the terminal is the program's again.
constexpr int foregroundLook = 200;  // milliseconds

// The terminal's foreground process group is the program's, or the terminal
// is not the program's controlling terminal, where no job control applies.
bool foregroundOf(TerminalSystem& system, int terminalFd) {
  const pid_t group = system.tcgetpgrp(terminalFd);
  return group < 0 || group == system.getpgrp();
}

}  // namespace

TerminalWatch::TerminalWatch(int terminalFd, int outFd, WatchedDisplay& display, WatchedModes& modes,
                             TerminalSignals& events, BreakRequest& breakRequest, TerminalSystem& system)
    : terminalFd_(terminalFd),
      outFd_(outFd),
      display_(display),
      modes_(modes),
      events_(events),
      breakRequest_(breakRequest),
      system_(system),
      drawer_(pthread_self()) {
  quitFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (quitFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  // A write gives up for an end, for a stop taken here, and for a stop not
  // yet taken (this thread may be the one that writes).
  display_.setEndRequested(
      [this] { return ending_.load() || endRequested() || stopDue_.load() || events_.stopPending(); });
  display_.setWriteWake(events_.outputFd());
  // Every signal is taken on the program's own thread, whose blocked write
  // it must interrupt; the faults stay with whoever makes them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&all, fault);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    thread_ = std::thread([this] { watch(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(quitFd_);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TerminalWatch::~TerminalWatch() {
  // The program ends (a break already acted on is no longer pending): a
  // repaint under way gives up what the terminal does not take.
  ending_.store(true);
  events_.wake();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(quitFd_, &one, sizeof one);
  thread_.join();
  close(quitFd_);
  display_.setWriteWake(-1);
  display_.setEndRequested({});
}

bool TerminalWatch::awaitForeground(int terminalFd, TerminalSignals& events, const BreakRequest& breakRequest,
                                    TerminalSystem& system) {
  for (;;) {
    if (events.terminationRequested() || breakRequest.pending()) return false;
    if (foregroundOf(system, terminalFd)) {
      events.takeStopsAgain();
      return true;
    }
    // Raised on this thread: the call returns at the continue, whose
    // handler has run by then.
    events.stopByTheKernel(SIGTTOU);
    if (events.takeTerminalEvents().continued) continue;
    // The kernel dropped the stop (an orphaned process group): wait for the
    // terminal, or an end, without a stop.
    pollfd fd{events.terminalFd(), POLLIN, 0};
    ::poll(&fd, 1, foregroundLook);
  }
}

bool TerminalWatch::inForeground() const { return foregroundOf(system_, terminalFd_); }

bool TerminalWatch::endRequested() const { return events_.terminationRequested() || breakRequest_.pending(); }

void TerminalWatch::watch() {
  TerminalSignals::TerminalEvents due;
  bool stopped = false;     // stopped by this watch, not yet continued
  bool background = false;  // continued in the background, the terminal given back
  for (;;) {
    // Events held back by a write that has ended since are taken at once; a
    // write still blocked after an end was asked for, or still holding
    // events back, is looked at again after a pause.
    const bool blocked = display_.writing();
    const bool held = due.resized || due.stopRequested != 0 || due.continued;
    const int timeout = held && !blocked && !stopped   ? 0
                        : blocked && (endRequested() || held) ? freeingPause
                        : background || stopped            ? foregroundLook
                                                           : -1;
    pollfd fds[2] = {{events_.terminalFd(), POLLIN, 0}, {quitFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
    const TerminalSignals::TerminalEvents came = events_.takeTerminalEvents();
    due.resized = due.resized || came.resized;
    if (came.stopRequested != 0) {
      due.stopRequested = came.stopRequested;
    } else if (came.touchedInBackground != 0 && !inForeground()) {
      due.stopRequested = came.touchedInBackground;
    }
    due.continued = due.continued || came.continued;
    if (due.stopRequested != 0 && !stopped && !stopDue_.load()) {
      // A write under way gives up now; its wake-up tells it so.
      stopDue_.store(true);
      events_.wake();
    }

    if (display_.writing()) {
      // A write that still blocks (a descriptor another program made
      // blocking): signalling the program's thread again makes it give the
      // write up once an end is asked for.
      if (ready == 0 && endRequested()) {
        system_.pthreadKill(drawer_, events_.terminationRequested() ? SIGTERM : SIGQUIT);
      }
      continue;
    }
    if (stopped) {
      // Until the continue, a request to stop is one that came before the
      // stop took effect (a read in the background asks again and again).
      due.stopRequested = 0;
      stopDue_.store(false);
      // No continue within the look: the stop did not take (the kernel
      // dropped it), so the program runs and the terminal is looked at.
      if (!due.continued && ready != 0) continue;
      stopped = false;
      due.continued = true;
    }
    if (due.stopRequested != 0) {
      const int signal = due.stopRequested;
      due.stopRequested = 0;
      due.continued = false;  // a continue counts only after this stop
      stop(signal);
      stopped = true;
      continue;
    }
    if (background && !due.continued && inForeground()) due.continued = true;
    if (due.continued) {
      due.continued = false;
      due.resized = false;  // the continue takes the size anyway
      background = !continued();
    }
    if (due.resized) {
      due.resized = false;
      display_.resized();
      modes_.setCrashRestore(outFd_, display_.restoreSequence());
    }
  }
}

void TerminalWatch::stop(int signal) {
  const bool foreground = inForeground();
  display_.giveBack(foreground);
  modes_.giveBack(foreground);
  stopDue_.store(false);
  // The continue after it is the event that takes the terminal again.
  events_.stopByTheKernel(signal);
}

bool TerminalWatch::continued() {
  if (!inForeground()) {
    // The terminal is another's now: nothing is written and the modes are
    // left as they are, until a continue in the foreground. As a
    // full-screen program does, the station stops again at once (the
    // kernel's stop for output from the background), so that a shell's fg,
    // which continues only a job it knows stopped, finds it so, and no key
    // meant for the shell is raced for. Where the kernel does not stop it
    // (an orphaned process group) it goes on, writing nothing.
    display_.giveBack(false);
    modes_.giveBack(false);
    // An end asked for with the continue is taken instead: a shell's kill
    // of a stopped job sends SIGTERM and then SIGCONT, and a stop again
    // would hold the end until the job came to the foreground.
    if (events_.terminationRequested()) return false;
    events_.stopByTheKernel(SIGTTOU);
    return false;
  }
  events_.takeStopsAgain();
  modes_.takeBack();
  display_.takeBack();
  modes_.setCrashRestore(outFd_, display_.restoreSequence());
  return true;
}

}  // namespace xydist::platform
