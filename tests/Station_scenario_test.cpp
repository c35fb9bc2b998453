// The whole station in-process: the real series driver, service layer,
// channels and number texts, with an in-memory display and printer, scripted
// keys and instrument records.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/memory/MemoryDisplay.h"
#include "platform/memory/MemoryKeyboard.h"
#include "platform/memory/MemoryPrinter.h"
#include "platform/memory/MemorySerialPort.h"
#include "series/SeriesDriver.h"
#include "services/NumberText.h"
#include "services/StationServices.h"

namespace xydist {
namespace {

using platform::DisplayPosition;
using platform::PrinterStatus;
using Lines = std::vector<std::string>;

const std::string prompt = "PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)";
const std::string offer = "DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?";

// A record: a character the station ignores, then x and y in thousandths.
std::string record(const std::string& x, const std::string& y) { return "A" + x + y; }

std::string paper(const Lines& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

struct Station {
  Station() : keyboard(breakRequest), services({display, printer, keyboard, com1, com2}, breakRequest) {}

  // Each record arrives while the link waits for it; after the last one the
  // next wait ends the system as a termination request would.
  void records(const Lines& all) {
    for (const std::string& r : all) com1.onWait([this, r] { com1.arrive(r); });
    com1.onWait([this] { com1.requestTermination(); });
  }
  // Ends the system at the next key wait that finds no key.
  void breakWhenNoKeys() {
    keyboard.onDry = [this] { breakRequest.request(); };
  }
  void run() { SeriesDriver(services).run(); }

  Lines screen() const { return display.lines(); }

  platform::BreakRequest breakRequest;
  platform::MemoryDisplay display{80, {1, 0}};
  platform::MemoryPrinter printer;
  platform::MemoryKeyboard keyboard;
  platform::MemorySerialPort com1;
  platform::MemorySerialPort com2;
  StationServices services;
};

Lines padded(Lines lines) {
  lines.resize(25);
  return lines;
}

TEST(StationScenario, WorkedExampleOnAll25LinesAndOnPaper) {
  Station s;
  s.keyboard.type("2\r");
  s.keyboard.type("y");
  s.records({record("000000", "000000"), record("003000", "004000"), record("003000", "000000")});
  s.breakWhenNoKeys();
  s.run();

  const std::string screenDistance = std::string(47, ' ') + "distance  : ";
  EXPECT_EQ(s.screen(), padded({prompt,
                                "? 2",
                                "x( 1 )= 0.000      y( 1 )= 0.000",
                                "x( 2 )= 3.000      y( 2 )= 4.000",
                                screenDistance + " 5.0000",
                                "x( 3 )= 3.000      y( 3 )= 0.000",
                                screenDistance + " 4.0000",
                                offer,
                                "AVERAGE DISTANCE= 4.5000",
                                " DI( 1 )= 0.5000",
                                " DI( 2 )=-0.5000",
                                prompt,
                                "?"}));  // the next count's "? ", where the break ended the system
  EXPECT_EQ(s.display.cursor(), (DisplayPosition{13, 2}));

  const std::string paperDistance = std::string(46, ' ') + "distance : ";
  EXPECT_EQ(s.printer.text(), paper({prompt,
                                     " 2 ",
                                     "x( 1 )= 0.000      y( 1 )= 0.000",
                                     "x( 2 )= 3.000      y( 2 )= 4.000",
                                     paperDistance + " 5.0000",
                                     "x( 3 )= 3.000      y( 3 )= 0.000",
                                     paperDistance + " 4.0000",
                                     offer,
                                     "AVERAGE DISTANCE= 4.5000",
                                     "            DI( 1 )= 0.5000",
                                     "            DI( 2 )=-0.5000",
                                     prompt}));
  EXPECT_EQ(s.services.printer().column(), 0);
}

TEST(StationScenario, AnswerNClearsTheScreenAndTheNextPromptStandsOnLine1) {
  Station s;
  s.display.putCell(25, 0, '#', 7);  // line 25 is cleared too
  s.keyboard.type("1\r");
  s.keyboard.type("n");
  s.records({record("000000", "000000"), record("000000", "001000")});
  s.breakWhenNoKeys();
  s.run();
  EXPECT_EQ(s.screen(), padded({prompt, "?"}));
  EXPECT_EQ(s.display.cursor(), (DisplayPosition{2, 2}));
  EXPECT_EQ(s.printer.text(), paper({prompt, " 1 ", "x( 1 )= 0.000      y( 1 )= 0.000",
                                     "x( 2 )= 0.000      y( 2 )= 1.000", std::string(46, ' ') + "distance :  1.0000",
                                     offer, prompt}));
}

// Bytes the printer takes before the first point line: the prompt and the count.
const std::size_t beforePointLine = paper({prompt, " 2 "}).size();

TEST(StationScenario, PrinterFailingInAPointLineAndStillFailingInTheTrapRoutineEndsWithTheReport) {
  Station s;
  s.keyboard.type("2\r");
  s.records({record("001500", "002500")});
  // Out of paper from the 6th byte of the first point line on.
  s.printer.failAt(beforePointLine + 5, PrinterStatus{PrinterStatus::outOfPaper}, platform::MemoryPrinter::forever);
  s.run();

  // The point line reached the paper up to the refused byte and never the
  // screen; the trap line is shown, its printing fails in the trap routine,
  // and the fatal report follows one empty line below.
  EXPECT_EQ(s.printer.text(), paper({prompt, " 2 "}) + "x( 1 ");
  const std::uint32_t position = s.services.trap().errorPosition();
  EXPECT_GE(position, 1000U);  // a call site of the series driver
  EXPECT_LT(position, 2000U);
  const std::string report = "Error 27  at pgm-ctr:" + numberText(position);  // ends with a blank
  EXPECT_EQ(s.screen(), padded({prompt, "? 2", " 27            20", "", report.substr(0, report.size() - 1)}));
  // The report's line is not ended: the cursor stands right behind it.
  EXPECT_EQ(s.display.cursor(), (DisplayPosition{5, static_cast<int>(report.size())}));
  EXPECT_FALSE(s.com1.isOpen());
}

TEST(StationScenario, PrinterRefusingOneByteOfAPointLineGetsTheTrapLineOnTheSameLine) {
  Station s;
  s.keyboard.type("2\r");
  s.records({record("001500", "002500"), record("004500", "006500")});
  s.printer.failAt(beforePointLine + 5, PrinterStatus{PrinterStatus::timeOut});
  s.run();

  // The trap line continues the printed line from column 5; the failed
  // record is dropped and the next one is point 1 with its own fields.
  EXPECT_EQ(s.printer.text(), paper({prompt, " 2 ", "x( 1 " " 24 " + std::string(5, ' ') + " 20 ",
                                     "x( 1 )= 4.500      y( 1 )= 6.500"}));
  EXPECT_EQ(s.screen(), padded({prompt, "? 2", " 24            20", "x( 1 )= 4.500      y( 1 )= 6.500"}));
}

// The worked example's series (count 2; points (0, 0), (3, 4), (3, 0); answer
// "y"), with one more record among its records that fails and is dropped.
const Lines exampleRecords = {record("000000", "000000"), record("003000", "004000"), record("003000", "000000")};

std::string screenDistance(const std::string& field) { return std::string(47, ' ') + "distance  : " + field; }
std::string paperDistance(const std::string& field) { return std::string(46, ' ') + "distance : " + field; }
std::string trapLine(const std::string& errorNumber, bool onScreen) {
  // The error number, blanks to the next print zone, the step label.
  const std::string number = " " + errorNumber + " ";
  return number + std::string(14 - number.size(), ' ') + (onScreen ? " 20" : " 20 ");
}

// The example's lines of points first to last (with the distance of each
// point from the 2nd on), as screen or paper shows them.
Lines examplePoints(int first, int last, bool onScreen) {
  const std::string points[] = {"x( 1 )= 0.000      y( 1 )= 0.000", "x( 2 )= 3.000      y( 2 )= 4.000",
                                "x( 3 )= 3.000      y( 3 )= 0.000"};
  const std::string distances[] = {"", " 5.0000", " 4.0000"};
  Lines lines;
  for (int k = first; k <= last; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    lines.push_back(points[i]);
    if (k >= 2) lines.push_back(onScreen ? screenDistance(distances[i]) : paperDistance(distances[i]));
  }
  return lines;
}

// The example from point k to the next series' prompt.
Lines exampleFrom(int k, bool onScreen) {
  Lines lines = examplePoints(k, 3, onScreen);
  lines.insert(lines.end(), {offer, "AVERAGE DISTANCE= 4.5000"});
  if (onScreen) {
    lines.insert(lines.end(), {" DI( 1 )= 0.5000", " DI( 2 )=-0.5000", prompt, "?"});
  } else {
    lines.insert(lines.end(), {"            DI( 1 )= 0.5000", "            DI( 2 )=-0.5000", prompt});
  }
  return lines;
}

// The count dialogue and the example's lines before point k.
Lines exampleBefore(int k, bool onScreen) {
  Lines lines = {prompt, onScreen ? "? 2" : " 2 "};
  const Lines points = examplePoints(1, k - 1, onScreen);
  lines.insert(lines.end(), points.begin(), points.end());
  return lines;
}

Lines joined(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The printer refuses one byte of a line of a record that stands in the
// example's records before point `point`.
struct PrinterFault {
  int point;          // 2 or 3: the point number the dropped record gets
  bool distanceLine;  // the byte belongs to its distance line, else to its point line
  std::size_t byte;   // from 0, the line end's 13 and 10 included
};

// The dropped record and its lines.
struct DroppedRecord {
  std::string record;
  std::string pointLine;
  std::string distanceField;
};

DroppedRecord droppedBefore(int point) {
  if (point == 2) return {record("006000", "008000"), "x( 2 )= 6.000      y( 2 )= 8.000", "10.0000"};
  return {record("003000", "-04000"), "x( 3 )= 3.000      y( 3 )=-4.000", " 8.0000"};
}

std::string failingLine(const PrinterFault& fault) {
  const DroppedRecord dropped = droppedBefore(fault.point);
  return (fault.distanceLine ? paperDistance(dropped.distanceField) : dropped.pointLine) + "\r\n";
}

// Every byte of point 2's point line, of its distance line (the first), and
// of point 3's distance line (the last of the series).
std::vector<PrinterFault> everyByteOfTheDroppedLines() {
  std::vector<PrinterFault> faults;
  for (const PrinterFault line : {PrinterFault{2, false, 0}, PrinterFault{2, true, 0}, PrinterFault{3, true, 0}}) {
    for (std::size_t byte = 0; byte < failingLine(line).size(); ++byte) {
      faults.push_back({line.point, line.distanceLine, byte});
    }
  }
  return faults;
}

std::string faultName(const ::testing::TestParamInfo<PrinterFault>& testCase) {
  const PrinterFault& f = testCase.param;
  const std::string byte = (f.byte < 10 ? "0" : "") + std::to_string(f.byte);
  return (f.distanceLine ? "DistanceLine" : "PointLine") + std::to_string(f.point) + "_Byte" + byte;
}

void PrintTo(const PrinterFault& f, std::ostream* os) {
  *os << (f.distanceLine ? "distance" : "point") << " line of point " << f.point << ", byte " << f.byte;
}

class PrinterFaultInARecordsLine : public ::testing::TestWithParam<PrinterFault> {};

TEST_P(PrinterFaultInARecordsLine, DropsTheRecordAndTheNextRecordTakesItsPlace) {
  const PrinterFault fault = GetParam();
  const DroppedRecord dropped = droppedBefore(fault.point);
  Lines records = exampleRecords;
  records.insert(records.begin() + (fault.point - 1), dropped.record);

  // What stands before the failing line: the point line goes to both
  // devices before the distance line, which goes to the screen first.
  Lines screenBefore = exampleBefore(fault.point, true);
  Lines paperBefore = exampleBefore(fault.point, false);
  if (fault.distanceLine) {
    screenBefore.insert(screenBefore.end(), {dropped.pointLine, screenDistance(dropped.distanceField)});
    paperBefore.push_back(dropped.pointLine);
  }

  Station s;
  s.keyboard.type("2\ry");
  s.records(records);
  s.breakWhenNoKeys();
  s.printer.failAt(paper(paperBefore).size() + fault.byte, PrinterStatus{PrinterStatus::timeOut});
  s.run();

  // The screen: the trap line, then the example from the dropped record's
  // point number on, its average taken from the written distances only.
  EXPECT_EQ(s.screen(), padded(joined(joined(screenBefore, {trapLine("24", true)}), exampleFrom(fault.point, true))));

  // The paper: the failing line up to the refused byte, the trap line
  // continuing it (blanks to the next zone, or a line end where the zone
  // does not fit), then the same lines as on the screen.
  const std::string head = paper(paperBefore) + failingLine(fault).substr(0, fault.byte);
  const std::string tail = paper(exampleFrom(fault.point, false));
  const std::string printed = s.printer.text();
  ASSERT_GE(printed.size(), head.size() + tail.size());
  EXPECT_EQ(printed.substr(0, head.size()), head);
  EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
  const std::string trapped = printed.substr(head.size(), printed.size() - head.size() - tail.size());
  ASSERT_GE(trapped.size(), 10U) << trapped;
  EXPECT_EQ(trapped.substr(0, 4), " 24 ");
  EXPECT_EQ(trapped.substr(trapped.size() - 6), " 20 \r\n");
  const std::string between = trapped.substr(4, trapped.size() - 10);
  EXPECT_TRUE(between == "\r\n" || between.find_first_not_of(' ') == std::string::npos) << between;
}

INSTANTIATE_TEST_SUITE_P(EveryByte, PrinterFaultInARecordsLine, ::testing::ValuesIn(everyByteOfTheDroppedLines()),
                         faultName);

// A record with a field beyond the single range after its scaling (error 6),
// as line noise can make one, among the example's records.
struct GarbledRecord {
  const char* name;
  int point;  // the point number the record would have had
  std::string record;
};

std::string withParity(std::string text) {
  for (char& c : text) c = static_cast<char>(static_cast<unsigned char>(c) | 0x80U);
  return text;
}

void PrintTo(const GarbledRecord& g, std::ostream* os) { *os << g.name; }

class GarbledRecordInTheSeries : public ::testing::TestWithParam<GarbledRecord> {};

TEST_P(GarbledRecordInTheSeries, IsReportedAndDroppedAndTheNextRecordsArePoints) {
  const GarbledRecord garbled = GetParam();
  Lines records = exampleRecords;
  records.insert(records.begin() + (garbled.point - 1), garbled.record);

  Station s;
  s.keyboard.type("2\ry");
  s.records(records);
  s.breakWhenNoKeys();
  s.run();

  EXPECT_EQ(s.screen(), padded(joined(joined(exampleBefore(garbled.point, true), {trapLine("6", true)}),
                                      exampleFrom(garbled.point, true))));
  EXPECT_EQ(s.printer.text(), paper(joined(joined(exampleBefore(garbled.point, false), {trapLine("6", false)}),
                                           exampleFrom(garbled.point, false))));
}

INSTANTIATE_TEST_SUITE_P(Records, GarbledRecordInTheSeries,
                         ::testing::Values(GarbledRecord{"XOfTheFirst", 1, "A99E+99000000"},
                                           GarbledRecord{"YOfTheSecond", 2, "A000000-9E+99"},
                                           GarbledRecord{"BothOfTheLastWithParityBits", 3, withParity("A99E+99-9E+99")}),
                         [](const ::testing::TestParamInfo<GarbledRecord>& testCase) {
                           return std::string(testCase.param.name);
                         });

}  // namespace
}  // namespace xydist
