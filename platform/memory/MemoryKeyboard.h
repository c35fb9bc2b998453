#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "platform/Keyboard.h"
#include "platform/BreakRequest.h"

namespace xydist::platform {

// A keyboard played from a script, for tests. The script holds keys and
// events; an event (the break key, a termination request) fires when it
// reaches the front of the queue, so the keys behind it are still waiting
// when the program notices it.
class MemoryKeyboard : public Keyboard {
 public:
  enum class Event { breakKey, termination };

  explicit MemoryKeyboard(BreakRequest& breakRequest) : breakRequest_(breakRequest) {}

  // Appends plain keys, one per character code.
  void type(std::string_view codes);
  void press(Key key);
  void breakHere() { script_.emplace_back(Event::breakKey); }
  void terminateHere() { script_.emplace_back(Event::termination); }

  // Runs when a wait finds nothing waiting; it may type keys or set the
  // break request or a termination. A wait that still finds nothing is a
  // fault of the test's script and throws std::logic_error, as does a second
  // wait in a row that reports the same break or termination request.
  std::function<void()> onDry;

  std::optional<Key> takeKey() override;
  KeyWait waitForKey() override;
  void discardKeys() override;

  std::size_t keysWaiting() const;
  int waits() const { return waits_; }
  int discards() const { return discards_; }
  bool terminationRequested() const { return terminationRequested_; }

 private:
  using Entry = std::variant<Key, Event>;

  void fireEvents();
  std::optional<KeyWait> status() const;

  BreakRequest& breakRequest_;
  std::deque<Entry> script_;
  bool terminationRequested_ = false;
  std::optional<KeyWait> lastReported_;
  int waits_ = 0;
  int discards_ = 0;
};

}  // namespace xydist::platform
