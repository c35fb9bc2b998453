#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/BreakRequest.h"
#include "platform/Keyboard.h"
#include "platform/linux/KeyDecoder.h"
#include "platform/linux/SignalEvents.h"

namespace xydist::platform {

class TerminalDisplay;
class TerminalModes;

// What the terminal sends for the Left-arrow and the Backspace key, as its
// terminfo entry gives them (kcub1, kbs), and its erase character as the
// modes had it before the program took the terminal (VERASE).
TerminalKeys terminalKeysOf(const TerminalDisplay& display, const TerminalModes& modes);

// The keyboard of the controlling terminal, which is in non-canonical mode
// without echo and without signal characters.
//
// A reader thread beside the program's own takes the keystrokes as they
// arrive, whatever the program is doing: it decodes them (KeyDecoder) into
// the typed-ahead queue, and for Ctrl+\ (byte 28) it sets the break request,
// wakes the program's waits through SignalEvents::wake and touches nothing
// else. A lone Esc becomes the Esc key once nothing more has come for
// escapeWait; a byte 10 within escapeWait of the byte 13 before it belongs to
// that Enter. A terminal that hangs up requests the end of the program as
// SIGHUP does. Signals other than the faults are blocked in the reader, so
// they reach the program's thread. The destructor stops the reader and joins
// it.
class LinuxKeyboard : public Keyboard {
 public:
  static constexpr std::chrono::milliseconds defaultEscapeWait{50};

  // typedAhead: bytes the terminal sent before the keyboard was taken over
  // (read while the display waited for its cursor report); they are keys
  // typed ahead.
  LinuxKeyboard(int fd, BreakRequest& breakRequest, SignalEvents& events, TerminalKeys terminal = {},
                std::string_view typedAhead = {}, std::chrono::milliseconds escapeWait = defaultEscapeWait);
  ~LinuxKeyboard() override;
  LinuxKeyboard(const LinuxKeyboard&) = delete;
  LinuxKeyboard& operator=(const LinuxKeyboard&) = delete;

  std::optional<Key> takeKey() override;
  KeyWait waitForKey() override;
  // Drops the queue, a key half received and what the terminal holds unread.
  void discardKeys() override;

 private:
  using Clock = std::chrono::steady_clock;

  void readTerminal();
  // Reads what the terminal holds, if anything; false once it has hung up.
  bool readAvailable();
  void expireIfDue();
  // Queues decoded keys; the caller holds mutex_.
  void queue(const KeyDecoder::Decoded& decoded);
  void queue(const std::vector<Key>& keys);
  int pauseLeft();

  int fd_;
  BreakRequest& breakRequest_;
  SignalEvents& events_;
  std::chrono::milliseconds escapeWait_;
  int stopFd_ = -1;  // readable once the reader is to end
  int keysFd_ = -1;  // made readable whenever keys are queued

  std::mutex mutex_;  // guards what follows, and every read of the terminal
  KeyDecoder decoder_;
  std::deque<Key> keys_;
  Clock::time_point pendingSince_{};

  std::thread reader_;
};

}  // namespace xydist::platform
