#pragma once

#include <pthread.h>

#include <thread>

#include "platform/BreakRequest.h"
#include "platform/linux/SignalEvents.h"
#include "platform/linux/TerminalDisplay.h"
#include "platform/linux/TerminalModes.h"

namespace xydist::platform {

// Keeps the terminal the station's while it runs, as a full-screen program
// does under job control. A thread beside the program's own waits for the
// terminal's signals (SignalEvents) and:
// - after a resize, has the display take the new size and repaint;
// - asked to stop (SIGTSTP, SIGTTIN, SIGTTOU), gives the terminal back as an
//   end does (the display's end, the saved modes) and stops the program;
// - continued after any stop, takes the terminal again (modes, mended
//   state, scrolling region, a whole repaint), but only when the program is
//   in the terminal's foreground process group: continued in the background
//   it writes nothing and leaves the modes alone;
// - once an end is asked for (termination or break), frees the program's
//   thread from a write to the terminal that still blocks, by signalling it
//   again, so the end is never held up by a terminal that stopped reading.
// Keys and records that come while the program is stopped wait in their
// devices. The destructor stops the thread and joins it.
class TerminalWatch {
 public:
  // Made on the program's own thread, the one that draws and is freed.
  // terminalFd is the terminal the modes belong to; outFd the one the
  // display and the fatal signals' restore write to.
  TerminalWatch(int terminalFd, int outFd, TerminalDisplay& display, TerminalModes& modes, SignalEvents& events,
                BreakRequest& breakRequest);
  ~TerminalWatch();
  TerminalWatch(const TerminalWatch&) = delete;
  TerminalWatch& operator=(const TerminalWatch&) = delete;

 private:
  void watch();
  void stop();
  // Takes the terminal again when in the foreground; false when not.
  bool continued();
  bool inForeground() const;
  bool endRequested() const;

  int terminalFd_;
  int outFd_;
  TerminalDisplay& display_;
  TerminalModes& modes_;
  SignalEvents& events_;
  BreakRequest& breakRequest_;
  pthread_t drawer_;
  int quitFd_ = -1;
  std::thread thread_;
};

}  // namespace xydist::platform
