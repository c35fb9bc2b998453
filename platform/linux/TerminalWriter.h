#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

namespace xydist::platform {

// What has been sent to the terminal: write calls and bytes.
struct TerminalOutput {
  std::size_t writes = 0;
  std::size_t bytes = 0;
};

// Writes the display's bytes to the terminal. A terminal that stops reading
// (XOFF, a frozen session) holds up a write, but never an end: once an end
// is asked for, or at an end itself, what the terminal does not take at once
// (within a moment at an orderly end) is dropped. Not locked: its owner
// serialises the calls.
class TerminalWriter {
 public:
  // How long an orderly end waits for a terminal that is slow to take its
  // last bytes; an end asked for does not wait.
  static constexpr std::chrono::milliseconds endWait{200};

  enum class Sent {
    all,      // every byte taken
    dropped,  // an end was asked for and the rest was dropped
    gone,     // the terminal is gone: nothing more can be shown
  };

  explicit TerminalWriter(int fd) : fd_(fd) {}

  // Asked before each write: yes when the program is to end.
  void setEndRequested(std::function<bool()> endRequested) { endRequested_ = std::move(endRequested); }
  // Readable whenever that answer may have turned to yes: a write the
  // terminal does not take waits on it beside the terminal. -1: none.
  void setWriteWake(int fd) { writeWake_ = fd; }
  // With atEnd, what the terminal does not take within endWait is dropped.
  Sent send(std::string_view data, bool atEnd = false);
  // A write is under way (for freeing a blocked one); may be asked from any
  // thread.
  bool writing() const { return writing_.load(); }
  const TerminalOutput& output() const { return output_; }

 private:
  int fd_;
  std::function<bool()> endRequested_;
  int writeWake_ = -1;
  std::atomic<bool> writing_{false};
  TerminalOutput output_;
};

}  // namespace xydist::platform
