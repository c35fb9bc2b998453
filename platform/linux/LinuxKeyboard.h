#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Keyboard.h"
#include "platform/linux/SignalEvents.h"
#include "platform/BreakRequest.h"

namespace xydist::platform {

// The keyboard of the controlling terminal. The terminal is already in
// non-canonical mode without echo; Ctrl+\ never arrives as a byte (it is
// SIGQUIT, see SignalEvents).
//
// Bytes become keys: a plain byte is its own code, the Backspace key's byte
// is code 8; a CSI or SS3 sequence, an Alt combination (Esc and any other
// byte or character) and a UTF-8 character each become one extended key
// (code 0), Left arrow with scan code 75; an Esc byte with nothing after it
// within escapeWait is the Esc key.
class LinuxKeyboard : public Keyboard {
 public:
  static constexpr std::chrono::milliseconds defaultEscapeWait{50};

  // leftArrow: the terminal's own Left-arrow sequence (terminfo kcub1), if
  // it has one beside ESC [ D and ESC O D. backspace: what the terminal's
  // Backspace key sends (terminfo kbs), most often DEL; that byte is the
  // Backspace key, code 8.
  LinuxKeyboard(int fd, const BreakRequest& breakRequest, SignalEvents& events, std::string leftArrow = {},
                std::string backspace = "\x7f", std::chrono::milliseconds escapeWait = defaultEscapeWait);

  std::optional<Key> takeKey() override;
  KeyWait waitForKey() override;
  void discardKeys() override;

  // Bytes the terminal sent before the keyboard was taken over (read while
  // the display waited for its cursor report): they are keys typed ahead.
  void typedAhead(std::string_view bytes);

 private:
  using Clock = std::chrono::steady_clock;

  // Reads what the terminal holds now, without blocking.
  void readAvailable();
  void readOnce();
  void decode(unsigned char byte);
  void emitSequence();
  void abandonPending();
  void completeIfDue();
  int pollTimeout() const;

  int fd_;
  const BreakRequest& breakRequest_;
  SignalEvents& events_;
  std::string leftArrow_;
  unsigned char backspaceByte_;
  std::chrono::milliseconds escapeWait_;

  std::deque<Key> keys_;
  std::string pending_;  // the bytes of a key not yet complete
  std::size_t utf8Length_ = 0;
  Clock::time_point pendingSince_{};
  bool hungUp_ = false;
};

}  // namespace xydist::platform
