#pragma once

namespace xydist::platform {

// The terminal's signals as the keeper of the terminal (TerminalWatch) sees
// them: what came, and the kernel's own stop. Abstract so that the keeper's
// paths can be tested without signals.
class TerminalSignals {
 public:
  virtual ~TerminalSignals() = default;

  struct TerminalEvents {
    bool resized = false;
    // The signal that asked for a stop: SIGTSTP, or SIGTTIN or SIGTTOU sent
    // by a process; 0 for none.
    int stopRequested = 0;
    // SIGTTIN or SIGTTOU from the kernel: the terminal was touched from the
    // background (a stop only while that still holds: the signal may come
    // late, after the program was brought to the foreground); 0 for none.
    int touchedInBackground = 0;
    bool continued = false;
  };

  // Readable after any handled signal or wake-up; drained only by the keeper.
  virtual int terminalFd() const = 0;
  // What came since the last call; drains terminalFd first.
  virtual TerminalEvents takeTerminalEvents() = 0;
  // A stop asked for and not yet taken.
  virtual bool stopPending() const = 0;
  virtual bool terminationRequested() const = 0;
  // Readable whenever an end or a stop may have been asked for; for the
  // display's writes, which drain it.
  virtual int outputFd() const = 0;
  // Makes every wake-up descriptor readable.
  virtual void wake() noexcept = 0;

  // The kernel's own stop by signal (SIGTSTP, SIGTTIN or SIGTTOU), as for
  // any program: the stop signals' handlers reset, the signal raised on the
  // calling thread (SIGSTOP where the kernel would drop that one: an
  // orphaned process group). Returns once the program is continued. The
  // handlers stay
  // reset, so that a read or write from the background stops the program
  // at once, until takeStopsAgain.
  virtual void stopByTheKernel(int signal) = 0;
  // The stop signals are recorded again (the terminal is the program's).
  virtual void takeStopsAgain() = 0;
};

}  // namespace xydist::platform
