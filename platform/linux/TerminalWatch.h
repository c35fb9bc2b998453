#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

#include "platform/BreakRequest.h"
#include "platform/linux/TerminalSignals.h"
#include "platform/linux/TerminalSystem.h"
#include "platform/linux/WatchedDisplay.h"
#include "platform/linux/WatchedModes.h"

namespace xydist::platform {

// Keeps the terminal the station's while it runs, as a full-screen program
// does under job control. A thread beside the program's own waits for the
// terminal's signals and:
// - after a resize, has the display take the new size and repaint;
// - asked to stop (SIGTSTP, SIGTTIN, SIGTTOU), gives the terminal back as an
//   end does (the display's end, the saved modes) and has the kernel stop the
//   program by that same signal, so that a shell tells the stop as its own;
// - continued after any stop, takes the terminal again (modes, mended
//   state, scrolling region, a whole repaint), but only when the program is
//   in the terminal's foreground process group: continued in the background
//   it writes nothing, leaves the modes alone and is stopped again by the
//   kernel (SIGTTOU), unless an end came with the continue;
// - tells a write to the terminal under way to give up once an end or a stop
//   is asked for (the display's wake-up), and signals the program's thread
//   again should its write still block, so the end is never held up by a
//   terminal that stopped reading.
// Keys and records that come while the program is stopped wait in their
// devices. The destructor stops the thread and joins it.
class TerminalWatch {
 public:
  // Made on the program's own thread, the one that draws and is freed.
  // terminalFd is the terminal the modes belong to; outFd the one the
  // display and the fatal signals' restore write to.
  TerminalWatch(int terminalFd, int outFd, WatchedDisplay& display, WatchedModes& modes, TerminalSignals& events,
                BreakRequest& breakRequest, TerminalSystem& system = TerminalSystem::host());
  ~TerminalWatch();
  TerminalWatch(const TerminalWatch&) = delete;
  TerminalWatch& operator=(const TerminalWatch&) = delete;

  // At start, before anything touches the terminal: a program started in
  // the background is stopped by the kernel (SIGTTOU), costing nothing,
  // until it is continued in the foreground. False when an end (or the
  // break) was asked for meanwhile: the program then ends without having
  // touched the terminal.
  static bool awaitForeground(int terminalFd, TerminalSignals& events, const BreakRequest& breakRequest,
                              TerminalSystem& system = TerminalSystem::host());

 private:
  void watch();
  // Gives the terminal back and has the kernel stop the program.
  void stop(int signal);
  // Takes the terminal again when in the foreground; false when not.
  bool continued();
  bool inForeground() const;
  bool endRequested() const;

  int terminalFd_;
  int outFd_;
  WatchedDisplay& display_;
  WatchedModes& modes_;
  TerminalSignals& events_;
  BreakRequest& breakRequest_;
  TerminalSystem& system_;
  pthread_t drawer_;
  // A stop taken from the signals and not yet made: a write under way gives up.
  std::atomic<bool> stopDue_{false};
  // The program ends: the watch's own write gives up too.
  std::atomic<bool> ending_{false};
  int quitFd_ = -1;
  std::thread thread_;
};

}  // namespace xydist::platform
