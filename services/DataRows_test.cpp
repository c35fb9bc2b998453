/*
 * Checks the CSV texts against exact expected strings, mostly through tables of labelled cases.
 * Numbers, times and names are tested on their own first, then whole rows built from them, so a
 * failing helper shows up apart from a column in the wrong place. A random sweep adds singles that
 * no table lists, and the last test ties the number of columns in a row to the header.
 */
#include "services/DataRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include "tests/support/TestNames.h"

namespace xydist::data {
namespace {

struct SingleCase {
  const char* label;
  float value;
  const char* text;
};
// googletest finds this overload through the argument's namespace and prints the label in failure
// messages instead of the raw bytes of the struct. The other case types below do the same.
void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.label; }

// The typed count case follows the driver's arithmetic: the count is stored plus 1 as a single and
// 1 is taken off again, so 0.1 comes back as 1.1F - 1.0F, whose shortest text is 0.100000024.
class SingleTextTable : public testing::TestWithParam<SingleCase> {};

// Comparing texts keeps "-0" and "0" apart, which comparing the floats would not, as -0.0F equals
// 0.0F.
TEST_P(SingleTextTable, IsTheShortestTextOfTheSingle) { EXPECT_EQ(singleText(GetParam().value), GetParam().text); }

// Among them the values the report's pictures round ("##.###" gives 12.345
// for 12.3450003) or overflow ("%999.9990234375 ").
INSTANTIATE_TEST_SUITE_P(
    Values, SingleTextTable,
    testing::Values(SingleCase{"three", 3.0F, "3"}, SingleCase{"four and a half", 4.5F, "4.5"},
                    SingleCase{"minus half", -0.5F, "-0.5"}, SingleCase{"a tenth", 0.1F, "0.1"},
                    SingleCase{"1e30", 1e30F, "1e+30"}, SingleCase{"zero", 0.0F, "0"},
                    SingleCase{"minus zero", -0.0F, "-0"}, SingleCase{"a typed count of 0.1", 1.1F - 1.0F, "0.100000024"},
                    SingleCase{"12.345", 12.345F, "12.345"}, SingleCase{"999.999", 999.999F, "999.999"},
                    SingleCase{"123.456", 123.456F, "123.456"}, SingleCase{"5", 5.0F, "5"},
                    SingleCase{"largest single", std::numeric_limits<float>::max(), "3.4028235e+38"},
                    SingleCase{"smallest denormal", std::numeric_limits<float>::denorm_min(), "1e-45"},
                    SingleCase{"smallest normal negative", -std::numeric_limits<float>::min(), "-1.1754944e-38"},
                    SingleCase{"sixteen million and two", 16777218.0F, "16777218"}),
    printedCaseName<SingleCase>);

// Whatever the single, its text reads back as the very same bits: a
// quality system's import sees the values the station computed with.
TEST(SingleText, ReadsBackAsTheSameSingle) {
  // The standard fixes the output of mt19937 for a given seed, so each run tests the same patterns
  // and a failure can be repeated.
  std::mt19937 bits(20261226);
  for (int i = 0; i < 200000; ++i) {
    // Random bits reach denormals, both signs and the whole exponent range, which a uniform range
    // of values would hardly touch. The cast to 32 bits is needed because the generator's result
    // type may be wider, and bit_cast demands equal sizes.
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits()));
    // About 1 pattern in 256 is an infinity or a NaN. The text of a NaN need not carry its payload
    // bits, so the comparison below could not hold for it.
    if (!std::isfinite(value)) continue;
    const std::string text = singleText(value);
    // Comparing bits also tells -0 from 0. ASSERT ends the test at the first bad value instead of
    // reporting up to 200000 of them.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr)), std::bit_cast<std::uint32_t>(value))
        << text;
    // rowText adds this text unquoted, so a comma in it would shift the columns after it.
    ASSERT_EQ(text.find_first_of(",\" "), std::string::npos) << text;
  }
}

struct TimeCase {
  const char* label;
  // Seconds since 1970, then nanoseconds that count forward within that second even before 1970:
  // {-1, 500000000} is half a second before the epoch.
  platform::WallTime time;
  const char* text;
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.label; }

class UtcTimeTable : public testing::TestWithParam<TimeCase> {};

TEST_P(UtcTimeTable, IsIsoUtcWithMillisecondsTruncated) { EXPECT_EQ(utcTimeText(GetParam().time), GetParam().text); }

// The cases sit on the edges: 999999 ns is just short of one millisecond and must give .000,
// 999999999 ns must not carry into the next second, and 2147483648 is one more than a signed
// 32-bit count of seconds can hold.
INSTANTIATE_TEST_SUITE_P(
    Times, UtcTimeTable,
    testing::Values(TimeCase{"the epoch", {0, 0}, "1970-01-01T00:00:00.000Z"},
                    TimeCase{"a morning", {1798277405, 123456789}, "2026-12-26T09:30:05.123Z"},
                    TimeCase{"last millisecond truncated", {1798277405, 999999999}, "2026-12-26T09:30:05.999Z"},
                    TimeCase{"first millisecond truncated", {1798277405, 999999}, "2026-12-26T09:30:05.000Z"},
                    TimeCase{"leap day", {951782400, 1000000}, "2000-02-29T00:00:00.001Z"},
                    TimeCase{"end of a year", {1798761599, 500000000}, "2026-12-31T23:59:59.500Z"},
                    TimeCase{"before 1970", {-1, 500000000}, "1969-12-31T23:59:59.500Z"},
                    TimeCase{"after 2038", {2147483648, 0}, "2038-01-19T03:14:08.000Z"}),
    printedCaseName<TimeCase>);

struct FieldCase {
  const char* label;
  // A std::string rather than a char pointer, so that a name can hold a NUL byte: built with
  // length 3, "a\0b" keeps its last letter.
  std::string name;
  const char* field;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.label; }

class PlainFieldTable : public testing::TestWithParam<FieldCase> {};

TEST_P(PlainFieldTable, KeepsPrintableAsciiButCommaAndQuote) {
  EXPECT_EQ(plainField(GetParam().name), GetParam().field);
}

// Replacement goes byte by byte, so a field is as long as its name: the two bytes C3 A9 of one
// accented letter become two underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, PlainFieldTable,
    testing::Values(FieldCase{"host and console", "bench-3/tty2", "bench-3/tty2"},
                    FieldCase{"blank, colon and tilde kept", "qa 1:a~b", "qa 1:a~b"},
                    FieldCase{"comma and quote", "a,b\"c", "a_b_c"},
                    FieldCase{"line end, tab and delete", "a\nb\tc\x7F", "a_b_c_"},
                    FieldCase{"a NUL byte", std::string("a\0b", 3), "a_b"},
                    FieldCase{"not ascii, each byte", "caf\xC3\xA9", "caf__"}, FieldCase{"empty", "", ""}),
    printedCaseName<FieldCase>);

TEST(IdentityColumns, AreStationPidVersionAndInstrumentEachMadePlain) {
  EXPECT_EQ(identityColumns({"bench-3/tty2", 4711, "1.2.0", "/dev/ttyUSB0"}), "bench-3/tty2,4711,1.2.0,/dev/ttyUSB0");
  // The raw names hold two commas, a quote and a line end. Once they are replaced, the commas left
  // are the three separators, so the row keeps its columns.
  EXPECT_EQ(identityColumns({"a,b", 1, "1\"0", "/dev/odd,\nname"}), "a_b,1,1_0,/dev/odd__name");
}

struct RowCase {
  const char* label;
  DataRow row;
  // The time of the series' count row, or empty for a row written before any count.
  std::string series;
  const char* text;
};
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.label; }

class RowTextTable : public testing::TestWithParam<RowCase> {};

TEST_P(RowTextTable, FillsItsColumnsOnly) {
  // RowContext holds views only. The series text belongs to the test parameter, which outlives
  // this call, and the other two are literals.
  const RowContext context{"2026-12-26T09:30:05.123Z", "bench-3,4711,1.2.0,/dev/ttyS0", GetParam().series};
  EXPECT_EQ(rowText(GetParam().row, context), GetParam().text);
}

// Four seconds earlier than the rows' own time, so that swapping the time and series columns would
// show.
constexpr const char* aSeries = "2026-12-26T09:30:01.000Z";

INSTANTIATE_TEST_SUITE_P(
    Kinds, RowTextTable,
    testing::Values(
        RowCase{"count", DataRow::count(2.5F), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3,4711,1.2.0,/dev/ttyS0,2026-12-26T09:30:01.000Z,count,,,,2.5,,\n"},
        RowCase{"point", DataRow::point(2, 3.0F, -0.5F), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3,4711,1.2.0,/dev/ttyS0,2026-12-26T09:30:01.000Z,point,2,3,-0.5,,,\n"},
        RowCase{"distance", DataRow::distance(1, 5.0F), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3,4711,1.2.0,/dev/ttyS0,2026-12-26T09:30:01.000Z,distance,1,,,5,,\n"},
        RowCase{"average", DataRow::average(4.5F), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3,4711,1.2.0,/dev/ttyS0,2026-12-26T09:30:01.000Z,average,,,,4.5,,\n"},
        RowCase{"deviation", DataRow::deviation(2, -0.5F), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3,4711,1.2.0,/dev/ttyS0,2026-12-26T09:30:01.000Z,deviation,2,,,-0.5,,\n"},
        RowCase{"trap line", DataRow::trapLine(57, 20), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3,4711,1.2.0,/dev/ttyS0,2026-12-26T09:30:01.000Z,error,,,,,57,20\n"},
        RowCase{"fatal report before any count", DataRow::fatalReport(6, 6), "",
                "2026-12-26T09:30:05.123Z,bench-3,4711,1.2.0,/dev/ttyS0,,fatal,,,,,6,6\n"},
        RowCase{"a negative zero average", DataRow::average(-0.0F), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3,4711,1.2.0,/dev/ttyS0,2026-12-26T09:30:01.000Z,average,,,,-0,,\n"},
        RowCase{"declined", DataRow::declined(), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3,4711,1.2.0,/dev/ttyS0,2026-12-26T09:30:01.000Z,declined,,,,,,\n"},
        RowCase{"dropped before a point", DataRow::dropped(3, 13), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3,4711,1.2.0,/dev/ttyS0,2026-12-26T09:30:01.000Z,dropped,3,,,13,,\n"},
        RowCase{"dropped after the last point", DataRow::dropped(std::nullopt, 123456789012), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3,4711,1.2.0,/dev/ttyS0,2026-12-26T09:30:01.000Z,dropped,,,,"
                "123456789012,,\n"},
        RowCase{"end by a signal", DataRow::end(15, 20), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3,4711,1.2.0,/dev/ttyS0,2026-12-26T09:30:01.000Z,end,,,,15,,20\n"},
        RowCase{"end by the break key before any count", DataRow::end(std::nullopt, 6), "",
                "2026-12-26T09:30:05.123Z,bench-3,4711,1.2.0,/dev/ttyS0,,end,,,,,,6\n"}),
    printedCaseName<RowCase>);

TEST(RowText, HasAsManyColumnsAsTheHeader) {
  // The names hold no comma, so each comma counted is a separator: 12 for 13 columns. The identity
  // text is a temporary that the context only views; it lives until the end of this statement, so
  // the call has to stay inside it.
  const std::string row = rowText(DataRow::point(1, 1.0F, 2.0F), {"t", identityColumns({"s", 1, "v", "i"}), ""});
  const auto commas = [](std::string_view text) { return std::count(text.begin(), text.end(), ','); };
  EXPECT_EQ(commas(row), commas(header));
  EXPECT_EQ(header.back(), '\n');
}

}  // namespace
}  // namespace xydist::data
