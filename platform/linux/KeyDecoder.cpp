#include "platform/linux/KeyDecoder.h"

#include <utility>

namespace xydist::platform {

namespace {

constexpr unsigned char escapeByte = 0x1b;
constexpr unsigned char breakByte = 0x1c;  // Ctrl+backslash
constexpr unsigned char enterByte = 0x0d;
constexpr unsigned char lineFeedByte = 0x0a;
constexpr Key enterKey{enterByte, 0};
constexpr Key backspaceKey{8, 14};
constexpr Key escapeKey{escapeByte, 1};
// Longer parameter runs are kept only in part: such a key is unknown anyway.
constexpr std::size_t maxSequenceLength = 32;

// The sequences that terminals (xterm and its kin, the Linux console, rxvt)
// send for the keys a PC keyboard reports with these scan codes.
struct NamedKey {
  std::string_view sequence;
  unsigned char scan;
};

constexpr NamedKey namedKeys[] = {
    {"\x1b[A", 72},    {"\x1b[B", 80},    {"\x1b[C", 77},    {"\x1b[D", leftArrowScan},
    {"\x1b[H", 71},    {"\x1b[F", 79},    {"\x1bOA", 72},    {"\x1bOB", 80},
    {"\x1bOC", 77},    {"\x1bOD", leftArrowScan},            {"\x1bOH", 71},
    {"\x1bOF", 79},    {"\x1b[1~", 71},   {"\x1b[2~", 82},   {"\x1b[3~", 83},
    {"\x1b[4~", 79},   {"\x1b[5~", 73},   {"\x1b[6~", 81},   {"\x1b[7~", 71},
    {"\x1b[8~", 79},   {"\x1bOP", 59},    {"\x1bOQ", 60},    {"\x1bOR", 61},
    {"\x1bOS", 62},    {"\x1b[11~", 59},  {"\x1b[12~", 60},  {"\x1b[13~", 61},
    {"\x1b[14~", 62},  {"\x1b[15~", 63},  {"\x1b[17~", 64},  {"\x1b[18~", 65},
    {"\x1b[19~", 66},  {"\x1b[20~", 67},  {"\x1b[21~", 68},  {"\x1b[23~", 133},
    {"\x1b[24~", 134}, {"\x1b[[A", 59},   {"\x1b[[B", 60},   {"\x1b[[C", 61},
    {"\x1b[[D", 62},   {"\x1b[[E", 63},
};

// The numeric keypad in application mode: ESC O and this final byte give the
// key the keypad is labelled with ("," and "=" on the keypads that have them).
struct KeypadKey {
  char final;
  unsigned char code;
};

constexpr KeypadKey keypadKeys[] = {
    {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'}, {'v', '6'},
    {'w', '7'}, {'x', '8'}, {'y', '9'}, {'M', enterByte}, {'n', '.'}, {'k', '+'}, {'m', '-'},
    {'j', '*'}, {'o', '/'}, {'l', ','}, {'X', '='},
};

// An X10 mouse report: these bytes, then three more of any value.
constexpr std::string_view mouseReportStart = "\x1b[M";
constexpr std::size_t mouseReportLength = mouseReportStart.size() + 3;

// Scan code for an extended key the table does not name.
constexpr unsigned char unknownScan = 0;
// A NUL byte (Ctrl+@, Ctrl+Space) is the extended key with this scan code.
constexpr unsigned char nulScan = 3;

bool sequenceByte(unsigned char byte) { return byte >= 0x20 && byte <= 0x7e; }
bool utf8Lead(unsigned char byte) { return byte >= 0xc2 && byte <= 0xf4; }

// A terminal's own Backspace byte counts unless it would take the place of a
// key the station needs (Enter, Esc, the break key) or is no byte at all.
bool usableBackspaceByte(unsigned char byte) {
  return byte != 0 && byte != enterByte && byte != lineFeedByte && byte != escapeByte && byte != breakByte;
}

}  // namespace

KeyDecoder::KeyDecoder(TerminalKeys terminal) : terminal_(std::move(terminal)) {}

KeyDecoder::Decoded KeyDecoder::feed(std::string_view bytes) {
  Decoded decoded;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == breakByte) {
      decoded.breakKey = true;
      continue;
    }
    // The 10 of a 13 10 that ended one line: the 13 was the Enter.
    const bool belongsToEnter = byte == lineFeedByte && std::exchange(afterCarriageReturn_, false);
    if (!belongsToEnter) decode(byte, decoded.keys);
  }
  return decoded;
}

std::vector<Key> KeyDecoder::expire() {
  std::vector<Key> keys;
  while (!pending_.empty()) abandonPending(keys);
  // A 13 among those bytes came before the pause too.
  afterCarriageReturn_ = false;
  return keys;
}

bool KeyDecoder::isBackspaceByte(unsigned char byte) const {
  if (byte == 0x08 || byte == 0x7f) return true;
  if (terminal_.erase == byte && usableBackspaceByte(byte)) return true;
  return terminal_.backspace.size() == 1 && static_cast<unsigned char>(terminal_.backspace[0]) == byte &&
         usableBackspaceByte(byte);
}

bool KeyDecoder::beginsTerminalSequence(std::string_view bytes) const {
  return (terminal_.leftArrow.size() > 1 && terminal_.leftArrow.starts_with(bytes)) ||
         (terminal_.backspace.size() > 1 && terminal_.backspace.starts_with(bytes));
}

void KeyDecoder::decode(unsigned char byte, std::vector<Key>& keys) {
  afterCarriageReturn_ = false;
  if (pending_.empty()) {
    if (byte == enterByte || byte == lineFeedByte) {
      keys.push_back(enterKey);
      afterCarriageReturn_ = byte == enterByte;
    } else if (byte == escapeByte) {
      pending_.push_back(static_cast<char>(byte));
    } else if (isBackspaceByte(byte)) {
      keys.push_back(backspaceKey);
    } else if (byte == 0) {
      keys.push_back({0, nulScan});
    } else if (byte < 0x80) {
      keys.push_back({byte, 0});
    } else if (utf8Lead(byte)) {
      utf8Length_ = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
      pending_.push_back(static_cast<char>(byte));
    } else {
      // Not the start of a UTF-8 character.
      keys.push_back({0, unknownScan});
    }
    return;
  }

  if (static_cast<unsigned char>(pending_[0]) != escapeByte) {
    if ((byte & 0xc0) == 0x80) {
      pending_.push_back(static_cast<char>(byte));
      if (pending_.size() == utf8Length_) {
        pending_.clear();
        keys.push_back({0, unknownScan});
      }
      return;
    }
    abandonPending(keys);
    decode(byte, keys);
    return;
  }

  if (pending_.size() == 1) {
    decodeAfterEscape(byte, keys);
  } else if (pending_[1] == '[' || pending_[1] == 'O') {
    decodeSequence(byte, keys);
  } else {
    decodeTerminalSequence(byte, keys);
  }
}

void KeyDecoder::decodeAfterEscape(unsigned char byte, std::vector<Key>& keys) {
  if (byte == '[' || byte == 'O') {
    pending_.push_back(static_cast<char>(byte));
    return;
  }
  std::string candidate = pending_;
  candidate.push_back(static_cast<char>(byte));
  if (beginsTerminalSequence(candidate)) {
    pending_ = std::move(candidate);
    settleTerminalSequence(keys);
    return;
  }
  // Esc and any other byte: the Esc key, then that byte's own key.
  pending_.clear();
  keys.push_back(escapeKey);
  decode(byte, keys);
}

void KeyDecoder::decodeTerminalSequence(unsigned char byte, std::vector<Key>& keys) {
  pending_.push_back(static_cast<char>(byte));
  settleTerminalSequence(keys);
}

// A sequence of the terminal's own that is not CSI or SS3 (a kcub1 of ESC D):
// taken while the bytes still match it, else Esc and the bytes as they are.
void KeyDecoder::settleTerminalSequence(std::vector<Key>& keys) {
  if (pending_ == terminal_.leftArrow) {
    pending_.clear();
    keys.push_back({0, leftArrowScan});
  } else if (pending_ == terminal_.backspace) {
    pending_.clear();
    keys.push_back(backspaceKey);
  } else if (!beginsTerminalSequence(pending_)) {
    abandonPending(keys);
  }
}

void KeyDecoder::decodeSequence(unsigned char byte, std::vector<Key>& keys) {
  const std::size_t length = pending_.size();
  if (pending_.starts_with(mouseReportStart)) {
    decodeMouseReport(byte, keys);
    return;
  }
  // The Linux console's ESC [ [ x: exactly one more byte.
  if (length == 3 && pending_[1] == '[' && pending_[2] == '[') {
    if (sequenceByte(byte)) {
      pending_.push_back(static_cast<char>(byte));
      emitSequence(keys);
    } else {
      abandonPending(keys);
      decode(byte, keys);
    }
    return;
  }

  // SS3: parameter bytes (ESC O 2 P, a shifted function key), then one
  // final byte.
  if (pending_[1] == 'O') {
    if (byte >= 0x40 && byte <= 0x7e) {
      pending_.push_back(static_cast<char>(byte));
      emitSequence(keys);
    } else if (byte >= 0x30 && byte <= 0x3f) {
      if (pending_.size() < maxSequenceLength) pending_.push_back(static_cast<char>(byte));
    } else {
      abandonPending(keys);
      decode(byte, keys);
    }
    return;
  }

  // CSI: parameter and intermediate bytes, then one final byte. ESC [ M
  // begins an X10 mouse report instead; ESC [ < ... M, an SGR one, is a CSI.
  if (length == 2 && (byte == '[' || byte == 'M')) {
    pending_.push_back(static_cast<char>(byte));
  } else if (byte >= 0x40 && byte <= 0x7e) {
    pending_.push_back(static_cast<char>(byte));
    emitSequence(keys);
  } else if (byte >= 0x20 && byte <= 0x3f) {
    if (pending_.size() < maxSequenceLength) pending_.push_back(static_cast<char>(byte));
  } else {
    abandonPending(keys);
    decode(byte, keys);
  }
}

// The three bytes after ESC [ M are the button and the position, each a byte
// of any value (the break key aside, which feed takes first).
void KeyDecoder::decodeMouseReport(unsigned char byte, std::vector<Key>& keys) {
  pending_.push_back(static_cast<char>(byte));
  if (pending_.size() == mouseReportLength) {
    pending_.clear();
    keys.push_back({0, unknownScan});
  }
}

void KeyDecoder::emitSequence(std::vector<Key>& keys) {
  const std::string sequence = std::exchange(pending_, {});
  if (!terminal_.leftArrow.empty() && sequence == terminal_.leftArrow) {
    keys.push_back({0, leftArrowScan});
    return;
  }
  if (terminal_.backspace.size() > 1 && sequence == terminal_.backspace) {
    keys.push_back(backspaceKey);
    return;
  }
  for (const NamedKey& named : namedKeys) {
    if (sequence == named.sequence) {
      keys.push_back({0, named.scan});
      return;
    }
  }
  if (sequence.size() == 3 && sequence[1] == 'O') {
    for (const KeypadKey& keypad : keypadKeys) {
      if (sequence[2] == keypad.final) {
        keys.push_back({keypad.code, 0});
        return;
      }
    }
  }
  keys.push_back({0, unknownScan});
}

// Ends a key whose remaining bytes did not come, or a sequence broken by a
// byte that cannot belong to it: a lone Esc is the Esc key; the start of a
// sequence of the terminal's own is the Esc key and then its bytes decoded
// afresh; anything else one unknown extended key.
void KeyDecoder::abandonPending(std::vector<Key>& keys) {
  const std::string bytes = std::exchange(pending_, {});
  if (bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) == escapeByte) {
    keys.push_back(escapeKey);
  } else if (static_cast<unsigned char>(bytes[0]) == escapeByte && bytes[1] != '[' && bytes[1] != 'O') {
    keys.push_back(escapeKey);
    for (std::size_t i = 1; i < bytes.size(); ++i) decode(static_cast<unsigned char>(bytes[i]), keys);
  } else {
    keys.push_back({0, unknownScan});
  }
}

}  // namespace xydist::platform
