/*
 * Checks the line reader from outside, with a table of lines and the item or refusal each must
 * give, and one separate test for a format other than the default. Each row becomes a test named
 * after it, and compares both halves of the reading, so a skipped line has to show neither an item
 * nor a reason.
 */
#include "tools/InputLine.h"

#include <gtest/gtest.h>

namespace xydist::instrument {
namespace {

// One row of the table. A refused line has no item and a reason; a skipped line has no item and an
// empty reason.
struct LineCase {
  const char* name;
  const char* line;
  std::optional<Item> item;
  const char* refusal;  // empty: none
};

// GoogleTest finds this by argument lookup and prints the row's name in place of its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class InputLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(InputLines, AreReadAsTheirItems) {
  const LineCase& c = GetParam();
  // The default format starts a record with P and adds neither parity nor CR LF, which is what the
  // expected records in the table rely on.
  const LineReading reading = readLine(c.line, RecordFormat{});
  // The variants compare by kind before content, so a RecordItem and an AtOnceItem with the same
  // characters are not equal.
  EXPECT_EQ(reading.item, c.item);
  EXPECT_EQ(reading.refusal, c.refusal);
}


// Records are in thousandths: "+12.345 -0.5" gives 012345 and -00500, and "1e2 0" gives 100000 and
// 000000. The noise rows stand on both sides of each limit: 4096 is taken, 4097 and 0 are not. The
// names must be unique and made of letters and digits, as GoogleTest builds test names from them.
INSTANTIATE_TEST_SUITE_P(
    Lines, InputLines,
    ::testing::Values(
        LineCase{"Point", "3 4", RecordItem{"P003000004000"}, ""},
        LineCase{"PointWithBlanksAndCr", "  3\t4 \r", RecordItem{"P003000004000"}, ""},
        LineCase{"PointWithSigns", "+12.345 -0.5", RecordItem{"P012345-00500"}, ""},
        LineCase{"PointWithExponent", "1e2 0", RecordItem{"P100000000000"}, ""},
        LineCase{"XOutOfRange", "1E3 7", std::nullopt, "x 1E3 is out of range: a field holds -99.999 to 999.999"},
        LineCase{"YOutOfRange", "0 -100", std::nullopt, "y -100 is out of range: a field holds -99.999 to 999.999"},
        LineCase{"Infinity", "inf 0", std::nullopt, "x inf is out of range: a field holds -99.999 to 999.999"},
        LineCase{"OneNumber", "3", std::nullopt, "not a point, raw line or command"},
        LineCase{"ThreeNumbers", "3 4 5", std::nullopt, "not a point, raw line or command"},
        LineCase{"Word", "3 four", std::nullopt, "not a point, raw line or command"},
        LineCase{"HexNumber", "0x10 0", std::nullopt, "not a point, raw line or command"},
        LineCase{"Empty", "", std::nullopt, ""},
        LineCase{"Blanks", " \t\r", std::nullopt, ""},
        LineCase{"Comment", "  # 3 4", std::nullopt, ""},
        LineCase{"Raw", "raw A12345\\x80\\r\\n", RecordItem{std::string("A12345\x80\r\n")}, ""},
        LineCase{"RawKeepsBlanks", "raw P  3.5  4.0 ", RecordItem{"P  3.5  4.0 "}, ""},
        LineCase{"RawWithoutLineCr", "raw AB\r", RecordItem{"AB"}, ""},
        LineCase{"RawBadEscape", "raw \\x8", std::nullopt, "raw: an escape is not \\r, \\n, \\\\ or \\xHH"},
        LineCase{"RawUnknownEscape", "raw \\q", std::nullopt, "raw: an escape is not \\r, \\n, \\\\ or \\xHH"},
        LineCase{"RawNothing", "raw", std::nullopt, "raw: no characters to send"},
        LineCase{"PointAtOnce", "now 3 4", AtOnceItem{"P003000004000"}, ""},
        LineCase{"PointAtOnceOutOfRange", "now 3 1000", std::nullopt,
                 "y 1000 is out of range: a field holds -99.999 to 999.999"},
        LineCase{"PointAtOnceWithoutY", "now 3", std::nullopt, "now: a point is two numbers"},
        LineCase{"Noise", "noise 5", NoiseItem{5}, ""},
        LineCase{"NoiseLargest", "noise 4096", NoiseItem{4096}, ""},
        LineCase{"NoiseTooMany", "noise 4097", std::nullopt, "noise: the count is a whole number from 1 to 4096"},
        LineCase{"NoiseNone", "noise 0", std::nullopt, "noise: the count is a whole number from 1 to 4096"},
        LineCase{"NoiseWithoutCount", "noise", std::nullopt, "noise: the count is a whole number from 1 to 4096"},
        LineCase{"Unplug", " unplug ", UnplugItem{}, ""},
        LineCase{"Plug", "plug\r", PlugItem{}, ""},
        LineCase{"PlugWithWord", "plug in", std::nullopt, "not a point, raw line or command"}),
    [](const ::testing::TestParamInfo<LineCase>& param) { return std::string(param.param.name); });

TEST(InputLines, PointsTakeTheFormat) {
  const RecordFormat format{.first = 'A', .parity = Parity::mark, .crlf = true};
  // The expected text comes from pointRecord itself, so this shows that the format is passed on,
  // not how it is applied. With CR LF the record has 1 + 6 + 6 + 2 = 15 characters.
  EXPECT_EQ(readLine("0 0", format).item, Item{RecordItem{*pointRecord(0, 0, format)}});
  // Raw text goes as it stands: no parity, no CR LF.
  EXPECT_EQ(readLine("raw 12", format).item, Item{RecordItem{"12"}});
}

}  // namespace
}  // namespace xydist::instrument
