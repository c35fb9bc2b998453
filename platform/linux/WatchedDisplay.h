#pragma once

#include <functional>
#include <string>

namespace xydist::platform {

// What the keeper of the terminal (TerminalWatch) asks of the display it
// drives through resizes, stops and continues. Abstract so that the keeper's
// paths can be tested without a terminal.
class WatchedDisplay {
 public:
  virtual ~WatchedDisplay() = default;

  // The terminal has a new size: take it and repaint (or wait until it fits).
  virtual void resized() = 0;
  // For a stop: the terminal gets what an end gives it (in the foreground
  // only), and nothing more is written until takeBack.
  virtual void giveBack(bool inForeground) = 0;
  // After a continue in the foreground: mend, set the region, repaint whole.
  virtual void takeBack() = 0;
  // What gives the terminal back its full scrolling region and a visible
  // cursor at its size now; for the crash path, which cannot ask terminfo.
  virtual std::string restoreSequence() const = 0;

  // Asked before each write and whenever the write wakes: when it answers
  // yes (an end or a stop is asked for), what the terminal does not take at
  // once is dropped instead of waited for.
  virtual void setEndRequested(std::function<bool()> endRequested) = 0;
  // A descriptor made readable whenever that answer may have turned to yes.
  // A write the terminal does not take waits on it beside the terminal and
  // drains it, so no write outlasts an end or a stop. -1: none.
  virtual void setWriteWake(int fd) = 0;
  // A write to the terminal is under way.
  virtual bool writing() const = 0;
};

}  // namespace xydist::platform
