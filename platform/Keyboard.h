#pragma once

#include <optional>

namespace xydist::platform {

// A keystroke as the keyboard delivers it. Code 0 is an extended key (an
// arrow, Home, a function key, a character beyond ASCII); its scan code tells
// which one.
struct Key {
  unsigned char code;
  unsigned char scan;

  friend bool operator==(const Key&, const Key&) = default;
};

// Scan code of the Left-arrow extended key.
inline constexpr unsigned char leftArrowScan = 75;

// Why a wait for a key ended.
enum class KeyWait {
  keyWaiting,
  breakRequested,
  terminationRequested,
};

// The keyboard queue: keys wait in it, oldest first, until they are taken.
// Abstract so that tests can script the keys.
class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // Takes the oldest waiting key; never blocks.
  virtual std::optional<Key> takeKey() = 0;
  // Blocks, without a time limit, until a key is waiting, the break request
  // is set or a termination is requested, and says which (in this order of
  // precedence: termination, break, key; a termination also sets the break
  // request, and either ends the program).
  virtual KeyWait waitForKey() = 0;
  // Drops every key waiting, typed ahead or half received.
  virtual void discardKeys() = 0;
};

}  // namespace xydist::platform
