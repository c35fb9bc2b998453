#include "services/DropTelling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/memory/MemoryDataFile.h"
#include "platform/memory/MemoryDisplay.h"
#include "platform/memory/MemoryWallClock.h"
#include "services/DataRows.h"
#include "services/SeriesData.h"
#include "tests/support/DroppedRows.h"

namespace xydist {
namespace {

using namespace std::chrono_literals;
using Moment = DropNotice::Moment;

// What happens to the telling, in order, on the port's clock from 0.
struct Step {
  enum Kind { drop, look, close } kind;
  std::chrono::milliseconds at;
  std::size_t characters = 0;
};
Step dropAt(std::chrono::milliseconds at, std::size_t characters) { return {Step::drop, at, characters}; }
// The link looks at the held row while it waits: out once due.
Step lookAt(std::chrono::milliseconds at) { return {Step::look, at}; }
// The link closes: whatever is held goes out.
Step closeAt(std::chrono::milliseconds at) { return {Step::close, at}; }

struct TellingCase {
  const char* name;
  std::vector<Step> steps;
  int bells;
  std::vector<std::string> rowValues;  // of the dropped rows, in order
};

void PrintTo(const TellingCase& c, std::ostream* os) { *os << c.name; }

// The telling with a display and a series data file of its own.
template <typename Case>
class TellingTest : public ::testing::TestWithParam<Case> {
 protected:
  platform::MemoryDisplay display;
  platform::MemoryDataFile file{std::string(data::header)};
  platform::MemoryWallClock clock;
  NoEndSignal ends;
  SeriesData data{file, clock, "qa1/tty2,77,1.2.0,/dev/ttyS0", ends};
  DropTelling telling{display, &data};
};

class Telling : public TellingTest<TellingCase> {};

TEST_P(Telling, RingsAtMostOnceASecondAndWritesOneRowForTheDropsOfASecond) {
  for (const Step& step : GetParam().steps) {
    const Moment now = Moment{} + step.at;
    switch (step.kind) {
      case Step::drop: telling.recordDropped(step.characters, now); break;
      case Step::look:
        if (const auto due = telling.rowDue(); due && now >= *due) telling.writeRow();
        break;
      case Step::close: telling.writeRow(); break;
    }
  }
  EXPECT_EQ(display.beeps(), GetParam().bells);
  // Each bell is sent at once.
  EXPECT_EQ(display.unflushed(), 0);
  EXPECT_EQ(droppedRowValues(file.text()), GetParam().rowValues) << file.text();
}

INSTANTIATE_TEST_SUITE_P(
    Drops, Telling,
    ::testing::Values(
        TellingCase{"OneRecordAtAClose", {dropAt(0ms, 13), closeAt(1ms)}, 1, {"13"}},
        TellingCase{"HeldUntilTheSecondIsOver",
                    {dropAt(0ms, 1), lookAt(999ms), dropAt(999ms, 2), lookAt(1000ms)},
                    1,
                    {"3"}},
        TellingCase{"NothingHeldWritesNothing", {lookAt(5000ms), closeAt(6000ms)}, 0, {}},
        // A babbling line: a drop at every bound, 0.7 s apart.
        TellingCase{"DropsEvery700Milliseconds",
                    {dropAt(0ms, 19), dropAt(700ms, 19), dropAt(1400ms, 19), dropAt(2100ms, 19), lookAt(3100ms)},
                    2,
                    {"38", "38"}},
        TellingCase{"BellAgainAfterASecond", {dropAt(0ms, 1), dropAt(1000ms, 1), closeAt(1001ms)}, 2, {"1", "1"}},
        TellingCase{"CloseLetsTheHeldRowOut", {dropAt(0ms, 5), dropAt(300ms, 13), closeAt(400ms)}, 1, {"18"}},
        TellingCase{"NothingToTell", {dropAt(0ms, 0), closeAt(1ms)}, 0, {}}),
    [](const ::testing::TestParamInfo<TellingCase>& param) { return param.param.name; });

struct HeldCase {
  const char* name;
  std::function<void(SeriesData&)> before;  // the series up to the drop
  std::function<void(SeriesData&)> after;   // what the series does while the row is held
  const char* index;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldRow : public TellingTest<HeldCase> {};

// A row held for the rest of its second names the point that was awaited when
// the drop was found, even when a record taken meanwhile moved the series on.
TEST_P(HeldRow, NamesThePointAwaitedAtTheDrop) {
  GetParam().before(data);
  telling.recordDropped(3, Moment{});
  GetParam().after(data);
  telling.writeRow();
  EXPECT_EQ(rowsOfKind(file.text(), "dropped", {"index"}), std::vector<std::string>{GetParam().index}) << file.text();
}

INSTANTIATE_TEST_SUITE_P(
    Drops, HeldRow,
    ::testing::Values(
        HeldCase{"FirstPointTakenMeanwhile", [](SeriesData& d) { d.lineWritten(data::DataRow::count(2.0F)); },
                 [](SeriesData& d) { d.lineWritten(data::DataRow::point(1, 0.0F, 0.0F)); }, "1"},
        HeldCase{"PointAndDistanceMeanwhile",
                 [](SeriesData& d) {
                   d.lineWritten(data::DataRow::count(2.0F));
                   d.lineWritten(data::DataRow::point(1, 0.0F, 0.0F));
                 },
                 [](SeriesData& d) {
                   d.lineWritten(data::DataRow::point(2, 3.0F, 4.0F));
                   d.lineWritten(data::DataRow::distance(1, 5.0F));
                 },
                 "2"},
        HeldCase{"LastPointAndOfferMeanwhile",
                 [](SeriesData& d) {
                   d.lineWritten(data::DataRow::count(1.0F));
                   d.lineWritten(data::DataRow::point(1, 0.0F, 0.0F));
                 },
                 [](SeriesData& d) {
                   d.lineWritten(data::DataRow::point(2, 3.0F, 4.0F));
                   d.lineWritten(data::DataRow::distance(1, 5.0F));
                   d.offerShown();
                 },
                 "2"},
        HeldCase{"AfterTheLastPoint",
                 [](SeriesData& d) {
                   d.lineWritten(data::DataRow::count(0.0F));
                   d.lineWritten(data::DataRow::point(1, 0.0F, 0.0F));
                   d.lineWritten(data::DataRow::point(2, 3.0F, 4.0F));
                   d.lineWritten(data::DataRow::distance(1, 5.0F));
                   d.offerShown();
                 },
                 [](SeriesData&) {}, ""},
        HeldCase{"NothingMeanwhile", [](SeriesData& d) { d.lineWritten(data::DataRow::count(2.0F)); },
                 [](SeriesData&) {}, "1"}),
    [](const ::testing::TestParamInfo<HeldCase>& param) { return param.param.name; });

TEST(DropTellingWithoutData, OnlyRings) {
  platform::MemoryDisplay display;
  DropTelling telling{display, nullptr};
  telling.recordDropped(13, Moment{});
  ASSERT_TRUE(telling.rowDue());
  EXPECT_EQ(*telling.rowDue(), Moment{} + 1s);
  telling.writeRow();
  EXPECT_FALSE(telling.rowDue());
  EXPECT_EQ(display.beeps(), 1);
}

}  // namespace
}  // namespace xydist
