#include "services/TextToNumber.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace xydist {
namespace {

constexpr int maxMantissaDigits = 18;
constexpr int maxExponent = 324;
constexpr int maxScale = 306;
constexpr int exactPowers = 18;

// 10^0 to 10^18, each exact.
constexpr std::array<long double, exactPowers + 1> powersOfTen = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L, 1e9L,
    1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L};

constexpr long double log2Of10 = 3.321928094887362347870319429489390175865L;

// Reads characters of a text without ever looking past its end; past the end
// it sees a NUL that matches none of the characters the rules look for.
class Cursor {
 public:
  Cursor(std::string_view text, std::size_t position) : text_(text), position_(position) {}

  char peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }
  bool atEnd() const { return position_ >= text_.size(); }
  void advance() { ++position_; }
  std::size_t position() const { return position_; }

  // Takes the next character when it is one of the given ones.
  bool take(std::string_view choices) {
    if (atEnd() || choices.find(peek()) == std::string_view::npos) return false;
    ++position_;
    return true;
  }

  // The value of the next decimal digit, or -1.
  int decimalDigit() const {
    const char c = peek();
    return !atEnd() && c >= '0' && c <= '9' ? c - '0' : -1;
  }

 private:
  std::string_view text_;
  std::size_t position_;
};

// The value of a digit of any radix up to 16, or a value no radix accepts.
int radixDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 16;
}

// "&" has been taken: an optional radix letter, then one or more digits of
// that radix, read as a 16-bit two's-complement number.
long double readRadix(Cursor& cursor) {
  int radix = 8;
  if (cursor.take("Hh"))
    radix = 16;
  else if (cursor.take("OoQq"))
    radix = 8;
  else if (cursor.take("Bb"))
    radix = 2;

  std::uint32_t value = 0;
  bool anyDigit = false;
  bool tooLarge = false;
  while (!cursor.atEnd() && radixDigit(cursor.peek()) < radix) {
    if (!tooLarge) {
      value = value * static_cast<std::uint32_t>(radix) + static_cast<std::uint32_t>(radixDigit(cursor.peek()));
      tooLarge = value > 0xFFFF;
    }
    anyDigit = true;
    cursor.advance();
  }
  if (!anyDigit || tooLarge) return 0;
  return value >= 0x8000 ? static_cast<long double>(static_cast<int>(value) - 0x10000) : value;
}

// digits * 10^scale, for |scale| <= 306.
long double scaleByTen(std::uint64_t digits, int scale) {
  const auto mantissa = static_cast<long double>(digits);
  if (scale >= 0 && scale <= exactPowers) return mantissa * powersOfTen[static_cast<std::size_t>(scale)];
  if (scale < 0 && scale >= -exactPowers) return mantissa / powersOfTen[static_cast<std::size_t>(-scale)];

  // Beyond the exact powers: 10^|scale| = 2^t = 2^n * h^2 with n the whole
  // part of t and h = 2^((t - n) / 2) in [1, sqrt 2).
  const long double t = static_cast<long double>(scale < 0 ? -scale : scale) * log2Of10;
  const long double n = std::floor(t);
  const long double h = std::exp2((t - n) / 2);
  const long double power = h * h;
  const int twos = static_cast<int>(n);
  return scale > 0 ? std::ldexp(mantissa * power, twos) : std::ldexp(mantissa / power, -twos);
}

// An optional sign, the mantissa digits with an optional point, an optional
// exponent. Any failure of the rules gives +0.
long double readDecimal(Cursor& cursor) {
  const bool negative = cursor.peek() == '-';
  cursor.take("+-");

  std::uint64_t digits = 0;
  int digitCount = 0;
  int fractionDigits = 0;
  auto readDigits = [&](bool afterPoint) {
    for (int digit = cursor.decimalDigit(); digit >= 0; digit = cursor.decimalDigit()) {
      if (digitCount < maxMantissaDigits) digits = digits * 10 + static_cast<std::uint64_t>(digit);
      ++digitCount;
      if (afterPoint) ++fractionDigits;
      cursor.advance();
    }
  };
  readDigits(false);
  if (cursor.take(".")) readDigits(true);
  if (digitCount == 0) return 0;

  int exponent = 0;
  bool exponentTooLarge = false;
  if (cursor.take("EeDd")) {
    const bool exponentNegative = cursor.peek() == '-';
    cursor.take("+-");
    if (cursor.decimalDigit() < 0) return 0;
    for (int digit = cursor.decimalDigit(); digit >= 0; digit = cursor.decimalDigit()) {
      if (!exponentTooLarge) {
        exponent = exponent * 10 + digit;
        exponentTooLarge = exponent > maxExponent;
      }
      cursor.advance();
    }
    if (exponentNegative) exponent = -exponent;
  }
  if (digitCount > maxMantissaDigits || exponentTooLarge) return 0;

  const int scale = exponent - fractionDigits;
  if (scale < -maxScale || scale > maxScale) return 0;
  const long double value = scaleByTen(digits, scale);
  return negative ? -value : value;
}

}  // namespace

NumberScan numberAt(std::string_view text, std::size_t position) {
  if (position >= text.size()) return {0, 0};
  Cursor cursor(text, position);
  while (cursor.take(" \t\n")) {
  }
  const long double value = cursor.take("&") ? readRadix(cursor) : readDecimal(cursor);
  return {value, cursor.position() - position};
}

long double textToNumber(std::string_view text) { return numberAt(text, 0).value; }

}  // namespace xydist
