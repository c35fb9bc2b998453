/*
 * Feeds text to textToNumber and numberAt and compares the long double they give with a literal or
 * with strtold. Rows pass through two value tables, one for values that must match exactly and one
 * for large powers of ten with a tolerance; a third table also checks how many characters numberAt
 * used. Text that holds no number, or one out of range, is expected to give plain zero, so the
 * tables pin that result beside the real values. A seeded random run and a test on cut text cover
 * what fixed rows can't.
 */
#include "services/TextToNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TestNames.h"

namespace xydist {
namespace {

using namespace std::string_literals;

struct ValueCase {
  std::string text;
  // Expected values need the L suffix: 12.34 as a double literal is rounded to 53 bits and would
  // not equal the long double result.
  long double value;
};

// GoogleTest finds this by argument-dependent lookup. It prints the text quoted, with control
// characters escaped, so that a failing row with a tab or a NUL can be read.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }
// GoogleTest wants names that are unique within one instantiation, so a text may stand once in
// each table; the same text in two tables is fine, since the instantiation's prefix differs.
std::string valueCaseName(const testing::TestParamInfo<ValueCase>& info) {
  return testNameOf(info.param.text, true);
}

// Results of a single rounding compare exactly with the compiler's correctly
// rounded literal; zeros also by sign.
class ExactValueTable : public testing::TestWithParam<ValueCase> {};

TEST_P(ExactValueTable, GivesTheValue) {
  const long double value = textToNumber(GetParam().text);
  EXPECT_EQ(value, GetParam().value);
  // -0.0 == 0.0 is true, so the comparison above would accept a zero of either sign.
  EXPECT_EQ(std::signbit(value), std::signbit(GetParam().value));
}

// A carriage return is no leading blank, so "\r12345" gives 0. An exponent letter without digits
// voids the whole number: "12E   " is 0, not 12. &H1F00 is 4096 + 15 * 256 = 7936.
INSTANTIATE_TEST_SUITE_P(InstrumentFields, ExactValueTable,
                         testing::Values(ValueCase{"012345", 12345.0L}, ValueCase{"-01234", -1234.0L},
                                         ValueCase{" 12345", 12345.0L}, ValueCase{"+12.34", 12.34L},
                                         ValueCase{"1234 5", 1234.0L}, ValueCase{"      ", 0.0L},
                                         ValueCase{"\t12345", 12345.0L}, ValueCase{"\r12345", 0.0L},
                                         ValueCase{"12E3  ", 12000.0L}, ValueCase{"12E   ", 0.0L},
                                         ValueCase{"-00000", -0.0L}, ValueCase{"&H1F00", 7936.0L},
                                         ValueCase{"ABCDEF", 0.0L}),
    valueCaseName);

INSTANTIATE_TEST_SUITE_P(CountLine, ExactValueTable,
                         testing::Values(ValueCase{"3", 3.0L}, ValueCase{" 3", 3.0L}, ValueCase{"3.5", 3.5L},
                                         ValueCase{"abc", 0.0L}, ValueCase{"", 0.0L}, ValueCase{"3abc", 3.0L},
                                         ValueCase{"3 4", 3.0L}, ValueCase{"3,4", 3.0L}, ValueCase{"-2", -2.0L},
                                         ValueCase{"1E307", 0.0L}, ValueCase{"16777217", 16777217.0L},
                                         ValueCase{"123456789012345678", 123456789012345678.0L},
                                         ValueCase{"1234567890123456789", 0.0L}),
    valueCaseName);

// At most 18 mantissa digits are taken, leading zeros and decimals included: one more gives 0,
// even when the value is just 1. Leading zeros in the exponent are free, as in "1E0000005". A
// minus survives on a written zero ("-0.0") but not on a failure ("-1E325" gives +0). The s suffix
// keeps the NUL in "\0"s "7"; without it the text would be empty and the row would still pass. The
// split literal keeps \0 and 7 from joining into one octal escape.
INSTANTIATE_TEST_SUITE_P(
    DecimalForm, ExactValueTable,
    testing::Values(
        // blanks: space, tab and line feed only
        ValueCase{" \t\n 7", 7.0L}, ValueCase{"\v7", 0.0L}, ValueCase{"\f7", 0.0L}, ValueCase{"\0"s "7", 0.0L},
        // sign
        ValueCase{"- 5", 0.0L}, ValueCase{"+-5", 0.0L}, ValueCase{"-", 0.0L}, ValueCase{"+", 0.0L},
        ValueCase{"-abc", 0.0L}, ValueCase{"-0.0", -0.0L}, ValueCase{"-.0", -0.0L}, ValueCase{"+0", 0.0L},
        // mantissa
        ValueCase{".", 0.0L}, ValueCase{".5", 0.5L}, ValueCase{"5.", 5.0L}, ValueCase{"-.25", -0.25L},
        ValueCase{"0000000000000000001", 0.0L}, ValueCase{"000000000000000001", 1.0L},
        ValueCase{"1.234567890123456789", 0.0L}, ValueCase{"1.23456789012345678", 1.23456789012345678L}, ValueCase{"1.2345678901234567", 1.2345678901234567L},
        ValueCase{"999999999999999999", 999999999999999999.0L}, ValueCase{".000000000000000001", 1e-18L},
        // exponent
        ValueCase{"12E", 0.0L}, ValueCase{"12E+", 0.0L}, ValueCase{"12EX", 0.0L}, ValueCase{"12E-", 0.0L},
        ValueCase{"1E325", 0.0L}, ValueCase{"1E324", 0.0L}, ValueCase{"1E0000005", 1e5L},
        ValueCase{"12 E3", 12.0L}, ValueCase{"12e3", 12000.0L}, ValueCase{"12D3", 12000.0L},
        ValueCase{"12d-3", 0.012L}, ValueCase{"12E+3", 12000.0L}, ValueCase{"1.5E1", 15.0L},
        ValueCase{"5E-1", 0.5L}, ValueCase{".E5", 0.0L}, ValueCase{"E5", 0.0L},
        ValueCase{"1E18", 1e18L}, ValueCase{"1E-18", 1e-18L}, ValueCase{"-1E325", 0.0L},
        ValueCase{"10E-307", 0.0L}, ValueCase{"1E0324", 0.0L},
        // end of the number
        ValueCase{"12X", 12.0L}, ValueCase{"12-3", 12.0L}, ValueCase{"1.2.3", 1.2L}, ValueCase{"1,2", 1.0L},
        ValueCase{"12!", 12.0L}, ValueCase{"12#", 12.0L}, ValueCase{"12%", 12.0L}, ValueCase{"12&", 12.0L},
        ValueCase{"12E3E4", 12000.0L}, ValueCase{"7\r", 7.0L}),
    valueCaseName);

// Radix values are 16-bit two's complement: &H8000 is 32768 - 65536 = -32768 and &HFFFF is -1,
// while &H10000 needs a 17th bit and gives 0. Leading zeros don't count, as &H0000FFFF shows.
// Without a base letter the digits are octal, so &17 is 8 + 7 = 15 and &79 stops before the 9. A
// sign before the & gives 0.
INSTANTIATE_TEST_SUITE_P(
    RadixForm, ExactValueTable,
    testing::Values(ValueCase{"&H1F00", 7936.0L}, ValueCase{"&h1f", 31.0L}, ValueCase{"&17", 15.0L},
                    ValueCase{"&O17", 15.0L}, ValueCase{"&q17", 15.0L}, ValueCase{"&b101", 5.0L},
                    ValueCase{"&H", 0.0L}, ValueCase{"&HG", 0.0L}, ValueCase{"&8", 0.0L},
                    ValueCase{"&H 1F", 0.0L}, ValueCase{"& H1", 0.0L}, ValueCase{"&", 0.0L},
                    ValueCase{"&H1G", 1.0L}, ValueCase{"&B102", 2.0L}, ValueCase{"&79", 7.0L},
                    ValueCase{"&H10000", 0.0L}, ValueCase{"&HFFFF0", 0.0L}, ValueCase{"&H0000FFFF", -1.0L},
                    ValueCase{"&HFFFF", -1.0L}, ValueCase{"&O177777", -1.0L},
                    ValueCase{"&B1111111111111111", -1.0L}, ValueCase{"&B11111111111111111", 0.0L},
                    ValueCase{"&H8000", -32768.0L}, ValueCase{"&H7FFF", 32767.0L}, ValueCase{"&O200000", 0.0L},
                    ValueCase{" &H10", 16.0L}, ValueCase{"-&H1", 0.0L}, ValueCase{"+&H1", 0.0L},
                    ValueCase{"&H-1", 0.0L}, ValueCase{"&HB", 11.0L}, ValueCase{"&E", 0.0L}),
    valueCaseName);

// Beyond 10^18 the power of ten is formed through a power of two. The
// exponent t = |k| log2(10) (up to about 1017) is held to 64 bits, so its
// fraction keeps about 54: the result is good to about 2^-54 relative, not to
// the last bit of the extended format.
class ScaledValueTable : public testing::TestWithParam<ValueCase> {};

// The tolerance scales with the expected value, so an expected zero allows no difference at all. A
// NaN fails, because its comparison is false.
testing::AssertionResult closeInTheLastPlace(long double actual, long double expected) {
  const long double allowed = std::ldexp(std::fabs(expected), -53);
  if (std::fabs(actual - expected) <= allowed) return testing::AssertionSuccess();
  return testing::AssertionFailure() << std::hexfloat << actual << " is not within 2^-53 of " << expected;
}

TEST_P(ScaledValueTable, GivesTheValueToTheLastPlaces) {
  EXPECT_TRUE(closeInTheLastPlace(textToNumber(GetParam().text), GetParam().value));
}

// The limit of 306 applies to the exponent after the decimals are taken off, not to the value:
// "1.0E307" is 10 with scale 306 and converts, while "1E307" in the CountLine table gives 0.
// Likewise ".1E-305" is 1 with scale -306.
INSTANTIATE_TEST_SUITE_P(LargeScales, ScaledValueTable,
                         testing::Values(ValueCase{"99E+99", 99e99L}, ValueCase{"1E39", 1e39L},
                                         ValueCase{"1E306", 1e306L}, ValueCase{"-1E306", -1e306L},
                                         ValueCase{"1E-306", 1e-306L}, ValueCase{"1E19", 1e19L},
                                         ValueCase{"1E-19", 1e-19L}, ValueCase{"123456789012345678E306", 123456789012345678e306L},
                                         ValueCase{"123456789012345678E-36", 123456789012345678e-36L},
                                         ValueCase{".1E-305", 1e-306L}, ValueCase{"1.0E307", 1e307L}, ValueCase{"1000E303", 1e306L}),
    valueCaseName);

TEST(TextToNumber, TooLargeForASingleIsStillAValue) {
  // The caller's store as a single is what fails; the conversion gives the value.
  EXPECT_GT(textToNumber("99E+99"), std::numeric_limits<float>::max());
  EXPECT_GT(textToNumber("1E39"), std::numeric_limits<float>::max());
  // 16777217 is 2^24 + 1, one bit more than a single holds; the tie rounds to the even neighbour,
  // 16777216.
  EXPECT_EQ(static_cast<float>(textToNumber("16777217")), 16777216.0f);
}

// Random mantissas and scales against the C library's correctly rounded
// conversion: identical while the power of ten is exact, within 2^-53
// relative beyond.
TEST(TextToNumber, AgreesWithCorrectRounding) {
  // The fixed seed and plain remainders give the same cases on each run and with each standard
  // library, which a distribution class would not promise.
  std::mt19937_64 random(99);
  for (int i = 0; i < 100000; ++i) {
    const int digitCount = 1 + static_cast<int>(random() % 18);
    std::string digits;
    for (int d = 0; d < digitCount; ++d) digits += static_cast<char>('0' + random() % 10);
    // Remainders 0 to 612 become -306 to 306, the scales the conversion accepts.
    const int scale = static_cast<int>(random() % 613) - 306;
    const std::string text = digits + "E" + std::to_string(scale);
    const long double expected = std::strtold(text.c_str(), nullptr);
    const long double actual = textToNumber(text);
    // Mantissas stay below 10^18, which is less than 2^60, so mantissa and power both fit a 64-bit
    // significand and a single operation rounds once. An all-zero mantissa must give exactly 0 at
    // any scale.
    if ((scale >= -18 && scale <= 18) || expected == 0)
      ASSERT_EQ(actual, expected) << text;
    else
      ASSERT_TRUE(closeInTheLastPlace(actual, expected)) << text;
  }
}

struct ScanCase {
  std::string text;
  std::size_t position;
  long double value;
  // Counted from position, not from the start of the text; leading blanks count, trailing ones
  // don't.
  std::size_t used;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.text) << " at " << c.position;
}
// The position is part of the name because a text may recur: "12" is scanned at 2 and at 7.
std::string scanCaseName(const testing::TestParamInfo<ScanCase>& info) {
  return testNameOf(info.param.text, true) + "_at_" + std::to_string(info.param.position);
}

class NumberAtTable : public testing::TestWithParam<ScanCase> {};

TEST_P(NumberAtTable, GivesTheValueAndTheCharactersUsed) {
  const NumberScan scan = numberAt(GetParam().text, GetParam().position);
  EXPECT_EQ(scan.value, GetParam().value);
  EXPECT_EQ(scan.used, GetParam().used);
}

// "3 4" at 1 uses the blank and the 4, so 2. Blanks alone are used up though they give no number,
// whereas "abc" uses nothing. A position at or beyond the end gives 0 and 0.
INSTANTIATE_TEST_SUITE_P(
    Positions, NumberAtTable,
    testing::Values(ScanCase{"3", 0, 3.0L, 1}, ScanCase{"  3,4", 0, 3.0L, 3}, ScanCase{"3,4", 2, 4.0L, 1},
                    ScanCase{"3 4", 1, 4.0L, 2}, ScanCase{"12E3  ", 0, 12000.0L, 4},
                    ScanCase{"12 E3", 0, 12.0L, 2}, ScanCase{"-1.5e-1x", 0, -0.15L, 7},
                    ScanCase{"&H1G", 0, 1.0L, 3}, ScanCase{"&17", 0, 15.0L, 3}, ScanCase{"x&b11", 1, 3.0L, 4},
                    ScanCase{"abc", 0, 0.0L, 0}, ScanCase{"   ", 0, 0.0L, 3}, ScanCase{"", 0, 0.0L, 0},
                    ScanCase{"12", 2, 0.0L, 0}, ScanCase{"12", 7, 0.0L, 0}),
    scanCaseName);

// The text given is all there is: characters beyond its end must not count.
// Each text sits in a heap block of its own exact size so that a read past it
// is caught by the address sanitizer as well.
TEST(TextToNumber, NeverReadsPastTheText) {
  struct Cut {
    std::string whole;
    std::size_t length;
    long double value;
  };
  // In most rows the characters cut off would change the result: "&H1F" cut to 3 is &H1, so 1
  // rather than 31, and "1E5" cut to 2 loses its exponent digits and gives 0.
  const Cut cuts[] = {{"12345678", 3, 123.0L}, {"1E5", 2, 0.0L},     {"1.5", 2, 1.0L},  {"&H1F", 3, 1.0L},
                      {"&H1F", 2, 0.0L},       {"-5", 1, 0.0L},      {"1E+5", 3, 0.0L}, {"&B11", 1, 0.0L},
                      {"  7", 2, 0.0L},        {"123456789", 9, 123456789.0L}};
  for (const Cut& cut : cuts) {
    // A vector adds no terminating NUL, as a std::string would, so nothing readable is promised
    // after the last character. The view below points into this block, which must outlive it.
    const std::vector<char> block(cut.whole.begin(), cut.whole.begin() + static_cast<std::ptrdiff_t>(cut.length));
    const std::string_view text(block.data(), block.size());
    EXPECT_EQ(textToNumber(text), cut.value) << cut.whole << " cut to " << cut.length;
    EXPECT_LE(numberAt(text, 0).used, cut.length);
  }
}

}  // namespace
}  // namespace xydist
