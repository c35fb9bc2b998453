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
// - Byte 10 is Enter (code 13), as byte 13 is, except directly after a byte
//   13: a terminal in newline mode sends 13 10 for one Return, and the 10
//   belongs to that Enter and gives no key.
// - Backspace (bytes 8 and 127, TerminalKeys::backspace and ::erase) is code
//   8, scan 14.
// - Byte 28 (Ctrl+\) is the break key: it gives no key, leaves a key half
//   received as it was, and is reported by Decoded::breakKey.
// - ESC [ and ESC O begin a CSI or SS3 sequence, which is one extended key
//   (code 0) when its final byte comes: Left arrow (scan 75), a named key
//   with the PC's scan code, or scan 0 for any other sequence. The numeric
//   keypad in application mode (ESC O p to ESC O y, ESC O M and the
//   operators) gives the keys it is labelled with: digits, Enter, "." "+"
//   "-" "*" "/".
// - A mouse report is one extended key, scan 0: ESC [ M and the three bytes
//   after it, whatever they are, or ESC [ < ... M (or m). Its bytes never
//   become typed characters.
// - Esc followed by any other byte is the Esc key (code 27, scan 1) and then
//   that byte decoded afresh: there are no Alt keys. (Except where the bytes
//   make up TerminalKeys::leftArrow or ::backspace.)
// - A UTF-8 character is one extended key, scan 0; a byte that cannot start
//   or continue one is an extended key, scan 0.
// - A NUL byte is the extended key with scan 3.
//
// A lone Esc, or a key whose remaining bytes do not come, stays pending until
// expire: the reader calls it once the terminal has sent nothing more for the
// Esc pause (about 50 ms). An Enter from byte 13 keeps the decoder pending in
// the same way, without a key: a byte 10 before the pause belongs to it, one
// after the pause is an Enter of its own.
class KeyDecoder {
 public:
  struct Decoded {
    std::vector<Key> keys;  // the keys completed by these bytes, oldest first
    bool breakKey = false;  // byte 28 was among the bytes
  };

  explicit KeyDecoder(TerminalKeys terminal = {});

  Decoded feed(std::string_view bytes);
  // True while a key is half received (a lone Esc among them), or a byte 10
  // would still belong to the Enter before it.
  bool pending() const { return !pending_.empty() || afterCarriageReturn_; }
  // The pause has passed: the half-received key ends. A lone Esc is the Esc
  // key; an unfinished sequence or character one extended key, scan 0. A
  // byte 10 from now on is an Enter of its own. Returns nothing when no key
  // was half received.
  std::vector<Key> expire();
  // Drops a half-received key.
  void reset() {
    pending_.clear();
    afterCarriageReturn_ = false;
  }

 private:
  void decode(unsigned char byte, std::vector<Key>& keys);
  void decodeAfterEscape(unsigned char byte, std::vector<Key>& keys);
  void decodeTerminalSequence(unsigned char byte, std::vector<Key>& keys);
  void settleTerminalSequence(std::vector<Key>& keys);
  void decodeSequence(unsigned char byte, std::vector<Key>& keys);
  void decodeMouseReport(unsigned char byte, std::vector<Key>& keys);
  void emitSequence(std::vector<Key>& keys);
  void abandonPending(std::vector<Key>& keys);
  bool isBackspaceByte(unsigned char byte) const;
  bool beginsTerminalSequence(std::string_view bytes) const;

  TerminalKeys terminal_;
  std::string pending_;  // the bytes of a key not yet complete
  std::size_t utf8Length_ = 0;
  // The last byte decoded was a 13 that gave Enter.
  bool afterCarriageReturn_ = false;
};

}  // namespace xydist::platform
