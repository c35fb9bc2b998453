#include "series/RecordUndo.h"

#include <gtest/gtest.h>

#include <string>

namespace xydist {
namespace {

// A series of two points and one distance, as the point loop leaves it.
SeriesState twoPoints() {
  SeriesState series;
  series.targetCount = 4;
  series.pointCount = 2;
  series.recordOffset = 26;
  series.receivedText = std::string(13, 'a') + std::string(13, 'b');
  series.lastRecord = std::string(13, 'b');
  series.X.set(1, 1);
  series.Y.set(1, 2);
  series.X.set(2, 3);
  series.Y.set(2, 4);
  series.DI.set(1, 5);
  return series;
}

// What a third record does to it, up to the point where `stage` says it
// failed: 0 the read, 1 the received text, 2 the point stored, 3 the
// distance stored, 4 every step.
void takeThirdRecord(SeriesState& series, int stage) {
  if (stage < 1) return;
  series.lastRecord = std::string(13, 'c');
  series.receivedText += std::string(7, 'c');
  if (stage < 2) return;
  series.receivedText += std::string(6, 'c');
  series.pointCount = 3;
  series.X.set(3, 7);
  series.Y.set(3, 8);
  if (stage < 3) return;
  series.DI.set(2, 9);
  if (stage < 4) return;
  series.recordOffset = 39;
}

void expectSame(const SeriesState& a, const SeriesState& b) {
  EXPECT_EQ(a.targetCount, b.targetCount);
  EXPECT_EQ(a.pointCount, b.pointCount);
  EXPECT_EQ(a.recordOffset, b.recordOffset);
  EXPECT_EQ(a.receivedText, b.receivedText);
  EXPECT_EQ(a.lastRecord, b.lastRecord);
  for (std::size_t i = 0; i <= 5; ++i) {
    EXPECT_EQ(a.X.at(i), b.X.at(i)) << "X(" << i << ")";
    EXPECT_EQ(a.Y.at(i), b.Y.at(i)) << "Y(" << i << ")";
    EXPECT_EQ(a.DI.at(i), b.DI.at(i)) << "DI(" << i << ")";
  }
}

class RecordUndoAt : public ::testing::TestWithParam<int> {};

TEST_P(RecordUndoAt, FailedRecordLeavesTheSeriesAsBefore) {
  SeriesState series = twoPoints();
  {
    RecordUndo undo(series);
    takeThirdRecord(series, GetParam());
  }
  expectSame(series, twoPoints());
}

INSTANTIATE_TEST_SUITE_P(Stages, RecordUndoAt, ::testing::Values(0, 1, 2, 3, 4),
                         [](const auto& test) { return "stage" + std::to_string(test.param); });

TEST(RecordUndo, KeptRecordStays) {
  SeriesState series = twoPoints();
  SeriesState expected = twoPoints();
  takeThirdRecord(expected, 4);
  {
    RecordUndo undo(series);
    takeThirdRecord(series, 4);
    undo.keep();
  }
  expectSame(series, expected);
}

// A point number the decoding cannot store writes no table; the counters
// and the text still go back.
TEST(RecordUndo, PointBeyondTheWholeNumberRangeUndoesTheCounters) {
  SeriesState series;
  series.pointCount = 40000;
  series.receivedText = "abc";
  {
    RecordUndo undo(series);
    series.pointCount = 40001;
    series.receivedText += "def";
  }
  EXPECT_EQ(series.pointCount, 40000);
  EXPECT_EQ(series.receivedText, "abc");
}

// The last point the decoding can number is 32767: its entries go back when
// its record fails. Beyond it the decoding fails before any table is
// written, so the undo touches none, and an entry written there stays.
struct BoundaryCase {
  const char* name;
  float pointCount;     // before the record; the next point is one more
  bool entriesRestored;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

class RecordUndoBoundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(RecordUndoBoundary, RestoresTheEntriesOfTheLastNumberablePointOnly) {
  SeriesState series;
  series.pointCount = GetParam().pointCount;
  const auto next = static_cast<std::size_t>(GetParam().pointCount) + 1;
  series.X.set(next, 1);
  series.Y.set(next, 2);
  series.DI.set(next - 1, 3);
  {
    RecordUndo undo(series);
    series.pointCount = GetParam().pointCount + 1;
    series.X.set(next, 7);
    series.Y.set(next, 8);
    series.DI.set(next - 1, 9);
  }
  EXPECT_EQ(series.pointCount, GetParam().pointCount);
  const bool restored = GetParam().entriesRestored;
  EXPECT_EQ(series.X.at(next), restored ? 1 : 7);
  EXPECT_EQ(series.Y.at(next), restored ? 2 : 8);
  EXPECT_EQ(series.DI.at(next - 1), restored ? 3 : 9);
}

INSTANTIATE_TEST_SUITE_P(Points, RecordUndoBoundary,
                         ::testing::Values(BoundaryCase{"Point32766", 32765, true},
                                           BoundaryCase{"Point32767", 32766, true},
                                           BoundaryCase{"Point32768", 32767, false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace xydist
