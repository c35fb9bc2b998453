#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Keyboard.h"

namespace xydist::platform {

// What this terminal sends for two keys beyond the usual ones.
struct TerminalKeys {
  // The Left-arrow key (terminfo kcub1); ESC [ D and ESC O D are Left arrow
  // whatever this says.
  std::string leftArrow;
  // The Backspace key (terminfo kbs); bytes 8 and 127 are Backspace whatever
  // this says.
  std::string backspace;
  // The terminal's erase character (VERASE of its saved modes); 0 for none.
  unsigned char erase = 0;
};

// Turns the bytes a terminal sends into keystrokes. Pure: no device, no
// clock. The bytes may arrive split across feed calls in any way; the keys
// come out the same, in order, as long as expire is not called in between.
//
// - A byte 32 to 126, and every control byte but the ones below, is its own
//   code (scan 0).
// - Backspace (bytes 8 and 127, TerminalKeys::backspace and ::erase) is code
//   8, scan 14.
// - Byte 28 (Ctrl+\) is the break key: it gives no key, leaves a key half
//   received as it was, and is reported by Decoded::breakKey.
// - ESC [ and ESC O begin a CSI or SS3 sequence, which is one extended key
//   (code 0) when its final byte comes: Left arrow (scan 75), a named key
//   with the PC's scan code, or scan 0 for any other sequence.
// - Esc followed by any other byte is the Esc key (code 27, scan 1) and then
//   that byte decoded afresh: there are no Alt keys. (Except where the bytes
//   make up TerminalKeys::leftArrow or ::backspace.)
// - A UTF-8 character is one extended key, scan 0; a byte that cannot start
//   or continue one is an extended key, scan 0.
// - A NUL byte is the extended key with scan 3.
//
// A lone Esc, or a key whose remaining bytes do not come, stays pending until
// expire: the reader calls it once the terminal has sent nothing more for the
// Esc pause (about 50 ms).
class KeyDecoder {
 public:
  struct Decoded {
    std::vector<Key> keys;  // the keys completed by these bytes, oldest first
    bool breakKey = false;  // byte 28 was among the bytes
  };

  explicit KeyDecoder(TerminalKeys terminal = {});

  Decoded feed(std::string_view bytes);
  // True while a key is half received (a lone Esc among them).
  bool pending() const { return !pending_.empty(); }
  // The pause has passed: the half-received key ends. A lone Esc is the Esc
  // key; an unfinished sequence or character one extended key, scan 0.
  // Returns nothing when nothing was pending.
  std::vector<Key> expire();
  // Drops a half-received key.
  void reset() { pending_.clear(); }

 private:
  void decode(unsigned char byte, std::vector<Key>& keys);
  void decodeAfterEscape(unsigned char byte, std::vector<Key>& keys);
  void decodeTerminalSequence(unsigned char byte, std::vector<Key>& keys);
  void settleTerminalSequence(std::vector<Key>& keys);
  void decodeSequence(unsigned char byte, std::vector<Key>& keys);
  void emitSequence(std::vector<Key>& keys);
  void abandonPending(std::vector<Key>& keys);
  bool isBackspaceByte(unsigned char byte) const;
  bool beginsTerminalSequence(std::string_view bytes) const;

  TerminalKeys terminal_;
  std::string pending_;  // the bytes of a key not yet complete
  std::size_t utf8Length_ = 0;
};

}  // namespace xydist::platform
