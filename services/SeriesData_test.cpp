/*
 * Checks the text, order and grouping of the rows that report lines leave in an in-memory data
 * file. The clock moves on with each reading, so the time of an expected row also tells how many
 * writes were tried before it; a failed write uses up a reading too, because its text is built
 * first. A count row sent first takes at(0), which then fills the series column of the rows after
 * it. Many tests compare the whole file text, so a missing, extra or misplaced row fails them.
 */
#include "services/SeriesData.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory/MemoryDataFile.h"
#include "platform/memory/MemoryWallClock.h"
#include "services/DataRows.h"
#include "tests/support/TestNames.h"

namespace xydist {
namespace {

using data::DataRow;

// The clock starts at 2026-12-26T09:30:00.000Z and each reading is one
// millisecond later.
class SeriesDataTest : public ::testing::Test {
 protected:
  // The time text of the clock's reading number `millisecond`, counted from 0. Adding 1000 and
  // cutting the first digit pads to three places: 7 gives 1007, then 007, which replaces the three
  // digits from position 20. Good for 0 to 999.
  static std::string at(int millisecond) {
    std::string text = "2026-12-26T09:30:00.000Z";
    const std::string digits = std::to_string(1000 + millisecond).substr(1);
    return text.replace(20, 3, digits);
  }

  // An end signal, when one is set.
  struct Ends final : platform::EndSignal {
    std::optional<int> signal;
    std::optional<int> endSignal() const override { return signal; }
  };

  // The identity columns between a row's time and its series.
  const std::string who = ",qa1/tty2,77,1.2.0,/dev/ttyS0,";

  platform::MemoryDataFile file_{std::string(data::header)};
  platform::MemoryWallClock clock_;
  Ends ends_;
  // Declared last because it keeps references to the file, the clock and the signal, which must be
  // built before it and outlive it.
  SeriesData data_{file_, clock_, "qa1/tty2,77,1.2.0,/dev/ttyS0", ends_};
};

TEST_F(SeriesDataTest, TheWorkedSeriesGivesItsRowsWithThePointAndDistanceOfEachSegmentInOneWrite) {
  data_.lineWritten(DataRow::count(2.0F));
  EXPECT_TRUE(data_.lineWritten(DataRow::point(1, 0.0F, 0.0F)));
  // True although nothing is written yet: the point is only held, and whether its row reached the
  // file is answered by the distance line.
  EXPECT_TRUE(data_.lineWritten(DataRow::point(2, 3.0F, 4.0F)));
  EXPECT_TRUE(data_.lineWritten(DataRow::distance(1, 5.0F)));
  EXPECT_TRUE(data_.lineWritten(DataRow::point(3, 3.0F, 0.0F)));
  EXPECT_TRUE(data_.lineWritten(DataRow::distance(2, 4.0F)));
  data_.lineWritten(DataRow::average(4.5F));
  data_.lineWritten(DataRow::deviation(1, 0.5F));
  data_.lineWritten(DataRow::deviation(2, -0.5F));
  const std::string s = at(0);
  EXPECT_EQ(file_.text(), std::string(data::header) +
                              at(0) + who + s + ",count,,,,2,,\n" +
                              at(1) + who + s + ",point,1,0,0,,,\n" +
                              at(2) + who + s + ",point,2,3,4,,,\n" +
                              at(2) + who + s + ",distance,1,,,5,,\n" +
                              at(3) + who + s + ",point,3,3,0,,,\n" +
                              at(3) + who + s + ",distance,2,,,4,,\n" +
                              at(4) + who + s + ",average,,,,4.5,,\n" +
                              at(5) + who + s + ",deviation,1,,,0.5,,\n" +
                              at(6) + who + s + ",deviation,2,,,-0.5,,\n");
  // Nine rows in seven appends, as points 2 and 3 each share one with their distance. Holding a
  // point reads no clock, so the times run from at(0) to at(6) without a gap.
  EXPECT_EQ(file_.appends().size(), 7U);
}

TEST_F(SeriesDataTest, PointRowsThatCannotBeWrittenSaySoAndTheRetakenRecordWritesItsOwn) {
  data_.lineWritten(DataRow::count(3.0F));
  // The failed try spends at(1), so the retaken point 1 is dated at(2).
  file_.failNext();
  EXPECT_FALSE(data_.lineWritten(DataRow::point(1, 1.0F, 1.0F)));
  EXPECT_TRUE(data_.lineWritten(DataRow::point(1, 2.0F, 2.0F)));
  EXPECT_TRUE(data_.lineWritten(DataRow::point(2, 5.0F, 6.0F)));
  file_.failNext();
  // The held point is taken out before the write, so the failure loses both rows and spends at(3).
  // Only point 1 stays stored, which is why the error row below names point 2.
  EXPECT_FALSE(data_.lineWritten(DataRow::distance(1, 5.0F)));
  // The trap line for the 57 follows; then the point is taken again.
  data_.lineWritten(DataRow::trapLine(57, 20));
  data_.trapLinePrinted();
  EXPECT_TRUE(data_.lineWritten(DataRow::point(2, 2.0F, 3.0F)));
  EXPECT_TRUE(data_.lineWritten(DataRow::distance(1, 1.0F)));
  const std::string s = at(0);
  EXPECT_EQ(file_.text(), std::string(data::header) +
                              at(0) + who + s + ",count,,,,3,,\n" +
                              at(2) + who + s + ",point,1,2,2,,,\n" +
                              at(4) + who + s + ",error,2,,,,57,20\n" +
                              at(5) + who + s + ",point,2,2,3,,,\n" +
                              at(5) + who + s + ",distance,1,,,1,,\n");
}

TEST_F(SeriesDataTest, APointRowWaitingForItsDistanceGoesWithARecordDroppedBeforeIt) {
  data_.lineWritten(DataRow::count(2.0F));
  ASSERT_TRUE(data_.lineWritten(DataRow::point(1, 0.0F, 0.0F)));
  ASSERT_TRUE(data_.lineWritten(DataRow::point(2, 9.0F, 9.0F)));
  // The distance line's printing failed: the trap line, no distance row.
  data_.lineWritten(DataRow::trapLine(27, 20));
  // Writes the error row alone: the held 9, 9 was discarded when the trap line came, so the next
  // distance can pair only with the retaken 3, 4.
  data_.trapLinePrinted();
  ASSERT_TRUE(data_.lineWritten(DataRow::point(2, 3.0F, 4.0F)));
  ASSERT_TRUE(data_.lineWritten(DataRow::distance(1, 5.0F)));
  EXPECT_EQ(file_.text().find(",point,2,9,9"), std::string::npos) << file_.text();
  EXPECT_NE(file_.text().find(",point,2,3,4,,,\n"), std::string::npos) << file_.text();
}

TEST_F(SeriesDataTest, OtherRowsThatCannotBeWrittenAreLostNotQueued) {
  file_.failNext();
  data_.lineWritten(DataRow::count(1.0F));
  // The average and the first deviation spend at(1) and at(2) on their failed writes, so the one
  // row that survives is dated at(3).
  file_.failNext(2);
  data_.lineWritten(DataRow::average(1.0F));
  data_.lineWritten(DataRow::deviation(1, 0.0F));
  data_.lineWritten(DataRow::average(2.0F));
  const std::string s = at(0);  // the count row names the series though it was lost
  EXPECT_EQ(file_.text(), std::string(data::header) + at(3) + who + s + ",average,,,,2,,\n");
}

TEST_F(SeriesDataTest, ATrapLineWhosePrintingEndsInTheFatalReportIsWrittenBeforeIt) {
  data_.lineWritten(DataRow::count(2.0F));
  data_.lineWritten(DataRow::trapLine(68, 20));
  // Makes two writes: the parked error row at at(1), then the fatal row at at(2). The error row
  // names point 1, as the count has set the stored points to 0.
  data_.lineWritten(DataRow::fatalReport(27, 1000));
  data_.trapLinePrinted();  // nothing is due any more
  const std::string s = at(0);
  EXPECT_EQ(file_.text(), std::string(data::header) +
                              at(0) + who + s + ",count,,,,2,,\n" +
                              at(1) + who + s + ",error,1,,,,68,20\n" +
                              at(2) + who + s + ",fatal,,,,,27,1000\n");
}

TEST_F(SeriesDataTest, AfterTheRestartRowsBelongToNoSeriesUntilTheNextCount) {
  data_.lineWritten(DataRow::count(0.0F));
  data_.seriesEnds();
  // The series name is cleared by now, so its column is empty and two commas meet before the kind.
  // The next count brings a new name, its own time at(2).
  data_.lineWritten(DataRow::fatalReport(6, 6));
  data_.lineWritten(DataRow::count(-3.0F));
  EXPECT_EQ(file_.text(), std::string(data::header) +
                              at(0) + who + at(0) + ",count,,,,0,,\n" +
                              at(1) + who + ",fatal,,,,,6,6\n" +
                              at(2) + who + at(2) + ",count,,,,-3,,\n");
}

TEST_F(SeriesDataTest, ADeclinedOfferGivesItsRowAndAClearedScreenWithoutAnOfferNone) {
  data_.lineWritten(DataRow::count(1.0F));
  data_.offerDeclined();  // no offer on yet
  data_.offerShown();
  // Dated at(1), since the call made before the offer wrote nothing and took no clock reading.
  data_.offerDeclined();
  EXPECT_EQ(file_.text(), std::string(data::header) + at(0) + who + at(0) + ",count,,,,1,,\n" + at(1) + who + at(0) +
                              ",declined,,,,,,\n");
}

// One way for the station to end; an unset `signal` stands for the break key.
struct EndCase {
  const char* label;
  std::optional<int> signal;
  const char* row;  // from the kind on
};
// GoogleTest finds this overload through the argument's namespace, so it has to stay beside
// EndCase; without it a case would not be printed by its label.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.label; }

class SeriesDataEnd : public SeriesDataTest, public ::testing::WithParamInterface<EndCase> {};

// The end's row names the signal (none for the break key) and the step, and
// is handed over without waiting for the disk.
TEST_P(SeriesDataEnd, GivesItsRowWithoutWaitingForTheDisk) {
  data_.lineWritten(DataRow::count(2.0F));
  // Set after data_ was built: the signal is asked for when the end row is made, not when the
  // object is constructed.
  ends_.signal = GetParam().signal;
  data_.stationEnds(20);
  const std::string row = at(1) + who + at(0) + "," + GetParam().row + "\n";
  EXPECT_EQ(file_.text(), std::string(data::header) + at(0) + who + at(0) + ",count,,,,2,,\n" + row);
  // Just the end row went this way; the count row took the ordinary append.
  EXPECT_EQ(file_.appendsAtEnd(), std::vector<std::string>{row});
}

// The signal number stands in the column that holds the value of a count or distance row, and the
// step label in the last column.
INSTANTIATE_TEST_SUITE_P(Ends, SeriesDataEnd,
                         ::testing::Values(EndCase{"the break key", std::nullopt, "end,,,,,,20"},
                                           EndCase{"SIGTERM", 15, "end,,,,15,,20"},
                                           EndCase{"SIGHUP", 1, "end,,,,1,,20"}),
                         printedCaseName<EndCase>);

TEST_F(SeriesDataTest, ATrapLineShownBeforeTheEndGivesItsRowFirst) {
  data_.lineWritten(DataRow::count(2.0F));
  data_.lineWritten(DataRow::trapLine(27, 20));
  // Writes the parked error row first, by the ordinary append at at(1), and then the end row at
  // at(2).
  data_.stationEnds(1000);  // the break key acted on while the trap line was printed
  const std::string s = at(0);
  EXPECT_EQ(file_.text(), std::string(data::header) + at(0) + who + s + ",count,,,,2,,\n" + at(1) + who + s +
                              ",error,1,,,,27,20\n" + at(2) + who + s + ",end,,,,,,1000\n");
}

TEST_F(SeriesDataTest, AFatalReportIsTheEndsOnlyRow) {
  data_.lineWritten(DataRow::fatalReport(6, 6));
  // With a signal set an end row would have something to name, so the empty list below shows that
  // the fatal report alone holds it back.
  ends_.signal = 15;
  data_.stationEnds(6);
  EXPECT_EQ(file_.text(), std::string(data::header) + at(0) + who + ",fatal,,,,,6,6\n");
  EXPECT_TRUE(file_.appendsAtEnd().empty());
}

// Each drop names the point the series awaited when it was told: the next
// point after those whose rows are written, none outside a series' points.
TEST_F(SeriesDataTest, ADroppedRowNamesThePointAwaited) {
  // Runs a step, tells a drop of 13 characters and returns the index column of the row this adds,
  // as text; it is empty when the row names no point. The steps build on one another, so their
  // order matters.
  const auto dropIndexAfter = [this](const std::function<void()>& step) {
    step();
    data_.recordsDropped(13);
    const std::string& text = file_.text();
    // The text ends in a newline, so the search starts one character before it and finds the end
    // of the row above; the last row begins right after that.
    const std::size_t row = text.rfind('\n', text.size() - 2) + 1;
    std::string fields = text.substr(row);
    EXPECT_NE(fields.find(",dropped,"), std::string::npos) << fields;
    // Nine is the length of ",dropped," with both commas, so what remains starts at the index.
    fields = fields.substr(fields.find(",dropped,") + 9);
    return fields.substr(0, fields.find(','));
  };
  EXPECT_EQ(dropIndexAfter([] {}), "") << "before the count";
  EXPECT_EQ(dropIndexAfter([this] { data_.lineWritten(DataRow::count(2.0F)); }), "1");
  EXPECT_EQ(dropIndexAfter([this] {
              file_.failNext();
              data_.lineWritten(DataRow::point(1, 1.0F, 1.0F));
            }),
            "1")
      << "a point whose row failed";
  EXPECT_EQ(dropIndexAfter([this] { data_.lineWritten(DataRow::point(1, 0.0F, 0.0F)); }), "2");
  EXPECT_EQ(dropIndexAfter([this] { data_.lineWritten(DataRow::point(2, 3.0F, 4.0F)); }), "2")
      << "a point still waiting for its distance";
  EXPECT_EQ(dropIndexAfter([this] { data_.lineWritten(DataRow::distance(1, 5.0F)); }), "3");
  // Point 3 is held and then lost with its distance, so two points stay stored and 3 is still
  // awaited.
  EXPECT_EQ(dropIndexAfter([this] {
              data_.lineWritten(DataRow::point(3, 3.0F, 0.0F));
              file_.failNext();
              data_.lineWritten(DataRow::distance(2, 4.0F));
            }),
            "3")
      << "a point whose distance row failed";
  EXPECT_EQ(dropIndexAfter([this] {
              data_.lineWritten(DataRow::point(3, 3.0F, 0.0F));
              data_.lineWritten(DataRow::distance(2, 4.0F));
              data_.offerShown();
            }),
            "")
      << "after the last point";
  // The trap line clears the offer but leaves the three stored points, so the awaited point is 3 +
  // 1 = 4.
  EXPECT_EQ(dropIndexAfter([this] {
              data_.lineWritten(DataRow::trapLine(27, 20));
              data_.trapLinePrinted();
            }),
            "4")
      << "a trap line after the offer takes the series back to its points";
  EXPECT_EQ(dropIndexAfter([this] { data_.seriesEnds(); }), "") << "after the restart";
  // Looks at one whole row as well: the number of characters, 13, stands in the value column.
  EXPECT_NE(file_.text().find(",dropped,1,,,13,,\n"), std::string::npos) << file_.text();
}

}  // namespace
}  // namespace xydist
