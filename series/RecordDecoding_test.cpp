/*
 * Feeds 13-character records to decodePoint and checks the stored point, the kept text, the offset
 * and the order of output. A record is one leading character that belongs to neither coordinate,
 * then six characters of x and six of y in thousandths. Decoding continues from what SeriesState
 * already holds, so some tests preset the text, point count or offset.
 */
#include "series/RecordDecoding.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/ScriptedServices.h"

namespace xydist {
namespace {

using xydist::testing::ScriptedServices;

std::string withParity(std::string text) {
  for (char& c : text) c = static_cast<char>(static_cast<unsigned char>(c) | 0x80U);
  return text;
}

struct DecodeCase {
  const char* name;
  std::string record;
  float x;
  float y;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// DecodeCase.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class RecordDecodingTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RecordDecodingTest, StoresThePointInUnits) {
  ScriptedServices services;
  SeriesState series;
  series.lastRecord = GetParam().record;
  decodePoint(services, series);
  EXPECT_EQ(series.pointCount, 1.0F);
  EXPECT_EQ(series.X.at(1), GetParam().x);
  EXPECT_EQ(series.Y.at(1), GetParam().y);
  EXPECT_EQ(series.recordOffset, 13.0F);
}

// In Example, x is cut from position 2 as 012345, giving 12345 / 1000 = 12.345, and y from
// position 8 as -00500, giving -0.5. An octal escape takes at most three digits, so the 0 after
// \377 belongs to x.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordDecodingTest,
    ::testing::Values(DecodeCase{"Example", "A012345-00500", 12.345F, -0.5F},
                      DecodeCase{"ParityBitsSet", withParity("A012345-00500"), 12.345F, -0.5F},
                      DecodeCase{"AllZeros", "A000000000000", 0.0F, 0.0F},
                      DecodeCase{"AllNines", "A999999999999", 999.999F, 999.999F},
                      DecodeCase{"BlankFields", "A            ", 0.0F, 0.0F},
                      DecodeCase{"FirstCharacterIgnored", "\377012345-00500", 12.345F, -0.5F}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(RecordDecoding, KeepsTheStrippedTextAndPrintsBeforeItShows) {
  ScriptedServices services;
  SeriesState series;
  series.lastRecord = withParity("A012345-00500");
  decodePoint(services, series);
  EXPECT_EQ(series.receivedText, "A012345-00500");
  const auto output = services.output();
  // Nine calls for each output: eight parts and the line end. Paper takes 0 to 8 and the screen 9
  // to 17.
  ASSERT_EQ(output.size(), 18U);
  EXPECT_EQ(output[0], "printText x(");
  EXPECT_EQ(output[3], "printField ##.### 12.345");
  EXPECT_EQ(output[7], "printField ##.### -0.5");
  EXPECT_EQ(output[8], "endPrintLine");
  EXPECT_EQ(output[9], "showText x(");
  EXPECT_EQ(output[17], "endShowLine");
}

TEST(RecordDecoding, FieldsAreCutThroughTheRecordOffset) {
  ScriptedServices services;
  SeriesState series;
  series.receivedText = "A001000002000";  // text the record offset does not point past
  series.pointCount = 1;
  // With the offset still 0, the fields come from the older text, 001000 and 002000, although this
  // record is appended and counted as point 2.
  series.lastRecord = "B003000004000";
  decodePoint(services, series);
  EXPECT_EQ(series.X.at(2), 1.0F);
  EXPECT_EQ(series.Y.at(2), 2.0F);
  EXPECT_EQ(series.recordOffset, 13.0F);
  EXPECT_EQ(series.receivedText.size(), 26U);
}

TEST(RecordDecoding, ErrorsAreRaisedInTheStepThatMeetsThem) {
  struct ErrorCase {
    std::size_t textBefore;
    std::string record;
    std::uint16_t error;
    std::size_t textAfter;
  };
  // In the first case x is 99E+99, still 9.9e97 after scaling, and all 13 characters are appended
  // before the store faults. In the second, 7 characters fit after 32760 and the eighth raises the
  // error.
  const ErrorCase cases[] = {
      {0, "A99E+99000000", 6, 13},     // x beyond the single range after scaling
      {32760, "A000000000000", 15, 32767},  // the text may not grow past 32767
  };
  for (const ErrorCase& c : cases) {
    ScriptedServices services;
    services.setTrap(Stage::trapRoutine);
    SeriesState series;
    series.receivedText.assign(c.textBefore, '0');
    series.recordOffset = static_cast<float>(c.textBefore);
    series.lastRecord = c.record;
    EXPECT_THROW(decodePoint(services, series), StageJump);
    EXPECT_EQ(services.trapValues().errorNumber, c.error);
    EXPECT_EQ(series.receivedText.size(), c.textAfter);
    EXPECT_TRUE(services.output().empty());
  }
}

}  // namespace
}  // namespace xydist
