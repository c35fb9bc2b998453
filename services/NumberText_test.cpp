/*
 * Checks numberText and usingField against tables of worked values and, for random values, against
 * a second way of finding the same result. For the free format, the text is read back into digits
 * and a leading exponent and compared with what snprintf gives for 16 significant digits. For
 * fields, expectedField starts from the exact decimal expansion of a single, repeats both
 * roundings on digit strings and calls numberText just for the overflow form. The generators have
 * fixed seeds, so a run can be repeated. The extended tests expect long double to be the 80-bit
 * format with a 64-bit mantissa.
 */
#include "services/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tests/support/TestNames.h"

namespace xydist {
namespace {

struct TextCase {
  const char* label;
  long double value;
  const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }
// GoogleTest needs a different name for each case of an instantiation, so two labels must not give
// the same result here.
std::string textCaseName(const testing::TestParamInfo<TextCase>& info) {
  return testNameOf(info.param.label);
}

// Widening is exact, so the float's own error stays in the value: single(0.1f) gives "
// .1000000014901161 ", while 0.1L gives " .1 ".
long double single(float value) { return value; }

class NumberTextTable : public testing::TestWithParam<TextCase> {};

TEST_P(NumberTextTable, GivesTheText) { EXPECT_EQ(numberText(GetParam().value), GetParam().text); }

// The documented examples: singles unless a long double is written.
INSTANTIATE_TEST_SUITE_P(
    Examples, NumberTextTable,
    testing::Values(TextCase{"zero", single(0.0f), " 0 "}, TextCase{"one", single(1.0f), " 1 "},
                    TextCase{"twelve", single(12.0f), " 12 "}, TextCase{"minus one", single(-1.0f), "-1 "},
                    TextCase{"half", single(0.5f), " .5 "}, TextCase{"minus half", single(-0.5f), "-.5 "},
                    TextCase{"two and a half", single(2.5f), " 2.5 "},
                    TextCase{"hundred thousand", single(100000.0f), " 100000 "},
                    TextCase{"ten million", single(1e7f), " 10000000 "},
                    TextCase{"12.345", single(12.345f), " 12.34500026702881 "},
                    TextCase{"-3.2", single(-3.2f), "-3.200000047683716 "},
                    TextCase{"0.1 single", single(0.1f), " .1000000014901161 "},
                    TextCase{"0.1 exact", 0.1L, " .1 "}, TextCase{"0.0625", single(0.0625f), " 6.25E-002 "},
                    TextCase{"0.01 single", single(0.01f), " 9.999999776482582E-003 "},
                    TextCase{"0.01 exact", 0.01L, " 1E-002 "}, TextCase{"1e16 exact", 1e16L, " 1E+016 "},
                    TextCase{"1e20 single", single(1e20f), " 1.000000020040877E+020 "},
                    TextCase{"24", single(24.0f), " 24 "}),
    textCaseName);

// Rounding to 16 digits on the exact value: ties go to the even digit, any
// bit beyond the tie rounds up, and a carry can make 17 digits.
INSTANTIATE_TEST_SUITE_P(
    Rounding, NumberTextTable,
    testing::Values(
        TextCase{"tie stays on even", 1234567890123456.5L, " 1234567890123456 "},
        TextCase{"tie goes up to even", 1234567890123457.5L, " 1234567890123458 "},
        TextCase{"just above a tie", 1234567890123456.50048828125L, " 1234567890123457 "},
        TextCase{"just below a tie", 1234567890123456.49951171875L, " 1234567890123456 "},
        TextCase{"negative tie", -1234567890123457.5L, "-1234567890123458 "},
        TextCase{"tie on a whole number to even", 10000000000000005.0L, " 1E+016 "},
        TextCase{"tie on a whole number up", 10000000000000015.0L, " 1.000000000000002E+016 "},
        TextCase{"tie on a whole number stays", 10000000000000025.0L, " 1.000000000000002E+016 "},
        TextCase{"tie in a small single", single(0x1p-24f), " 5.960464477539062E-008 "},
        TextCase{"carry to 17 digits", 9999999999999999.5L, " 10000000000000000 "},
        TextCase{"carry to one", 0.999999999999999999L, " 1 "},
        TextCase{"carry into the scientific form", 0.0999999999999999999L, " 1E-001 "},
        TextCase{"largest 16-digit whole", 9999999999999999.0L, " 9999999999999999 "},
        TextCase{"16 digits after the point", 0.1234567890123456L, " .1234567890123456 "},
        TextCase{"zero after the point dropped", 0.25L, " .25 "}),
    textCaseName);

// Values of every size, and the sign place.
INSTANTIATE_TEST_SUITE_P(
    Ranges, NumberTextTable,
    testing::Values(TextCase{"negative zero", -0.0L, " 0 "}, TextCase{"error number", 255.0L, " 255 "},
                    TextCase{"most negative 16-bit", -32768.0L, "-32768 "},
                    TextCase{"scientific without fraction", 1e-5L, " 1E-005 "},
                    TextCase{"just below 0.1", single(0.09375f), " 9.375E-002 "},
                    TextCase{"2^-11", 0x1p-11L, " 4.8828125E-004 "},
                    TextCase{"2^52", 0x1p52L, " 4503599627370496 "},
                    TextCase{"2^60", 0x1p60L, " 1.152921504606847E+018 "},
                    TextCase{"largest single", single(std::numeric_limits<float>::max()),
                             " 3.402823466385289E+038 "},
                    TextCase{"smallest single", single(std::numeric_limits<float>::denorm_min()),
                             " 1.401298464324817E-045 "},
                    TextCase{"exponent of four digits", 1e1000L, " 1E+1000 "},
                    TextCase{"smallest extended", std::numeric_limits<long double>::denorm_min(),
                             " 3.645199531882475E-4951 "},
                    TextCase{"largest extended", std::numeric_limits<long double>::max(),
                             " 1.189731495357232E+4932 "}),
    textCaseName);

TEST(NumberText, WholeNumbersOneToTwelve) {
  // 10 is the case to watch: the zeros dropped after the point must not take the zero before it as
  // well.
  for (int n = 1; n <= 12; ++n) {
    EXPECT_EQ(numberText(single(static_cast<float>(n))), " " + std::to_string(n) + " ");
    EXPECT_EQ(numberText(single(static_cast<float>(-n))), "-" + std::to_string(n) + " ");
  }
}

// Significant digits (no leading or trailing zeros) and the decimal exponent
// of the first of them.
struct Significant {
  // 0.0625 is "625" with lead -2, whether it is written .0625 or 6.25E-002.
  std::string digits;
  int lead;
  bool negative;
  // Equality covers the value and sign but not the layout, so the choice between plain and
  // scientific form is left to the tables above.
  bool operator==(const Significant&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Significant& s) {
  return os << (s.negative ? "-" : "+") << s.digits << " lead " << s.lead;
}

// digitsBeforePoint counts from the start of allDigits with the exponent already added, so it may
// be negative or exceed the string's length. For 0.0625 given as "00625" with 1 digit before the
// point, first is 2 and the lead is 1 - 1 - 2 = -2. allDigits must hold a non-zero digit; without
// one, first is npos and substr throws.
Significant significantOf(bool negative, const std::string& allDigits, int digitsBeforePoint) {
  const auto first = allDigits.find_first_not_of('0');
  std::string digits = allDigits.substr(first);
  digits.erase(digits.find_last_not_of('0') + 1);
  return {digits, digitsBeforePoint - 1 - static_cast<int>(first), negative};
}

// Reads a free-format text back into its digits.
Significant readFreeFormat(const std::string& text) {
  std::string digits;
  // Stays 0 for a text such as " .5 ", which has no zero before its point; the lead is then 0 - 1
  // = -1.
  int before = 0;
  bool point = false;
  std::size_t i = 1;
  for (; i < text.size() && text[i] != 'E' && text[i] != ' '; ++i) {
    if (text[i] == '.') {
      point = true;
    } else {
      digits += text[i];
      if (!point) ++before;
    }
  }
  int exponent = 0;
  // stoi takes the sign and the leading zeros and stops at the trailing blank, so "-002 " gives
  // -2.
  if (text[i] == 'E') exponent = std::stoi(text.substr(i + 1));
  return significantOf(text[0] == '-', digits, before + exponent);
}

// The same from the C library's correctly rounded conversion.
Significant printfDigits(long double value) {
  char buffer[64];
  // One digit before the point and 15 after it make 16 significant digits. With a sign and a
  // four-digit exponent that is 24 characters, well within the buffer.
  std::snprintf(buffer, sizeof buffer, "%.15Le", value);
  const std::string text(buffer);
  const bool negative = text[0] == '-';
  const std::size_t start = negative ? 1 : 0;
  const std::string digits = text.substr(start, 1) + text.substr(start + 2, 15);
  const int exponent = std::stoi(text.substr(text.find('e') + 1));
  // The e form has one digit before its point, so applying the exponent leaves exponent + 1 digits
  // there.
  return significantOf(negative, digits, exponent + 1);
}

// Built from bits rather than drawn from a range of values, so that tiny and huge exponents come
// up as often as middling ones. The result can be zero, which the caller has to skip.
long double randomExtended(std::mt19937_64& random) {
  // Any sign and biased exponent but the non-finite one; the integer bit is
  // set exactly for normal numbers, as the format requires.
  const std::uint64_t exponent = random() % 0x7FFF;
  std::uint64_t mantissa = random();
  if (exponent == 0)
    mantissa &= ~(std::uint64_t{1} << 63);
  else
    mantissa |= std::uint64_t{1} << 63;
  const std::uint16_t top = static_cast<std::uint16_t>(exponent | ((random() & 1) << 15));
  long double value = 0;
  // The format fills ten bytes, but long double may be stored in more; zeroing them keeps the copy
  // of sizeof value bytes from reading unset ones.
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &mantissa, 8);
  std::memcpy(bytes + 8, &top, 2);
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

TEST(NumberText, AgreesWithExactDecimalRoundingOverTheWholeRange) {
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    const long double value = randomExtended(random);
    // Zero has no significant digit, which significantOf needs.
    if (value == 0) continue;
    const std::string text = numberText(value);
    ASSERT_EQ(readFreeFormat(text), printfDigits(value)) << text;
    // readFreeFormat would not notice a missing blank after an exponent, so it is checked
    // separately.
    ASSERT_EQ(text.back(), ' ');
  }
}

TEST(NumberText, AgreesWithExactDecimalRoundingForSingles) {
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) {
    std::uint32_t bits = static_cast<std::uint32_t>(random());
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    // Random bits can also form an infinity or NaN, which numberText does not take, or a zero,
    // which has no significant digit to compare.
    if (!std::isfinite(f) || f == 0) continue;
    const std::string text = numberText(f);
    ASSERT_EQ(readFreeFormat(text), printfDigits(f)) << text;
  }
}

struct FieldCase {
  const char* label;
  const char* picture;
  long double value;
  const char* field;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.label << " with " << c.picture; }
// Adds the number of places after the point, so that one label used with two pictures gives two
// names: "##.###" counts 3, while "##." and "###" both count 0.
std::string fieldCaseName(const testing::TestParamInfo<FieldCase>& info) {
  const std::string_view picture = info.param.picture;
  const auto point = picture.find('.');
  const auto places = point == std::string_view::npos ? 0 : picture.size() - point - 1;
  return testNameOf(std::string(info.param.label) + " " + std::to_string(places) + " places");
}

class UsingFieldTable : public testing::TestWithParam<FieldCase> {};

TEST_P(UsingFieldTable, GivesTheField) {
  EXPECT_EQ(usingField(GetParam().picture, GetParam().value), GetParam().field);
}

// The float decides the rounding, not the label. 1.0005f is 1.00049996..., whose fourth decimal is
// 4, so it gives 1.000; 9.9995f is 9.99950027... and rounds up to 10.000, which still fits.
// 99.9996f would become 100.000 and -9.9996f would become -10.000; each needs three places before
// the point, so both overflow.
INSTANTIATE_TEST_SUITE_P(
    ThreePlaces, UsingFieldTable,
    testing::Values(FieldCase{"12.345", "##.###", single(12.345f), "12.345"},
                    FieldCase{"0", "##.###", single(0.0f), " 0.000"},
                    FieldCase{"0.5", "##.###", single(0.5f), " 0.500"},
                    FieldCase{"-0.5", "##.###", single(-0.5f), "-0.500"},
                    FieldCase{"-3.2", "##.###", single(-3.2f), "-3.200"},
                    FieldCase{"2.0625", "##.###", single(2.0625f), " 2.063"},
                    FieldCase{"0.0625", "##.###", single(0.0625f), " 0.063"},
                    FieldCase{"1.0005", "##.###", single(1.0005f), " 1.000"},
                    FieldCase{"0.0005", "##.###", single(0.0005f), " 0.001"},
                    FieldCase{"-0.0004", "##.###", single(-0.0004f), "-0.000"},
                    FieldCase{"9.9995", "##.###", single(9.9995f), "10.000"},
                    FieldCase{"99.999", "##.###", single(99.999f), "99.999"},
                    FieldCase{"-9.999", "##.###", single(-9.999f), "-9.999"},
                    FieldCase{"99.9996", "##.###", single(99.9996f), "%99.99960327148438 "},
                    FieldCase{"-9.9996", "##.###", single(-9.9996f), "%-9.999600410461426 "},
                    FieldCase{"-12.345", "##.###", single(-12.345f), "%-12.34500026702881 "},
                    FieldCase{"123.456", "##.###", single(123.456f), "%123.4560012817383 "},
                    FieldCase{"999.999", "##.###", single(999.999f), "%999.9990234375 "}),
    fieldCaseName);

// 99.99995f is 99.9999465..., so it stays at 99.9999 instead of overflowing, while 9.99995f is
// 9.9999504... and rounds up to 10.0000. -0.00004 keeps its minus although each digit shown is
// zero.
INSTANTIATE_TEST_SUITE_P(
    FourPlaces, UsingFieldTable,
    testing::Values(FieldCase{"0", "##.####", single(0.0f), " 0.0000"},
                    FieldCase{"5", "##.####", single(5.0f), " 5.0000"},
                    FieldCase{"4.5", "##.####", single(4.5f), " 4.5000"},
                    FieldCase{"0.5", "##.####", single(0.5f), " 0.5000"},
                    FieldCase{"-0.5", "##.####", single(-0.5f), "-0.5000"},
                    FieldCase{"14.142136", "##.####", single(14.142136f), "14.1421"},
                    FieldCase{"0.01234", "##.####", single(0.01234f), " 0.0123"},
                    FieldCase{"-0.01234", "##.####", single(-0.01234f), "-0.0123"},
                    FieldCase{"-0.00004", "##.####", single(-0.00004f), "-0.0000"},
                    FieldCase{"9.99995", "##.####", single(9.99995f), "10.0000"},
                    FieldCase{"99.99995", "##.####", single(99.99995f), "99.9999"},
                    FieldCase{"100", "##.####", single(100.0f), "%100 "},
                    FieldCase{"141.42136", "##.####", single(141.42136f), "%141.4213562011719 "}),
    fieldCaseName);

// The field is built from the 16-digit text, the sign needs a place of its
// own, and tiny values are zero.
INSTANTIATE_TEST_SUITE_P(
    Rules, UsingFieldTable,
    testing::Values(
        FieldCase{"negative zero", "##.###", -0.0L, " 0.000"},
        FieldCase{"negative zero, four places", "##.####", -0.0L, " 0.0000"},
        FieldCase{"half up on the text, not the value", "##.###", 1.0004999999999999999L, " 1.001"},
        FieldCase{"below half on the text", "##.###", 1.000499999999999L, " 1.000"},
        FieldCase{"negative half rounds away from zero", "##.###", -2.0625L, "-2.063"},
        FieldCase{"later dropped digits not looked at", "##.###", 0.00049999L, " 0.000"},
        FieldCase{"exponent -36 keeps its sign", "##.###", -1e-36L, "-0.000"},
        FieldCase{"exponent -37 counts as zero", "##.###", -1e-37L, " 0.000"},
        FieldCase{"tiny single counts as zero", "##.####", single(-1e-40f), " 0.0000"},
        FieldCase{"rounds to a new digit and overflows", "##.###", 99.9995L, "%99.9995 "},
        FieldCase{"large value overflows", "##.###", 1e16L, "%1E+016 "},
        FieldCase{"large negative overflows", "##.####", -1e20L, "%-1E+020 "},
        FieldCase{"huge extended overflows", "##.###", 1e1000L, "%1E+1000 "},
        FieldCase{"scientific value fits", "##.####", 0.0625L, " 0.0625"},
        FieldCase{"fraction only", "##.###", 0.999L, " 0.999"},
        FieldCase{"fraction rounds into the whole part", "##.###", 0.9996L, " 1.000"},
        FieldCase{"negative rounds to fill both places", "##.###", -9.9994L, "-9.999"},
        FieldCase{"wider picture", "###.##", single(123.456f), "123.46"},
        FieldCase{"one place each", "#.#", 0.25L, "0.3"},
        FieldCase{"sign leaves no place for the zero", "#.#", -0.25L, "%-.25 "},
        FieldCase{"no places after the point", "##.", 9.5L, "10."},
        FieldCase{"no point", "###", 12.5L, " 13"}),
    fieldCaseName);

// The field of a single derived from its exact decimal expansion: rounded to
// 16 significant digits (ties to even), then half up to m places, then laid
// out in k places with the sign needing a place of its own.
struct ExactDecimal {
  // 12.5 is "125" with lead 1, so the digit at index i has the weight 10^(lead - i).
  std::string digits;  // no leading or trailing zeros; empty for zero
  int lead = 0;        // decimal exponent of the first digit
};

ExactDecimal exactDecimal(float value) {
  char buffer[512];
  // The smallest single is 2^-149, which ends at its 149th decimal, so 160 decimals print any
  // single without rounding. The largest has 39 digits before the point, and 39 + 1 + 160
  // characters fit the buffer. The sign is dropped; expectedField takes it from the value itself.
  std::snprintf(buffer, sizeof buffer, "%.160Lf", std::fabs(static_cast<long double>(value)));
  const std::string text(buffer);
  const auto point = text.find('.');
  const std::string all = text.substr(0, point) + text.substr(point + 1);
  const auto first = all.find_first_not_of('0');
  if (first == std::string::npos) return {};
  std::string digits = all.substr(first);
  digits.erase(digits.find_last_not_of('0') + 1);
  // The digit at index 0 has the weight 10^(point - 1), and each place to the right takes one off:
  // 0.0625 gives 1 - 1 - 2 = -2.
  return {digits, static_cast<int>(point) - 1 - static_cast<int>(first)};
}

// Adds one unit in the last place of a digit string; true when it carried out.
bool incrementDigits(std::string& digits) {
  // Nines turn to zeros from the right until a digit can take the unit: "1299" becomes "1300".
  // When there are nines alone, the string grows by one: "999" becomes "1000", and the caller
  // learns of it through the return value.
  for (auto place = digits.rbegin(); place != digits.rend(); ++place) {
    if (*place != '9') {
      ++*place;
      return false;
    }
    *place = '0';
  }
  digits.insert(0, 1, '1');
  return true;
}

ExactDecimal roundToSixteenDigits(ExactDecimal value) {
  if (value.digits.size() <= 16) return value;
  const std::string rest = value.digits.substr(16);
  value.digits.resize(16);
  // The expansion is exact, so a first dropped digit of 5 is a true tie when just zeros follow it;
  // a non-zero digit anywhere after it means more than half, and the even rule no longer applies.
  const bool beyondHalf = rest.find_first_not_of('0', 1) != std::string::npos;
  const bool up = rest[0] > '5' || (rest[0] == '5' && (beyondHalf || (value.digits.back() - '0') % 2 == 1));
  if (up && incrementDigits(value.digits)) {
    // A carry out means sixteen nines became a 1 and sixteen zeros. Dropping one zero restores 16
    // digits, and the lead rises by one to keep the value.
    value.digits.pop_back();
    ++value.lead;
  }
  value.digits.erase(value.digits.find_last_not_of('0') + 1);
  return value;
}

std::string expectedField(float value, int k, int m) {
  const ExactDecimal rounded = roundToSixteenDigits(exactDecimal(value));
  // The same limit as in usingField: for values this small the lead equals the exponent of the
  // free-format text. A value counted as zero loses its sign too.
  const bool zero = rounded.digits.empty() || rounded.lead < -36;
  const bool negative = !zero && value < 0;
  // Gives '0' for places outside the stored digits. 12.5 has lead 1, so weight 0 is index 1, the
  // '2', and weight 2 is index -1, a '0'.
  auto digitAt = [&](int weight) {
    const int index = rounded.lead - weight;
    return !zero && index >= 0 && index < static_cast<int>(rounded.digits.size()) ? rounded.digits[index] : '0';
  };
  std::string kept;
  // Starting no lower than weight 0 gives values below 1 a units digit, so kept has more than m
  // digits. 0.0625 with m = 3 gives "0062".
  for (int weight = std::max(rounded.lead, 0); weight >= -m; --weight) kept += digitAt(weight);
  // Half up looks at the first dropped digit alone: "0062" followed by 5 becomes "0063". The carry
  // result can be ignored because the split below counts m digits from the end, so "9999" becoming
  // "10000" gives 10 and 000.
  if (digitAt(-m - 1) >= '5') incrementDigits(kept);
  std::string whole = kept.substr(0, kept.size() - static_cast<std::size_t>(m));
  // If whole has just zeros, the search gives npos; min turns that into the length, the string is
  // emptied and a single "0" is put back.
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.empty()) whole = "0";
  const int taken = static_cast<int>(whole.size()) + (negative ? 1 : 0);
  if (taken > k) {
    // The decision to overflow is made independently, but the text itself comes from numberText,
    // whose digits the tests above check.
    const std::string text = numberText(value);
    return "%" + (text[0] == ' ' ? text.substr(1) : text);
  }
  return std::string(static_cast<std::size_t>(k - taken), ' ') + (negative ? "-" : "") + whole + "." +
         kept.substr(kept.size() - static_cast<std::size_t>(m));
}

// Mostly magnitudes below 1000, with many values next to the rounding
// boundaries of both pictures, and some from anywhere in the single range.
float randomSingle(std::mt19937& random) {
  // Outcomes 2 and 3 both go to the default, so about half of the values lie next to a rounding
  // boundary.
  switch (random() % 4) {
    case 0: {
      std::uint32_t bits = static_cast<std::uint32_t>(random());
      float f = 0;
      std::memcpy(&f, &bits, sizeof f);
      return std::isfinite(f) ? f : 0.0f;
    }
    case 1: {
      std::uniform_real_distribution<float> below1000(-1000.0f, 1000.0f);
      return below1000(random);
    }
    default: {
      // Next to a multiple of 0.0005 or 0.00005, a few steps either way.
      const float step = random() % 2 ? 0.0005f : 0.00005f;
      // Odd multiples of 0.0005 are the halfway points for three places, and those of 0.00005 for
      // four. The range of two million either way reaches about 1000 or 100, so it also covers the
      // limit of two places before the point.
      const auto multiple = static_cast<float>(static_cast<int>(random() % 4000001) - 2000000);
      float f = multiple * step;
      const int steps = static_cast<int>(random() % 7) - 3;
      // Both targets lie beyond the values reached here, so each step moves to the next float in
      // the direction of the sign of steps.
      for (int i = 0; i < std::abs(steps); ++i) f = std::nextafter(f, steps > 0 ? 2000.0f : -2000.0f);
      return f;
    }
  }
}

TEST(UsingField, AgreesWithTheExactDecimalExpansionOfSingles) {
  std::mt19937 random(12345);
  for (int i = 0; i < 200000; ++i) {
    const float value = randomSingle(random);
    // The last two arguments are the picture's places before and after the point and must change
    // together with it.
    ASSERT_EQ(usingField("##.###", value), expectedField(value, 2, 3)) << numberText(value);
    ASSERT_EQ(usingField("##.####", value), expectedField(value, 2, 4)) << numberText(value);
  }
}

}  // namespace
}  // namespace xydist
