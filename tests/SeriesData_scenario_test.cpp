// The series data of the whole station in-process: the real series driver,
// service layer and channels on in-memory devices, with an in-memory data
// file and a clock whose every reading is one millisecond after the last.
// Every case also runs without the data file, and the screen and the paper
// must be the same either way, unless the data file's own failure shows.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/memory/MemoryDataFile.h"
#include "platform/memory/MemoryDisplay.h"
#include "platform/memory/MemoryKeyboard.h"
#include "platform/memory/MemoryPrinter.h"
#include "platform/memory/MemorySerialPort.h"
#include "platform/memory/MemoryWallClock.h"
#include "series/SeriesDriver.h"
#include "services/DataRows.h"
#include "services/SeriesData.h"
#include "services/StationServices.h"

namespace xydist {
namespace {

using platform::PrinterStatus;
using Lines = std::vector<std::string>;

// A record: a character the station ignores, then x and y in thousandths.
std::string record(const std::string& x, const std::string& y) { return "A" + x + y; }

// What an operator does in a run: the keys typed, the records the
// instrument sends (each once the link waits; then the next wait ends the
// system), and what fails.
struct Operation {
  std::string keys;
  Lines records;
  std::optional<std::size_t> printerFailsAt = std::nullopt;  // the printer's byte from which on it fails
  std::uint8_t printerFault = PrinterStatus::outOfPaper;
  std::size_t printerFaults = platform::MemoryPrinter::forever;
  std::optional<std::size_t> dataFailsAt = std::nullopt;  // the data file's append that fails (from 0)
  std::size_t dataFaults = 1;
  std::optional<std::size_t> breakAtByte = std::nullopt;  // the operator's break while the printer takes this byte
  // A press after the series' last point, while the offer is on: it comes
  // 20 ms after the last record, and the restart's close drops it.
  std::optional<std::string> pressAtTheOffer = std::nullopt;
};

// The printer, with the operator pressing the break key while it takes a
// given byte: the break is acted on at the next item.
class BreakingPrinter final : public platform::PrinterPort {
 public:
  BreakingPrinter(platform::MemoryPrinter& printer, platform::BreakRequest& breakRequest,
                  std::optional<std::size_t> breakAt)
      : printer_(printer), breakRequest_(breakRequest), breakAt_(breakAt) {}
  PrinterStatus sendByte(std::uint8_t byte) override {
    if (breakAt_ && taken_++ == *breakAt_) breakRequest_.request();
    return printer_.sendByte(byte);
  }

 private:
  platform::MemoryPrinter& printer_;
  platform::BreakRequest& breakRequest_;
  std::optional<std::size_t> breakAt_;
  std::size_t taken_ = 0;
};

struct Result {
  Lines screen;
  std::string paper;
  std::string data;  // without its header
};

Result run(const Operation& r, bool withData) {
  platform::BreakRequest breakRequest;
  platform::MemoryDisplay display{80, {1, 0}};
  platform::MemoryPrinter printer;
  platform::MemoryKeyboard keyboard(breakRequest);
  platform::MemorySerialPort com1;
  platform::MemorySerialPort com2;
  platform::MemoryDataFile file{std::string(data::header)};
  platform::MemoryWallClock clock;
  // The instrument's end of records stands for SIGTERM.
  struct Ends final : platform::EndSignal {
    std::optional<int> signal;
    std::optional<int> endSignal() const override { return signal; }
  } ends;
  SeriesData seriesData(file, clock, "qa1/tty2,77,1.2.0,/dev/ttyS0", ends);
  BreakingPrinter port(printer, breakRequest, r.breakAtByte);
  StationServices services({display, port, keyboard, com1, com2}, breakRequest, withData ? &seriesData : nullptr);

  keyboard.type(r.keys);
  keyboard.onDry = [&] { breakRequest.request(); };
  for (std::size_t i = 0; i < r.records.size(); ++i) {
    const bool last = i + 1 == r.records.size();
    com1.onWait([&com1, each = r.records[i], press = last ? r.pressAtTheOffer : std::nullopt] {
      com1.arrive(each);
      if (press) com1.at(std::chrono::milliseconds(20), [&com1, press] { com1.arrive(*press); });
    });
  }
  com1.onWait([&com1, &ends] {
    ends.signal = SIGTERM;
    com1.requestTermination();
  });
  if (r.printerFailsAt) printer.failAt(*r.printerFailsAt, PrinterStatus{r.printerFault}, r.printerFaults);
  if (r.dataFailsAt) file.failAt(*r.dataFailsAt, r.dataFaults);
  SeriesDriver(services).run();

  std::string rows = file.text();
  if (!rows.empty()) rows.erase(0, data::header.size());
  return {display.lines(), printer.text(), rows};
}

// The rows written by the clock's n-th reading (from 0), in the series named
// by reading s (-1: none).
std::string at(int n) {
  const std::string digits = std::to_string(1000 + n).substr(1);
  return "2026-12-26T09:30:00." + digits + "Z";
}
std::string row(int n, int series, const std::string& rest) {
  return at(n) + ",qa1/tty2,77,1.2.0,/dev/ttyS0," + (series < 0 ? "" : at(series)) + "," + rest + "\n";
}

const Lines example = {record("000000", "000000"), record("003000", "004000"), record("003000", "000000")};

TEST(SeriesDataScenario, TheWorkedExampleGivesItsRowsAndTheSameScreenAndPaper) {
  const Operation worked{"2\ry", example};
  const Result with = run(worked, true);
  const Result without = run(worked, false);
  EXPECT_EQ(with.screen, without.screen);
  EXPECT_EQ(with.paper, without.paper);
  EXPECT_EQ(without.data, "") << "no data file, no rows";
  EXPECT_EQ(with.data, row(0, 0, "count,,,,2,,") +                                      //
                           row(1, 0, "point,1,0,0,,,") +                                 //
                           row(2, 0, "point,2,3,4,,,") + row(2, 0, "distance,1,,,5,,") +  //
                           row(3, 0, "point,3,3,0,,,") + row(3, 0, "distance,2,,,4,,") +  //
                           row(4, 0, "average,,,,4.5,,") +                               //
                           row(5, 0, "deviation,1,,,0.5,,") + row(6, 0, "deviation,2,,,-0.5,,") +
                           row(7, -1, "end,,,,,,6"));
}

// Values the report's pictures round or overflow: the paper shows
// "%999.9990234375 ", "%-99.99900054931641 " and "12.345", the rows the
// singles themselves, each text reading back as the very single the station
// holds.
TEST(SeriesDataScenario, ValuesThePicturesRoundOrOverflowAreTheSinglesInTheRows) {
  const Operation r{"1\ry", {record("999999", "-99999"), record("012345", "000001")}};
  const Result with = run(r, true);
  EXPECT_NE(with.paper.find("x( 1 )=%999.9990234375       y( 1 )=%-99.99900054931641 \r\n"
                            "x( 2 )=12.345      y( 2 )= 0.001\r\n"
                            "                                              distance : %992.70361328125 \r\n"),
            std::string::npos)
      << with.paper;
  const float x1 = static_cast<float>(999999.0L / 1000.0L);
  const float y1 = static_cast<float>(-99999.0L / 1000.0L);
  const float x2 = static_cast<float>(12345.0L / 1000.0L);
  const float y2 = static_cast<float>(1.0L / 1000.0L);
  const long double dx = static_cast<long double>(x2) - x1;
  const long double dy = static_cast<long double>(y2) - y1;
  const float distance = static_cast<float>(std::sqrt(static_cast<long double>(static_cast<float>(dx * dx + dy * dy))));
  EXPECT_EQ(with.data, row(0, 0, "count,,,,1,,") + row(1, 0, "point,1,999.999,-99.999,,,") +
                           row(2, 0, "point,2,12.345,0.001,,,") +
                           row(2, 0, "distance,1,,," + data::singleText(distance) + ",,") +
                           row(3, 0, "average,,,," + data::singleText(distance) + ",,") +
                           row(4, 0, "deviation,1,,,0,,") + row(5, -1, "end,,,,,,6"));
  for (const float value : {x1, y1, x2, y2, distance}) {
    EXPECT_EQ(std::strtof(data::singleText(value).c_str(), nullptr), value) << data::singleText(value);
  }
  EXPECT_EQ(data::singleText(distance), "992.7036") << "the shortest text of the single, not the paper's field";
}

// A garbled record (a field beyond the single range) dropped with its trap
// line, a declined offer, and in the next series a count that cannot be
// stored, so the fatal report, which is the end's only row.
TEST(SeriesDataScenario, ASeriesWithATrapLineADeclinedOfferAndAFatalReport) {
  const Operation r{"1\rn1E39\r", {record("99E+99", "000000"), record("000000", "000000"), record("003000", "004000")}};
  const Result with = run(r, true);
  const Result without = run(r, false);
  EXPECT_EQ(with.screen, without.screen);
  EXPECT_EQ(with.paper, without.paper);
  EXPECT_EQ(with.data, row(0, 0, "count,,,,1,,") +                                      //
                           row(1, 0, "error,1,,,,6,20") +                                //
                           row(2, 0, "point,1,0,0,,,") +                                 //
                           row(3, 0, "point,2,3,4,,,") + row(3, 0, "distance,1,,,5,,") +  //
                           row(4, 0, "declined,,,,,,") +                                 //
                           row(5, -1, "fatal,,,,,6,6"));
}

// The printer fails in the point line and still when the trap line is
// printed: the trap line was shown, so its row is written, before the fatal
// report's.
// A press while the offer is on is dropped at the restart's close, and its
// row still belongs to the series whose offer it came in: no point awaited.
TEST(SeriesDataScenario, APressAtTheOfferIsDroppedInItsSeries) {
  Operation r{"2\ry", example};
  r.pressAtTheOffer = record("009000", "009000");
  const Result with = run(r, true);
  const Result without = run(r, false);
  EXPECT_EQ(with.screen, without.screen);
  EXPECT_EQ(with.paper, without.paper);
  EXPECT_NE(with.data.find(",2026-12-26T09:30:00.000Z,dropped,,,,13,,\n"), std::string::npos) << with.data;
}

TEST(SeriesDataScenario, ATrapLineWhosePrintingFailsGivesItsRowBeforeTheFatalReport) {
  const std::size_t beforePointLine = std::string("PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)\r\n 2 \r\n").size();
  const Operation r{"2\r", {record("001500", "002500")}, beforePointLine + 5};
  const Result with = run(r, true);
  const Result without = run(r, false);
  EXPECT_EQ(with.screen, without.screen);
  EXPECT_EQ(with.paper, without.paper);
  EXPECT_EQ(with.data, row(0, 0, "count,,,,2,,") + row(1, 0, "error,1,,,,27,20") + row(2, 0, "fatal,,,,,27,1000"));
}

// The break key acted on while the trap line is printed: the line was shown,
// so its row is written, then the end's, in the trap routine's step.
TEST(SeriesDataScenario, ATrapLineShownKeepsItsRowWhenTheBreakCutsItsPrintingShort) {
  const std::size_t beforeTrapLine = std::string("PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)\r\n 2 \r\n").size();
  Operation r{"2\r", {record("99E+99", "000000")}};
  r.breakAtByte = beforeTrapLine;
  const Result with = run(r, true);
  const Result without = run(r, false);
  EXPECT_EQ(with.screen, without.screen);
  EXPECT_EQ(with.paper, without.paper);
  EXPECT_EQ(with.paper.substr(beforeTrapLine), " 6            ") << "the step label was never printed";
  EXPECT_EQ(with.data, row(0, 0, "count,,,,2,,") + row(1, 0, "error,1,,,,6,20") + row(2, 0, "end,,,,,,1000"));
}

// A record whose point line or distance line the printer refuses is
// dropped: no row of it, and the next record takes its place.
TEST(SeriesDataScenario, ARecordDroppedForThePrinterLeavesNoRow) {
  const std::size_t beforePointLine = std::string("PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)\r\n 2 \r\n").size();
  const std::size_t pointLine = std::string("x( 1 )= 0.000      y( 1 )= 0.000\r\n").size();
  // The second point's distance line: its 3rd byte is refused once.
  const Operation r{"2\ry",
              {record("000000", "000000"), record("009000", "009000"), record("003000", "004000"),
               record("003000", "000000")},
              beforePointLine + 2 * pointLine + 2, PrinterStatus::timeOut, 1};
  const Result with = run(r, true);
  EXPECT_EQ(with.screen, run(r, false).screen);
  EXPECT_EQ(with.data.find(",9,9"), std::string::npos) << with.data;
  EXPECT_EQ(with.data, row(0, 0, "count,,,,2,,") + row(1, 0, "point,1,0,0,,,") + row(2, 0, "error,2,,,,24,20") +
                           row(3, 0, "point,2,3,4,,,") + row(3, 0, "distance,1,,,5,,") +  //
                           row(4, 0, "point,3,3,0,,,") + row(4, 0, "distance,2,,,4,,") +  //
                           row(5, 0, "average,,,,4.5,,") +                               //
                           row(6, 0, "deviation,1,,,0.5,,") + row(7, 0, "deviation,2,,,-0.5,,") +
                           row(8, -1, "end,,,,,,6"));
}

struct DataFault {
  const char* name;
  std::size_t append;  // the data file's append that fails: 1 is point 1's row, 2 point 2's and its distance's
  Lines screenFrom2;   // the screen from its 3rd line to the next prompt
};
void PrintTo(const DataFault& f, std::ostream* os) { *os << f.name; }

class PointRowsNotWritten : public ::testing::TestWithParam<DataFault> {};

// A point whose rows cannot be written is an I/O error: the trap line shows
// and prints 57 and the record is dropped; the next record takes its place,
// and the trap line's row, which the file takes again, is written.
TEST_P(PointRowsNotWritten, Give57AndTheRecordIsDropped) {
  const Lines records = {record("000000", "000000"), record("003000", "004000"), record("003000", "000000")};
  Lines withExtra = records;
  // The record that fails is sent twice: once to fail, once taken.
  withExtra.insert(withExtra.begin() + static_cast<long>(GetParam().append - 1), records[GetParam().append - 1]);
  const Operation r{"2\ry", withExtra, std::nullopt, PrinterStatus::outOfPaper, 0, GetParam().append, 1};
  const Result with = run(r, true);
  const Lines screen(with.screen.begin() + 2, with.screen.begin() + 2 + static_cast<long>(GetParam().screenFrom2.size()));
  EXPECT_EQ(screen, GetParam().screenFrom2);
  EXPECT_NE(with.paper.find(" 57            20 \r\n"), std::string::npos) << with.paper;
  const std::string expectedRows = GetParam().append == 1
      ? row(0, 0, "count,,,,2,,") + row(2, 0, "error,1,,,,57,20") + row(3, 0, "point,1,0,0,,,") +
            row(4, 0, "point,2,3,4,,,") + row(4, 0, "distance,1,,,5,,")
      : row(0, 0, "count,,,,2,,") + row(1, 0, "point,1,0,0,,,") + row(3, 0, "error,2,,,,57,20") +
            row(4, 0, "point,2,3,4,,,") + row(4, 0, "distance,1,,,5,,");
  EXPECT_EQ(with.data.substr(0, expectedRows.size()), expectedRows);
}

const std::string distance5 = std::string(47, ' ') + "distance  :  5.0000";
INSTANTIATE_TEST_SUITE_P(
    Points, PointRowsNotWritten,
    ::testing::Values(DataFault{"FirstPoint", 1,
                                {"x( 1 )= 0.000      y( 1 )= 0.000", " 57            20",
                                 "x( 1 )= 0.000      y( 1 )= 0.000", "x( 2 )= 3.000      y( 2 )= 4.000", distance5}},
                      DataFault{"SecondPointWithItsDistance", 2,
                                {"x( 1 )= 0.000      y( 1 )= 0.000", "x( 2 )= 3.000      y( 2 )= 4.000", distance5,
                                 " 57            20", "x( 2 )= 3.000      y( 2 )= 4.000", distance5}}),
    [](const auto& test) { return std::string(test.param.name); });

// An end signal while a record is awaited: the end's row names the signal
// and the step, and goes out without waiting for the disk.
TEST(SeriesDataScenario, AnEndSignalWhileARecordIsAwaitedGivesItsEndRow) {
  const Result with = run({"2\r", {record("000000", "000000")}}, true);
  EXPECT_EQ(with.data, row(0, 0, "count,,,,2,,") + row(1, 0, "point,1,0,0,,,") +
                           row(2, 0, "end,,,,15,,20"));
}

// The count, average, deviation, trap line and fatal report rows raise
// nothing: a data file that takes none of them changes nothing the operator
// sees, and a row lost is never written later.
TEST(SeriesDataScenario, OtherRowsThatCannotBeWrittenAreLostAndChangeNothing) {
  // One append at a time fails: the count's, the average's, each deviation's.
  Operation r{"2\ry", example};
  const Result without = run(r, false);
  for (const std::size_t lost : {0U, 4U, 5U, 6U}) {
    r.dataFailsAt = lost;
    const Result with = run(r, true);
    EXPECT_EQ(with.screen, without.screen) << "append " << lost;
    EXPECT_EQ(with.paper, without.paper) << "append " << lost;
    std::string expected;
    std::size_t append = 0;
    // The rows of every append but the lost one, in their order.
    for (const std::string& rows : {row(0, 0, "count,,,,2,,"), row(1, 0, "point,1,0,0,,,"),
                                    row(2, 0, "point,2,3,4,,,") + row(2, 0, "distance,1,,,5,,"),
                                    row(3, 0, "point,3,3,0,,,") + row(3, 0, "distance,2,,,4,,"),
                                    row(4, 0, "average,,,,4.5,,"), row(5, 0, "deviation,1,,,0.5,,"),
                                    row(6, 0, "deviation,2,,,-0.5,,"), row(7, -1, "end,,,,,,6")}) {
      if (append++ != lost) expected += rows;
    }
    EXPECT_EQ(with.data, expected) << "append " << lost;
  }
}

}  // namespace
}  // namespace xydist
