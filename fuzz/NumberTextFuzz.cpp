// Bytes as the bit pattern of an extended value or a single: the texts must
// keep their shape, and the free-format text must read back as the value to
// within its 16-digit rounding.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "services/NumberText.h"
#include "services/TextToNumber.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

long double extendedFrom(const std::uint8_t* bytes) {
  std::uint64_t mantissa = 0;
  std::uint16_t top = 0;
  std::memcpy(&mantissa, bytes, 8);
  std::memcpy(&top, bytes + 8, 2);
  // Only the encodings the format defines: the integer bit is set exactly
  // when the exponent is not zero.
  if ((top & 0x7FFF) == 0)
    mantissa &= ~(std::uint64_t{1} << 63);
  else
    mantissa |= std::uint64_t{1} << 63;
  unsigned char raw[sizeof(long double)] = {};
  std::memcpy(raw, &mantissa, 8);
  std::memcpy(raw + 8, &top, 2);
  long double value = 0;
  std::memcpy(&value, raw, sizeof value);
  return value;
}

void checkText(long double value, const std::string& text) {
  require(text.size() >= 3 && text.back() == ' ');
  require(text[0] == (value < 0 ? '-' : ' '));
  require(text.find_first_not_of("0123456789.E+-", 1) == text.size() - 1);

  // The text reads back within its rounding where the reader's limits allow.
  const long double magnitude = std::fabs(value);
  if (magnitude >= 1e-290L && magnitude <= 1e300L) {
    const long double back = xydist::textToNumber(text);
    require(std::fabs(back - value) <= magnitude * 1e-15L);
  }
}

void checkField(std::string_view picture, std::size_t width, long double value, const std::string& text) {
  const std::string field = xydist::usingField(picture, value);
  if (!field.empty() && field[0] == '%') {
    require(field.substr(1) == (text[0] == ' ' ? text.substr(1) : text));
  } else {
    require(field.size() == width);
    require(field.find_first_not_of(" -.0123456789") == std::string::npos);
  }
}

void checkValue(long double value, std::uint8_t shape) {
  if (!std::isfinite(value)) return;
  const std::string text = xydist::numberText(value);
  checkText(value, text);
  checkField("##.###", 6, value, text);
  checkField("##.####", 7, value, text);
  // Other pictures: k places before the point, m after it.
  const std::size_t k = shape % 6;
  const std::size_t m = (shape / 6) % 7;
  checkField(std::string(k, '#') + "." + std::string(m, '#'), k + 1 + m, value, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t shape = data[0];
  if (size >= 11) checkValue(extendedFrom(data + 1), shape);
  if (size >= 5) {
    float single = 0;
    std::memcpy(&single, data + 1, sizeof single);
    checkValue(single, shape);
  }
  return 0;
}
