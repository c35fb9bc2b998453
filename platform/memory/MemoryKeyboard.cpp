/*
 * Plays a queue of keys and events to the program under test. Events at the front of the queue
 * turn into the break request or the termination flag, and status then reports what a wait would
 * find. Polling and waiting share this queue, but only taking a key or discarding removes keys.
 */
#include "platform/memory/MemoryKeyboard.h"

#include <algorithm>
#include <stdexcept>

namespace xydist::platform {

void MemoryKeyboard::type(std::string_view codes) {
  // Through unsigned char, so codes above 127 do not turn negative.
  for (const char c : codes) press({static_cast<unsigned char>(c), 0});
}

void MemoryKeyboard::press(Key key) { script_.emplace_back(key); }

// Fires the whole run of events at the front and stops at the first key, so events behind that key
// stay unfired.
void MemoryKeyboard::fireEvents() {
  while (!script_.empty() && std::holds_alternative<Event>(script_.front())) {
    if (std::get<Event>(script_.front()) == Event::breakKey) {
      breakRequest_.request();
    } else {
      terminationRequested_ = true;
    }
    script_.pop_front();
  }
}

// The order is the priority: termination, then break, then a key, even when keys are waiting too.
std::optional<KeyWait> MemoryKeyboard::status() const {
  if (terminationRequested_) return KeyWait::terminationRequested;
  if (breakRequest_.pending()) return KeyWait::breakRequested;
  if (!script_.empty()) return KeyWait::keyWaiting;
  return std::nullopt;
}

std::optional<Key> MemoryKeyboard::takeKey() {
  if (!script_.empty() && std::holds_alternative<Event>(script_.front())) {
    // The event happens now; the key behind it is taken at a later poll.
    fireEvents();
    return std::nullopt;
  }
  if (script_.empty()) return std::nullopt;
  const Key key = std::get<Key>(script_.front());
  script_.pop_front();
  lastReported_.reset();
  return key;
}

KeyWait MemoryKeyboard::waitForKey() {
  ++waits_;
  fireEvents();
  std::optional<KeyWait> result = status();
  // onDry gets one chance per wait. Events it queues must be fired before status can see them.
  if (!result && onDry) {
    onDry();
    fireEvents();
    result = status();
  }
  if (!result) throw std::logic_error("the scripted keys ran out while the program waits for a key");
  // A real keyboard would report the same request for ever; a program that
  // waits again instead of acting on it would never end.
  if (*result != KeyWait::keyWaiting && lastReported_ == result) {
    throw std::logic_error("the program waits again without acting on the break or termination request");
  }
  lastReported_ = result;
  return *result;
}

// Unfired events in the script are dropped along with the keys.
void MemoryKeyboard::discardKeys() {
  ++discards_;
  script_.clear();
  lastReported_.reset();
}

std::size_t MemoryKeyboard::keysWaiting() const {
  return static_cast<std::size_t>(std::count_if(script_.begin(), script_.end(),
                                                [](const Entry& entry) { return std::holds_alternative<Key>(entry); }));
}

}  // namespace xydist::platform
