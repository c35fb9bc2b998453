/*
 * Builds the characters of a point's record and decodes typed escapes. A coordinate becomes a
 * six-character field, two fields and the first character make a record, CR LF may follow, and
 * parity is laid over the whole as the last step. Input that cannot be represented gives an empty
 * optional, not an exception.
 */
#include "tools/InstrumentRecord.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace xydist::instrument {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The ones are counted over the low 7 bits, and an eighth bit already there is replaced, except
// with none. '4' is 0x34 with three ones: even gives 0xB4, odd leaves 0x34.
char withParityBit(char c, Parity parity) {
  const unsigned low = static_cast<unsigned char>(c) & 0x7FU;
  const bool oddOnes = std::popcount(low) % 2 == 1;
  bool eighth = false;
  switch (parity) {
    case Parity::none: return c;
    case Parity::even: eighth = oddOnes; break;
    case Parity::odd: eighth = !oddOnes; break;
    case Parity::mark: eighth = true; break;
    case Parity::space: eighth = false; break;
  }
  return static_cast<char>(low | (eighth ? 0x80U : 0U));
}

}  // namespace

std::optional<std::string> coordinateField(double value) {
  // Rounding comes before the range check: 999.9994 gives 999999 and fits, 999.9996 gives 1000000
  // and does not.
  const double thousandths = std::nearbyint(value * 1000.0);
  // Written so that a value that is not a number fails too.
  if (!(thousandths >= -99999.0 && thousandths <= 999999.0)) return std::nullopt;
  const long n = static_cast<long>(thousandths);
  char text[24];
  // The minus takes one of the six places: -0.5 gives -500 and "-00500". A value such as -0.0001
  // rounds to zero and gets no sign.
  if (n < 0) {
    std::snprintf(text, sizeof text, "-%05ld", -n);
  } else {
    std::snprintf(text, sizeof text, "%06ld", n);
  }
  return std::string(text);
}

std::optional<std::string> pointRecord(double x, double y, const RecordFormat& format) {
  const auto xField = coordinateField(x);
  const auto yField = coordinateField(y);
  if (!xField || !yField) return std::nullopt;
  std::string record = format.first + *xField + *yField;
  if (format.crlf) record += "\r\n";
  // Parity comes last so that CR and LF carry it too.
  return withParity(record, format.parity);
}

std::string withParity(std::string_view characters, Parity parity) {
  std::string out;
  out.reserve(characters.size());
  for (const char c : characters) out.push_back(withParityBit(c, parity));
  return out;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        // i stands on the x, and both digits must lie inside the text.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own step then passes the last one.
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace xydist::instrument
