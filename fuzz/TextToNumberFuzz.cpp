// Any bytes as a text to convert: the conversion must never crash, never read
// outside the text, and give only values its rules can produce.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/TextToNumber.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool sameValue(long double a, long double b) { return a == b && std::signbit(a) == std::signbit(b); }

// Zero, a whole 16-bit number, or a magnitude between the smallest and
// largest a mantissa of up to 18 digits and a scale within 306 can give.
bool possibleValue(long double value) {
  if (!std::isfinite(value)) return false;
  const long double magnitude = std::fabs(value);
  return magnitude == 0 || (magnitude >= 0.999999L * 1e-306L && magnitude <= 1e324L);
}

void checkAt(std::string_view text, std::size_t position) {
  const xydist::NumberScan scan = xydist::numberAt(text, position);
  require(possibleValue(scan.value));
  require(position >= text.size() ? scan.used == 0 : scan.used <= text.size() - position);
  // Reading again from where the blanks end gives the same number.
  std::size_t blanks = position;
  while (blanks < text.size() && (text[blanks] == ' ' || text[blanks] == '\t' || text[blanks] == '\n')) ++blanks;
  if (blanks < text.size()) {
    const xydist::NumberScan again = xydist::numberAt(text, blanks);
    require(sameValue(again.value, scan.value));
    require(again.used + (blanks - position) == scan.used);
    if (text[blanks] == '&') {
      require(scan.value == std::trunc(scan.value) && scan.value >= -32768 && scan.value <= 32767);
      require(!std::signbit(scan.value) || scan.value != 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const long double value = xydist::textToNumber(text);
  require(possibleValue(value));
  require(sameValue(value, xydist::numberAt(text, 0).value));
  checkAt(text, 0);
  if (size > 0) {
    checkAt(text, data[0] % (size + 1));
    checkAt(text, size);
  }
  return 0;
}
