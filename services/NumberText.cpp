#include "services/NumberText.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace xydist {
namespace {

// An unsigned integer of any size (base 2^32 words, least significant first)
// with just the operations the decimal digit form needs. All of them are
// exact; the shifts and divisions report whether anything non-zero was lost.
class WideInteger {
 public:
  explicit WideInteger(std::uint64_t value) {
    words_.push_back(static_cast<std::uint32_t>(value));
    words_.push_back(static_cast<std::uint32_t>(value >> 32));
    trim();
  }

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& word : words_) {
      const std::uint64_t product = std::uint64_t{word} * factor + carry;
      word = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) words_.push_back(static_cast<std::uint32_t>(carry));
  }

  void shiftLeft(std::size_t bits) {
    const std::size_t wordShift = bits / 32;
    const unsigned bitShift = bits % 32;
    if (bitShift != 0) {
      std::uint32_t carry = 0;
      for (auto& word : words_) {
        const std::uint32_t next = word >> (32 - bitShift);
        word = (word << bitShift) | carry;
        carry = next;
      }
      if (carry != 0) words_.push_back(carry);
    }
    words_.insert(words_.begin(), wordShift, 0);
  }

  // Returns true when a one bit was shifted out.
  bool shiftRight(std::size_t bits) {
    const std::size_t wordShift = bits / 32;
    const unsigned bitShift = bits % 32;
    bool lost = false;
    if (wordShift >= words_.size()) {
      lost = !isZero();
      words_.assign(1, 0);
      return lost;
    }
    for (std::size_t i = 0; i < wordShift; ++i) lost = lost || words_[i] != 0;
    words_.erase(words_.begin(), words_.begin() + static_cast<std::ptrdiff_t>(wordShift));
    if (bitShift != 0) {
      lost = lost || (words_.front() & ((std::uint32_t{1} << bitShift) - 1)) != 0;
      for (std::size_t i = 0; i < words_.size(); ++i) {
        const std::uint32_t high = i + 1 < words_.size() ? words_[i + 1] << (32 - bitShift) : 0;
        words_[i] = (words_[i] >> bitShift) | high;
      }
    }
    trim();
    return lost;
  }

  // Multiplies by 5^count.
  void multiplyByPowerOfFive(int count) {
    for (; count >= fiveChunk; count -= fiveChunk) multiply(fiveToTheChunk);
    multiply(smallPowerOfFive(count));
  }

  struct Quotient {
    std::uint64_t value;
    bool inexact;  // a remainder was left
  };

  // Divides by divisor, bit by bit; only called when the quotient is known
  // to fit 64 bits.
  Quotient divideBy(WideInteger divisor) const {
    WideInteger remainder = *this;
    divisor.shiftLeft(63);
    std::uint64_t quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
      if (!remainder.isLess(divisor)) {
        remainder.subtract(divisor);
        quotient |= std::uint64_t{1} << bit;
      }
      divisor.shiftRight(1);
    }
    return {quotient, !remainder.isZero()};
  }

  // Only called when the value is known to fit.
  std::uint64_t low64() const {
    std::uint64_t value = words_[0];
    if (words_.size() > 1) value |= std::uint64_t{words_[1]} << 32;
    return value;
  }

 private:
  static constexpr int fiveChunk = 13;
  static constexpr std::uint32_t fiveToTheChunk = 1220703125;  // 5^13, the largest that fits 32 bits

  static std::uint32_t smallPowerOfFive(int count) {
    std::uint32_t power = 1;
    for (int i = 0; i < count; ++i) power *= 5;
    return power;
  }

  bool isZero() const { return words_.size() == 1 && words_[0] == 0; }

  bool isLess(const WideInteger& other) const {
    if (words_.size() != other.words_.size()) return words_.size() < other.words_.size();
    for (std::size_t i = words_.size(); i-- > 0;) {
      if (words_[i] != other.words_[i]) return words_[i] < other.words_[i];
    }
    return false;
  }

  // Only called with other not above this.
  void subtract(const WideInteger& other) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      const std::uint64_t take = (i < other.words_.size() ? other.words_[i] : 0) + borrow;
      borrow = take > words_[i] ? 1 : 0;
      words_[i] = static_cast<std::uint32_t>((std::uint64_t{words_[i]} + (borrow << 32)) - take);
    }
    trim();
  }

  void trim() {
    while (words_.size() > 1 && words_.back() == 0) words_.pop_back();
  }

  std::vector<std::uint32_t> words_;
};

constexpr std::uint64_t tenToThe17 = 100'000'000'000'000'000;

// |value| is close to digits * 10^power; digits has 16 decimal digits, or is
// 10^16 when the rounding carried over.
struct DigitForm {
  std::uint64_t digits;
  int power;
};

// Rounds a finite non-zero magnitude to 16 significant digits, to nearest,
// ties to even, working on its exact value m * 2^e.
DigitForm digitForm(long double magnitude) {
  int exponent = 0;
  const long double fraction = std::frexp(magnitude, &exponent);  // in [0.5, 1)
  std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
  int binaryExponent = exponent - 64;
  const int zeroBits = std::countr_zero(mantissa);
  mantissa >>= zeroBits;
  binaryExponent += zeroBits;

  // The decimal exponent of the leading digit is this estimate or one more,
  // so scaling by 10^scale gives a whole part of 17 or 18 digits.
  const int bitLength = 64 - std::countl_zero(mantissa);
  const int estimate = static_cast<int>(
      std::floor(static_cast<long double>(binaryExponent + bitLength - 1) * 0.301029995663981195213738894724493027L));
  int scale = 16 - estimate;

  // scaled = floor(m * 2^e * 10^scale); inexact tells whether anything was cut.
  WideInteger scaled(mantissa);
  bool inexact = false;
  if (scale >= 0) {
    scaled.multiplyByPowerOfFive(scale);
    const int shift = binaryExponent + scale;
    if (shift >= 0)
      scaled.shiftLeft(static_cast<std::size_t>(shift));
    else
      inexact = scaled.shiftRight(static_cast<std::size_t>(-shift));
  } else {
    const int shift = binaryExponent + scale;
    if (shift >= 0)
      scaled.shiftLeft(static_cast<std::size_t>(shift));
    else
      inexact = scaled.shiftRight(static_cast<std::size_t>(-shift));
    WideInteger fives(1);
    fives.multiplyByPowerOfFive(-scale);
    const WideInteger::Quotient quotient = scaled.divideBy(fives);
    scaled = WideInteger(quotient.value);
    inexact = quotient.inexact || inexact;
  }

  std::uint64_t whole = scaled.low64();
  while (whole >= tenToThe17) {
    inexact = inexact || whole % 10 != 0;
    whole /= 10;
    --scale;
  }
  std::uint64_t digits = whole / 10;
  const std::uint64_t next = whole % 10;
  if (next > 5 || (next == 5 && (inexact || digits % 2 == 1))) ++digits;
  return {digits, 1 - scale};
}

void dropTrailingZeros(std::string& text) {
  while (!text.empty() && text.back() == '0') text.pop_back();
}

std::string body(DigitForm form) {
  const std::string digits = std::to_string(form.digits);
  const int length = static_cast<int>(digits.size());
  if (form.power == 0) return digits;
  if (form.power >= -16 && form.power <= -1) {
    const int whole = length + form.power;
    std::string text = digits.substr(0, static_cast<std::size_t>(whole)) + "." +
                       digits.substr(static_cast<std::size_t>(whole));
    dropTrailingZeros(text);
    if (text.back() == '.') text.pop_back();
    return text;
  }
  std::string text(1, digits[0]);
  std::string rest = digits.substr(1);
  dropTrailingZeros(rest);
  if (!rest.empty()) text += "." + rest;
  const int exponent = length - 1 + form.power;
  text += exponent >= 0 ? "E+" : "E-";
  std::string exponentDigits = std::to_string(std::abs(exponent));
  // Three digits; the extended range alone can need four.
  if (exponentDigits.size() < 3) exponentDigits.insert(0, 3 - exponentDigits.size(), '0');
  return text + exponentDigits;
}

struct Picture {
  int wholePlaces = 0;     // "#" before the point
  int fractionPlaces = 0;  // "#" after the point
  bool hasPoint = false;
};

Picture readPicture(std::string_view picture) {
  Picture result;
  for (const char c : picture) {
    if (c == '.' && !result.hasPoint)
      result.hasPoint = true;
    else if (c == '#')
      ++(result.hasPoint ? result.fractionPlaces : result.wholePlaces);
  }
  return result;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string numberText(long double value) {
  if (value == 0) return " 0 ";
  const std::string sign = std::signbit(value) ? "-" : " ";
  return sign + body(digitForm(std::fabs(value))) + " ";
}

std::string usingField(std::string_view picture, long double value) {
  const Picture layout = readPicture(picture);
  const std::string text = numberText(value);
  const std::string overflow = "%" + (text[0] == ' ' ? text.substr(1) : text);
  bool negative = text[0] == '-';

  // The digits of the text, a of them before its point and b after it, and
  // its exponent x.
  std::string digits;
  int a = 0;
  int b = 0;
  int x = 0;
  bool afterPoint = false;
  std::size_t i = 1;
  for (; i < text.size() && text[i] != 'E' && text[i] != ' '; ++i) {
    if (text[i] == '.') {
      afterPoint = true;
    } else if (isDigit(text[i])) {
      digits += text[i];
      ++(afterPoint ? b : a);
    }
  }
  if (i < text.size() && text[i] == 'E') {
    const bool exponentNegative = text[i + 1] == '-';
    for (i += 2; i < text.size() && isDigit(text[i]); ++i) x = x * 10 + (text[i] - '0');
    if (exponentNegative) x = -x;
  }

  // Move the point to where the exponent puts it; tiny values count as zero.
  if (x < -36) {
    digits = "0";
    a = 1;
    b = 0;
    negative = false;
  } else if (x != 0) {
    a += x;
    b -= x;
    if (a < 0) {
      digits.insert(0, static_cast<std::size_t>(-a), '0');
      a = 0;
    }
    if (a > layout.wholePlaces) return overflow;  // rounding only adds digits
    if (b < 0) {
      digits.append(static_cast<std::size_t>(-b), '0');
      b = 0;
    }
  }

  // Half up at the first dropped digit, away from zero for either sign.
  const int m = layout.fractionPlaces;
  if (b < m) {
    digits.append(static_cast<std::size_t>(m - b), '0');
  } else if (b > m) {
    const std::size_t keep = static_cast<std::size_t>(a + m);
    const bool roundUp = digits[keep] >= '5';
    digits.resize(keep);
    if (roundUp) {
      std::size_t place = keep;
      while (place > 0 && digits[place - 1] == '9') digits[--place] = '0';
      if (place > 0) {
        ++digits[place - 1];
      } else {
        digits.insert(0, 1, '1');
        ++a;
      }
    }
  }
  if (a > layout.wholePlaces) return overflow;

  const std::string wholePart = a >= 1 ? digits.substr(0, static_cast<std::size_t>(a)) : "0";
  const int taken = static_cast<int>(wholePart.size()) + (negative ? 1 : 0);
  if (taken > layout.wholePlaces) return overflow;

  std::string field(static_cast<std::size_t>(layout.wholePlaces - taken), ' ');
  if (negative) field += '-';
  field += wholePart;
  if (layout.hasPoint) field += '.';
  field += digits.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(m));
  return field;
}

}  // namespace xydist
