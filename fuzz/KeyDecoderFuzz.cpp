// Any bytes as what a terminal sends, split across reads as the input
// chooses, for a terminal whose own Left-arrow and Backspace sequences and
// erase character the input chooses too. Any split gives the keys of one
// read when no pause intervenes, a pause with nothing pending changes
// nothing, no byte gives more than one key, and every key is one the
// keyboard can deliver.
//
// Input: the lengths of the Left-arrow and Backspace sequences and the erase
// character, those sequences, then reads, each a header byte (its length in
// the low six bits, 0x40 for a pause before it) and its bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/KeyDecoder.h"

namespace {

using xydist::platform::Key;
using xydist::platform::KeyDecoder;
using xydist::platform::TerminalKeys;

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr unsigned char breakByte = 28;

struct Read {
  std::string_view bytes;
  bool pauseBefore;
};

struct Outcome {
  std::vector<Key> keys;
  bool breakKey = false;
  bool pending = false;
  std::vector<Key> afterPause;
};

void append(std::vector<Key>& keys, const std::vector<Key>& more) { keys.insert(keys.end(), more.begin(), more.end()); }

// The reads fed one after another with no pause, then the pause.
Outcome feedAll(const TerminalKeys& terminal, const std::vector<std::string_view>& reads) {
  KeyDecoder decoder(terminal);
  Outcome outcome;
  for (const std::string_view read : reads) {
    KeyDecoder::Decoded decoded = decoder.feed(read);
    append(outcome.keys, decoded.keys);
    outcome.breakKey = outcome.breakKey || decoded.breakKey;
  }
  outcome.pending = decoder.pending();
  outcome.afterPause = decoder.expire();
  require(!decoder.pending());
  return outcome;
}

bool operator==(const Outcome& a, const Outcome& b) {
  return a.keys == b.keys && a.breakKey == b.breakKey && a.pending == b.pending && a.afterPause == b.afterPause;
}

// A key the keyboard can deliver: an extended key (code 0), Backspace,
// Esc, or a plain code that no other key takes (byte 10 is Enter, 13).
void checkKey(const Key& key) {
  if (key.code == 0) return;
  if (key.code == 8) {
    require(key.scan == 14);
  } else if (key.code == 27) {
    require(key.scan == 1);
  } else {
    require(key.scan == 0 && key.code < 0x80 && key.code != breakByte && key.code != 0x7f && key.code != '\n');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t leftLength = data[0] % 8;
  const std::size_t backspaceLength = data[1] % 4;
  std::size_t at = 3;
  if (size < at + leftLength + backspaceLength) return 0;
  TerminalKeys terminal;
  terminal.erase = data[2];
  terminal.leftArrow = std::string(input.substr(at, leftLength));
  at += leftLength;
  terminal.backspace = std::string(input.substr(at, backspaceLength));
  at += backspaceLength;

  std::vector<Read> reads;
  std::string all;
  while (at < size) {
    const std::uint8_t header = data[at++];
    const std::string_view bytes = input.substr(at, header & 0x3f);
    at += bytes.size();
    reads.push_back({bytes, (header & 0x40) != 0});
    all += bytes;
  }

  // Any split, and a byte at a time, give the keys of one read.
  std::vector<std::string_view> split;
  for (const Read& read : reads) split.push_back(read.bytes);
  std::vector<std::string_view> byteByByte;
  for (std::size_t i = 0; i < all.size(); ++i) byteByByte.push_back(std::string_view(all).substr(i, 1));
  const Outcome whole = feedAll(terminal, {all});
  require(feedAll(terminal, split) == whole);
  require(feedAll(terminal, byteByByte) == whole);
  require(whole.breakKey == (all.find(static_cast<char>(breakByte)) != std::string::npos));
  for (const Key& key : whole.keys) checkKey(key);
  for (const Key& key : whole.afterPause) checkKey(key);

  // With the pauses the input asks for: a pause with nothing pending gives
  // and changes nothing, and no byte gives more than one key.
  KeyDecoder decoder(terminal);
  std::vector<Key> keys;
  bool pausedWithPending = false;
  for (const Read& read : reads) {
    if (read.pauseBefore) {
      const bool pending = decoder.pending();
      const std::vector<Key> expired = decoder.expire();
      require(pending || expired.empty());
      require(!decoder.pending());
      pausedWithPending = pausedWithPending || pending;
      append(keys, expired);
    }
    append(keys, decoder.feed(read.bytes).keys);
  }
  append(keys, decoder.expire());
  for (const Key& key : keys) checkKey(key);
  std::size_t keyBytes = 0;
  for (const char c : all) keyBytes += static_cast<unsigned char>(c) != breakByte ? 1 : 0;
  require(keys.size() <= keyBytes);
  if (!pausedWithPending) {
    std::vector<Key> expected = whole.keys;
    append(expected, whole.afterPause);
    require(keys == expected);
  }
  return 0;
}
