/*
 * Checks the text helpers and the whole row against tables of exact expected strings, and adds two
 * checks that tables cannot give: a round trip over many bit patterns and a comma count against
 * the header. Each table has a case struct, a PrintTo that shows its label, and one parameterized
 * test that runs for every case.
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
// GoogleTest finds this overload by the argument's namespace and prints the label on failure
// instead of the raw bytes of the struct.
void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.label; }

class SingleTextTable : public testing::TestWithParam<SingleCase> {};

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
  // The fixed seed makes each run test the same patterns, so a failure can be repeated. Drawing
  // bits rather than values reaches denormals and both signs across the whole exponent range.
  std::mt19937 bits(20261226);
  for (int i = 0; i < 200000; ++i) {
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits()));
    // Infinities and NaNs are left out, since a NaN need not keep its bits through text. They are
    // the patterns with all exponent bits set, about 1 in 256.
    if (!std::isfinite(value)) continue;
    const std::string text = singleText(value);
    // Comparing bits instead of floats also tells -0 from 0, which == would treat as equal.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr)), std::bit_cast<std::uint32_t>(value))
        << text;
    // Rows are written without quoting, so a comma, quote or blank in a number would spoil the
    // line.
    ASSERT_EQ(text.find_first_of(",\" "), std::string::npos) << text;
  }
}

struct TimeCase {
  const char* label;
  platform::WallTime time;
  const char* text;
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.label; }

class UtcTimeTable : public testing::TestWithParam<TimeCase> {};

TEST_P(UtcTimeTable, IsIsoUtcWithMillisecondsTruncated) { EXPECT_EQ(utcTimeText(GetParam().time), GetParam().text); }

// The morning case traces as 1798277405 = 20813 days of 86400 seconds plus 34205 seconds, which is
// 09:30:05. The two truncation cases sit just below a millisecond step: 999999 ns gives .000 and
// 999999999 ns gives .999 without carrying into the next second. In the case before 1970 the
// nanoseconds count forward from second -1, so half a second more gives 23:59:59.500.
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

struct StationCase {
  const char* label;
  const char* host;
  long pid;
  const char* text;
};
void PrintTo(const StationCase& c, std::ostream* os) { *os << c.label; }

class StationTextTable : public testing::TestWithParam<StationCase> {};

TEST_P(StationTextTable, IsHostColonPid) {
  EXPECT_EQ(stationText(GetParam().host, GetParam().pid), GetParam().text);
}

// Replacement goes byte by byte: the last letter of the non-ASCII host takes two bytes in UTF-8
// and so becomes two underscores. A colon in the host is replaced too, which leaves the one before
// the process id as the only colon. An empty host still gives the colon and the id.
INSTANTIATE_TEST_SUITE_P(
    Hosts, StationTextTable,
    testing::Values(StationCase{"plain", "bench-3", 4711, "bench-3:4711"},
                    StationCase{"domain name", "qa.example.org", 1, "qa.example.org:1"},
                    StationCase{"comma and quote", "a,b\"c", 2, "a_b_c:2"},
                    StationCase{"blank, colon and line end", "a b:c\nd", 3, "a_b_c_d:3"},
                    StationCase{"not ascii", "caf\xC3\xA9", 4, "caf__:4"}, StationCase{"empty", "", 5, ":5"}),
    printedCaseName<StationCase>);

// The series is a std::string held by the case, because RowContext only views its text and the
// parameter outlives the call.
struct RowCase {
  const char* label;
  DataRow row;
  std::string series;
  const char* text;
};
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.label; }

class RowTextTable : public testing::TestWithParam<RowCase> {};

// Time and station are the same for all cases, so the expected texts differ only in the series,
// the kind and the columns that the kind fills.
TEST_P(RowTextTable, FillsItsColumnsOnly) {
  const RowContext context{"2026-12-26T09:30:05.123Z", "bench-3:4711", GetParam().series};
  EXPECT_EQ(rowText(GetParam().row, context), GetParam().text);
}

constexpr const char* aSeries = "2026-12-26T09:30:01.000Z";

// The fatal case has an empty series, which leaves two commas side by side after the station. The
// negative zero case shows that a present value is written even when it equals zero, with its
// sign.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RowTextTable,
    testing::Values(
        RowCase{"count", DataRow::count(2.5F), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3:4711,2026-12-26T09:30:01.000Z,count,,,,2.5,,\n"},
        RowCase{"point", DataRow::point(2, 3.0F, -0.5F), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3:4711,2026-12-26T09:30:01.000Z,point,2,3,-0.5,,,\n"},
        RowCase{"distance", DataRow::distance(1, 5.0F), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3:4711,2026-12-26T09:30:01.000Z,distance,1,,,5,,\n"},
        RowCase{"average", DataRow::average(4.5F), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3:4711,2026-12-26T09:30:01.000Z,average,,,,4.5,,\n"},
        RowCase{"deviation", DataRow::deviation(2, -0.5F), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3:4711,2026-12-26T09:30:01.000Z,deviation,2,,,-0.5,,\n"},
        RowCase{"trap line", DataRow::trapLine(57, 20), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3:4711,2026-12-26T09:30:01.000Z,error,,,,,57,20\n"},
        RowCase{"fatal report before any count", DataRow::fatalReport(6, 6), "",
                "2026-12-26T09:30:05.123Z,bench-3:4711,,fatal,,,,,6,6\n"},
        RowCase{"a negative zero average", DataRow::average(-0.0F), aSeries,
                "2026-12-26T09:30:05.123Z,bench-3:4711,2026-12-26T09:30:01.000Z,average,,,,-0,,\n"}),
    printedCaseName<RowCase>);

// The point row here is "t,s,,point,1,1,2,,," and a line end: nine commas, as in the header's ten
// columns. A column added to only one of header and rowText fails here.
TEST(RowText, HasAsManyColumnsAsTheHeader) {
  const std::string row = rowText(DataRow::point(1, 1.0F, 2.0F), {"t", "s", ""});
  const auto commas = [](std::string_view text) { return std::count(text.begin(), text.end(), ','); };
  EXPECT_EQ(commas(row), commas(header));
  EXPECT_EQ(header.back(), '\n');
}

}  // namespace
}  // namespace xydist::data
