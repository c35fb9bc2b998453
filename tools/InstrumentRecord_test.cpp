/*
 * Checks records, parity and escapes against characters written out by hand, so a mistake in the
 * code cannot repeat itself in the expected values. Two tables drive the record and escape tests,
 * with an empty optional where the input has to be refused; parity has a short test of its own for
 * the cases that a record does not reach.
 */
#include "tools/InstrumentRecord.h"

#include <gtest/gtest.h>

namespace xydist::instrument {
namespace {

struct RecordCase {
  const char* name;
  double x;
  double y;
  RecordFormat format;
  // Empty when the point must be refused as a whole, even if only one coordinate does not fit.
  std::optional<std::string> record;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class PointRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(PointRecords, AreFramedAsTheFormatSays) {
  const RecordCase& c = GetParam();
  EXPECT_EQ(pointRecord(c.x, c.y, c.format), c.record);
}

// The limits are tried from both sides: 999.9994 rounds down to 999999 and fits, 999.9996 rounds
// up to seven digits and does not. With odd parity '4' keeps its value 0x34 while its neighbours
// gain the eighth bit. With mark CR 0x0D becomes 0x8D and LF 0x0A becomes 0x8A.
INSTANTIATE_TEST_SUITE_P(
    Records, PointRecords,
    ::testing::Values(
        RecordCase{"Origin", 0, 0, {}, "P000000000000"},
        RecordCase{"WholeUnits", 3, 4, {}, "P003000004000"},
        RecordCase{"NegativeThousandths", 12.345, -0.5, {}, "P012345-00500"},
        RecordCase{"FieldLimits", 999.999, -99.999, {}, "P999999-99999"},
        RecordCase{"RoundsToTheThousandth", 1.2344, 999.9994, {}, "P001234999999"},
        RecordCase{"SevenDigitsRefused", 1000, 0, {}, std::nullopt},
        RecordCase{"RoundsPastTheLimit", 999.9996, 0, {}, std::nullopt},
        RecordCase{"NoRoomForTheSign", 0, -100, {}, std::nullopt},
        RecordCase{"NotANumber", 0, std::numeric_limits<double>::quiet_NaN(), {}, std::nullopt},
        RecordCase{"FirstCharacter", 3, 4, {.first = '\x02'}, "\x02" "003000004000"},
        RecordCase{"CrLf", 3, 4, {.crlf = true}, "P003000004000\r\n"},
        // '0' 0x30 has two one bits, '3' 0x33 four, '4' 0x34 three, 'P' 0x50 two.
        RecordCase{"EvenParity", 3, 4, {.parity = Parity::even}, "P00300000\xb4" "000"},
        RecordCase{"OddParity", 3, 4, {.parity = Parity::odd},
                   "\xd0\xb0\xb0\xb3\xb0\xb0\xb0\xb0\xb0\x34\xb0\xb0\xb0"},
        RecordCase{"MarkParityOnCrLf", 0, 0, {.parity = Parity::mark, .crlf = true},
                   "\xd0\xb0\xb0\xb0\xb0\xb0\xb0\xb0\xb0\xb0\xb0\xb0\xb0\x8d\x8a"}),
    [](const ::testing::TestParamInfo<RecordCase>& param) { return std::string(param.param.name); });

TEST(Parity, SpaceClearsAndNoneKeepsTheEighthBit) {
  // The literal is split because A is a hex digit and would be read as part of the escape.
  // Clearing the top bit of 0xD0 leaves 0x50, which is 'P'.
  EXPECT_EQ(withParity("\xd0" "A", Parity::space), "PA");
  EXPECT_EQ(withParity("\xd0" "A", Parity::none), "\xd0" "A");
  // Even parity leaves a character with an even count of ones alone.
  EXPECT_EQ(withParity("\x03", Parity::even), "\x03");
  // 0x07 has three ones, so the eighth bit is set to make four.
  EXPECT_EQ(withParity("\x07", Parity::even), "\x87");
}

// A typed text and the characters it stands for, or nothing when it must be refused.
struct EscapeCase {
  const char* name;
  const char* text;
  std::optional<std::string> characters;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class Escapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escapes, StandForTheirCharacters) {
  EXPECT_EQ(unescape(GetParam().text), GetParam().characters);
}

// A doubled backslash in these literals is one in the text. The NUL row builds its string from a
// count, because a string made from a plain literal would end before the NUL and be empty.
INSTANTIATE_TEST_SUITE_P(
    Texts, Escapes,
    ::testing::Values(EscapeCase{"Plain", "A12345", "A12345"},
                      EscapeCase{"All", "A\\x80\\r\\n\\\\", std::string("A\x80\r\n\\")},
                      EscapeCase{"NulByte", "\\x00", std::string(1, '\0')},
                      EscapeCase{"UpperHex", "\\xFF", "\xff"},
                      EscapeCase{"ShortHex", "\\x8", std::nullopt},
                      EscapeCase{"BadHex", "\\xg0", std::nullopt},
                      EscapeCase{"Unknown", "\\q", std::nullopt},
                      EscapeCase{"LoneBackslash", "A\\", std::nullopt}),
    [](const ::testing::TestParamInfo<EscapeCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace xydist::instrument
