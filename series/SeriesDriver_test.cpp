/*
 * Runs the driver's endless loop against ScriptedServices, which is loaded with counts, records
 * and keys and keeps the driver's calls in order. Each test fills the script, may plan a failure
 * or a break request, calls run(), and compares the recorded calls with lists built by the helpers
 * below. A run ends when the script has nothing left to give, on a fatal report or on a break,
 * which is why many expected outputs close with the prompt of one more series. The helpers fix the
 * order of items and devices, so a changed report line shows up as a changed list.
 */
#include "series/SeriesDriver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "series/ReportTexts.h"
#include "tests/support/ScriptedServices.h"

namespace xydist {
namespace {

using ::testing::ElementsAreArray;
using xydist::testing::Call;
using xydist::testing::ScriptedServices;
using Lines = std::vector<std::string>;

const std::string prompt(report::countPrompt);
const std::string offer(report::averageOffer);

// A record of 13 characters: a leading character the system ignores, then
// the x and y fields in thousandths.
std::string record(const std::string& x, const std::string& y) { return "A" + x + y; }

// more must not be lines itself, because vector::insert may not take its range from the vector it
// is growing.
void append(Lines& lines, const Lines& more) { lines.insert(lines.end(), more.begin(), more.end()); }

// Gives nine entries: the eight items of the line, with the number k standing once for x and once
// for y, and the line end. One blank parts the operation from its text, so the further blanks
// before y( belong to the text. The failure tests count printer calls by this nine.
Lines pointLine(const std::string& device, const std::string& k, const std::string& x, const std::string& y) {
  const std::string end = device == "print" ? "endPrintLine" : "endShowLine";
  return {device + "Text x(", device + "Number " + k, device + "Text )=", device + "Field ##.### " + x,
          device + "Text       y(", device + "Number " + k, device + "Text )=", device + "Field ##.### " + y,
          end};
}

// Paper comes before the screen here, while the other two-device lines go to the screen first. A
// printer failure inside a point line therefore leaves nothing of that line on the screen.
Lines pointLines(const std::string& k, const std::string& x, const std::string& y) {
  Lines lines = pointLine("print", k, x, y);
  append(lines, pointLine("show", k, x, y));
  return lines;
}

// The labels differ between the devices in their blanks, so each one is taken from its own
// constant. The screen is written in full first, so a printer failure in this line finds the
// distance already shown.
Lines distanceLines(const std::string& distance) {
  return {"showText " + std::string(report::screenDistance), "showField ##.#### " + distance, "endShowLine",
          "printText " + std::string(report::paperDistance), "printField ##.#### " + distance, "endPrintLine"};
}

Lines bothLines(const std::string& text) {
  return {"showText " + text, "endShowLine", "printText " + text, "endPrintLine"};
}

// The driver keeps the typed count plus one and prints that less one, so a typed 2 is held as 3
// and printed as 2. The dialogue makes four printer calls in all: the prompt and its line end,
// then the count and its line end.
Lines countLines(const std::string& printedCount) {
  Lines lines = bothLines(prompt);
  append(lines, {"printNumber " + printedCount, "endPrintLine"});
  return lines;
}

// The step label is that of the stage where the error arose, 20 for the point loop.
Lines trapLines(const std::string& error, const std::string& stepLabel) {
  return {"showNumber " + error, "showZone", "showNumber " + stepLabel, "endShowLine",
          "printNumber " + error, "printZone", "printNumber " + stepLabel, "endPrintLine"};
}

// A deviation is the segment's distance less the average, so a segment longer than the average
// gives a positive number.
Lines deviationLines(const std::string& j, const std::string& deviation) {
  return {"showText  DI(", "showNumber " + j, "showText )=", "showField ##.#### " + deviation, "endShowLine",
          "printText             DI(", "printNumber " + j, "printText )=", "printField ##.#### " + deviation,
          "endPrintLine"};
}

Lines averageLines(const std::string& average) {
  return {"showText AVERAGE DISTANCE=", "showField ##.#### " + average, "endShowLine",
          "printText AVERAGE DISTANCE=", "printField ##.#### " + average, "endPrintLine"};
}

// The name must match in full: "printText" leaves out printNumber and endPrintLine. This differs
// from failCall("print", ...) below, which counts the printer's calls together.
int countOf(const ScriptedServices& services, const std::string& operation) {
  return static_cast<int>(std::count_if(services.calls.begin(), services.calls.end(),
                                        [&](const Call& call) { return call.operation == operation; }));
}

// The putText calls, joined: the fatal error report.
std::string putOutput(const ScriptedServices& services) {
  std::string text;
  // Calls are joined in the order they were made, so the pieces "\r", "Error", " 27 " and " at
  // pgm-ctr:" read as one report, with two blanks after the number.
  for (const Call& call : services.calls) {
    if (call.operation == "putText") text += call.text;
  }
  return text;
}

TEST(SeriesDriver, WorkedExampleGivesTheExactItemsOnBothDevices) {
  ScriptedServices services;
  // Two distances need three points: the target becomes 3, and the loop goes on while 3 is greater
  // than the number of points taken.
  services.counts = {2};
  services.records = {record("000000", "000000"), record("003000", "004000"), record("003000", "000000")};
  services.keys = {"y"};
  SeriesDriver(services).run();

  // The distances are 5 and 4, so the average is 9 / 2 = 4.5 and the deviations are 0.5 and -0.5.
  Lines expected = countLines("2");
  append(expected, pointLines("1", "0", "0"));
  append(expected, pointLines("2", "3", "4"));
  append(expected, distanceLines("5"));
  append(expected, pointLines("3", "3", "0"));
  append(expected, distanceLines("4"));
  append(expected, bothLines(offer));
  append(expected, averageLines("4.5"));
  append(expected, deviationLines("1", "0.5"));
  append(expected, deviationLines("2", "-0.5"));
  append(expected, bothLines(prompt));  // the next series
  EXPECT_THAT(services.output(), ElementsAreArray(expected));
  EXPECT_TRUE(services.scriptExhausted);
}

TEST(SeriesDriver, OpensTheInstrumentLinkBeforeEachPointAndKeepsItOpenAfterTheLast) {
  ScriptedServices services;
  services.counts = {1};
  services.records = {record("000000", "000000"), record("003000", "004000")};
  services.keys = {"n"};
  SeriesDriver(services).run();

  // The numbers are stage labels: 1000 is the trap routine and 6 the count dialogue. The link is
  // closed after the first point because takePoint gave false; after the last point no close comes
  // until the restart. The trap is set once, since the second series ends in its dialogue, before
  // the stage that sets it.
  const Lines expected = {"setTrap 1000",
                          "openLink R 1 com1:300,n,8,2,ds0,cs0,rs 128",
                          "readLink 1 13",
                          "closeLinks",
                          "openLink R 1 com1:300,n,8,2,ds0,cs0,rs 128",
                          "readLink 1 13",
                          "restart 6",
                          "closeLinks",
                          "closeLinksAtEnd"};  // the restart, then the end of the script
  EXPECT_THAT(services.described({"setTrap", "openLink", "readLink", "closeLinks", "closeLinksAtEnd", "restart"}),
              ElementsAreArray(expected));
}

TEST(SeriesDriver, DecliningWithLowerCaseNClearsTheScreenAndStartsAgain) {
  ScriptedServices services;
  services.counts = {1};
  services.records = {record("000000", "000000"), record("003000", "004000")};
  // The driver compares the whole answer with a single lower case n; the test after this one shows
  // that a capital N does not decline.
  services.keys = {"n"};
  SeriesDriver(services).run();

  Lines expected = countLines("1");
  append(expected, pointLines("1", "0", "0"));
  append(expected, pointLines("2", "3", "4"));
  append(expected, distanceLines("5"));
  append(expected, bothLines(offer));
  expected.push_back("clearScreen");
  append(expected, bothLines(prompt));
  EXPECT_THAT(services.output(), ElementsAreArray(expected));
}

TEST(SeriesDriver, AnyOtherAnswerReportsTheAverage) {
  // The last key is one character with code 0. It is built with a length because a literal "\0"
  // would convert to an empty string.
  for (const std::string& key : std::vector<std::string>{"N", "Y", "\r", std::string(1, '\0')}) {
    ScriptedServices services;
    services.counts = {1};
    services.records = {record("000000", "000000"), record("003000", "004000")};
    services.keys = {key};
    SeriesDriver(services).run();

    Lines tail = averageLines("5");
    append(tail, deviationLines("1", "0"));
    append(tail, bothLines(prompt));
    const Lines output = services.output();
    // Stops the test when the output is shorter than the tail, since the iterator below would
    // otherwise start before the beginning of the vector.
    ASSERT_GE(output.size(), tail.size());
    EXPECT_THAT(Lines(output.end() - static_cast<long>(tail.size()), output.end()), ElementsAreArray(tail))
        << "answer code " << static_cast<int>(key[0]);
  }
}

TEST(SeriesDriver, CountZeroDividesByZeroAndOffersAgainAfterTheNextPoint) {
  // Distinct points give a positive sum over 0, equal points 0 over 0:
  // both are error 11 in the point loop.
  for (const std::string second : {"004000", "000000"}) {
    ScriptedServices services;
    // Count 0 gives a target of 1, yet two points are taken: the first point returns before the
    // target is looked at, and only at the second is 1 > 2 found false.
    services.counts = {0};
    services.records = {record("000000", "000000"), record("003000", second), record("003000", "000000")};
    services.keys = {"y", "n"};
    SeriesDriver(services).run();

    // second is a std::string, so == compares characters. The second point is (3, 0) or (3, 4), at
    // distance 3 or 5 from the origin.
    const std::string distance = second == "000000" ? "3" : "5";
    Lines expected = countLines("0");
    append(expected, pointLines("1", "0", "0"));
    append(expected, pointLines("2", "3", second == "000000" ? "0" : "4"));
    append(expected, distanceLines(distance));
    append(expected, bothLines(offer));
    // The second record was kept before the average was begun, so this error takes no point back.
    // The loop resumes with two points in the series, and the next record is point 3.
    append(expected, trapLines("11", "20"));
    append(expected, pointLines("3", "3", "0"));
    append(expected, distanceLines(second == "000000" ? "0" : "4"));
    append(expected, bothLines(offer));
    expected.push_back("clearScreen");
    append(expected, bothLines(prompt));
    EXPECT_THAT(services.output(), ElementsAreArray(expected)) << "second point y " << second;
  }
}

TEST(SeriesDriver, TrapRoutineClosesTheLinkAndResumesAtTheOpen) {
  ScriptedServices services;
  services.counts = {0};
  // There is no third record, so after the resume the link is opened once more and the read that
  // follows ends the run.
  services.records = {record("000000", "000000"), record("003000", "004000")};
  services.keys = {"y"};
  SeriesDriver(services).run();

  // The 11 comes from the average's floatCheck, not from a failing service.
  const Lines tail = {"readKey", "closeLinks", "resumeAt 20",
                      "openLink R 1 com1:300,n,8,2,ds0,cs0,rs 128", "closeLinksAtEnd"};
  const Lines seen = services.described({"readKey", "closeLinks", "closeLinksAtEnd", "resumeAt", "openLink"});
  ASSERT_GE(seen.size(), tail.size());
  EXPECT_THAT(Lines(seen.end() - static_cast<long>(tail.size()), seen.end()), ElementsAreArray(tail));
  EXPECT_EQ(services.trapValues().errorNumber, 0) << "resuming clears the error number";
  EXPECT_EQ(services.trapValues().stepLabel, 20) << "and keeps the step label";
}

TEST(SeriesDriver, AverageTakenAgainAfterATrappedReportStartsItsSumFromZero) {
  ScriptedServices services;
  // The target is 2, so the loop ends after the second point and, once resumed, again after the
  // third, because 2 > 3 is false. The sum runs up to the target and so takes in the distance
  // added after the trap, while the deviations stop at the count, 1.
  services.counts = {1};
  services.records = {record("000000", "000000"), record("003000", "004000"), record("003000", "000000")};
  services.keys = {"y", "y"};
  // printText calls: the prompt, two point lines of four, the distance, the
  // offer, then the first "AVERAGE DISTANCE=".
  services.failCall("printText", 12, 27);
  SeriesDriver(services).run();

  // Distances 5, then 4 after the trap; the retried sum holds both (9) and
  // not the first sum again (14).
  Lines averages;
  // The picture ##.#### is shared by distances, averages and deviations; coordinates use ##.###
  // and are passed over.
  for (const Call& call : services.calls) {
    if (call.operation == "showField" && call.text == "##.####") averages.push_back(call.describe());
  }
  // Then the one deviation, 5 - 9.
  EXPECT_THAT(averages, ElementsAreArray({"showField ##.#### 5", "showField ##.#### 5", "showField ##.#### 4",
                                          "showField ##.#### 9", "showField ##.#### -4"}));
}

TEST(SeriesDriver, RestartStartsTheNextSeriesFromRecordOne) {
  ScriptedServices services;
  services.counts = {1, 1};
  services.records = {record("001000", "001000"), record("004000", "005000"), record("002000", "002000"),
                      record("002000", "003000")};
  services.keys = {"y", "y"};
  SeriesDriver(services).run();

  // The restart goes to the count dialogue and not to startProgram, so the fresh counters come
  // from the new SeriesState. Had the old values stayed, the record at (2, 2) would be point 3 and
  // would have a distance line.
  Lines secondSeries = countLines("1");
  append(secondSeries, pointLines("1", "2", "2"));
  append(secondSeries, pointLines("2", "2", "3"));
  append(secondSeries, distanceLines("1"));
  append(secondSeries, bothLines(offer));
  append(secondSeries, averageLines("1"));
  append(secondSeries, deviationLines("1", "0"));
  append(secondSeries, bothLines(prompt));
  const Lines output = services.output();
  ASSERT_GE(output.size(), secondSeries.size());
  EXPECT_THAT(Lines(output.end() - static_cast<long>(secondSeries.size()), output.end()),
              ElementsAreArray(secondSeries));
}

TEST(SeriesDriver, NegativeCountReportsOnlyTheAverageOfZero) {
  ScriptedServices services;
  // The target is -2. Two points are still taken, because the target is first compared after the
  // second one. The sum then takes in no segment, and no deviation line follows.
  services.counts = {-3};
  services.records = {record("000000", "000000"), record("003000", "004000")};
  services.keys = {"y"};
  SeriesDriver(services).run();

  Lines expected = countLines("-3");
  append(expected, pointLines("1", "0", "0"));
  append(expected, pointLines("2", "3", "4"));
  append(expected, distanceLines("5"));
  append(expected, bothLines(offer));
  append(expected, averageLines("-0"));  // 0 divided by -3: a zero with a minus sign
  append(expected, bothLines(prompt));
  EXPECT_THAT(services.output(), ElementsAreArray(expected));
}

TEST(SeriesDriver, FractionalCountTakesEveryDistanceIntoTheSum) {
  ScriptedServices services;
  // The target is 3.5, which is still greater than 3 but not than 4, so four records are read and
  // give three distances.
  services.counts = {2.5L};
  services.records = {record("000000", "000000"), record("003000", "004000"), record("003000", "000000"),
                      record("000000", "000000")};
  services.keys = {"y"};
  SeriesDriver(services).run();

  // Distances 5, 4 and 3: their sum over 2.5 is 4.8 as a single; the
  // deviations, only for segments 1 and 2, keep the single's error.
  Lines tail = bothLines(offer);
  // The single nearest to 4.8 is about 4.8000002. The average's text rounds this away, but 5 and 4
  // less that value show it in the last digit.
  append(tail, averageLines("4.8"));
  append(tail, deviationLines("1", "0.1999998"));
  append(tail, deviationLines("2", "-0.8000002"));
  append(tail, bothLines(prompt));
  const Lines output = services.output();
  EXPECT_THAT(Lines(output.end() - static_cast<long>(tail.size()), output.end()), ElementsAreArray(tail));
  EXPECT_EQ(countOf(services, "readLink"), 4);
}

TEST(SeriesDriver, CountBeyondElevenGrowsTheTables) {
  ScriptedServices services;
  // The driver does not compare the count with the 11 named in the prompt, so the target of 16
  // takes the tables past that size.
  services.counts = {15};
  // x goes back and forth between 0 and 1 with y at 0, which makes each of the 15 distances 1. An
  // entry never written reads as 0, so the sum stays 15 and the average 1.
  for (int i = 0; i < 16; ++i) services.records.push_back(record(i % 2 ? "001000" : "000000", "000000"));
  services.keys = {"y"};
  SeriesDriver(services).run();

  EXPECT_EQ(countOf(services, "readLink"), 16);
  // Every distance is 1; the sum also takes the 16th entry, never written.
  Lines tail = averageLines("1");
  for (int j = 1; j <= 15; ++j) append(tail, deviationLines(std::to_string(j), "0"));
  append(tail, bothLines(prompt));
  const Lines output = services.output();
  EXPECT_THAT(Lines(output.end() - static_cast<long>(tail.size()), output.end()), ElementsAreArray(tail));
}

TEST(SeriesDriver, CountTooLargeForASingleEndsTheSystemInTheCountDialogue) {
  ScriptedServices services;
  // The largest single is about 3.4e38, so storing this count overflows. The trap is set only
  // after the dialogue, so the error ends the system and the count line is never printed.
  services.counts = {1e39L};
  SeriesDriver(services).run();

  Lines expected = bothLines(prompt);
  expected.push_back("putText \r");
  expected.push_back("putText Error");
  expected.push_back("putText  6 ");
  expected.push_back("putText  at pgm-ctr:");
  const Lines output = services.output();
  // The one entry more is the error position. It depends on the call site, so only its presence is
  // checked here.
  ASSERT_EQ(output.size(), expected.size() + 1);
  EXPECT_THAT(Lines(output.begin(), output.end() - 1), ElementsAreArray(expected));
  EXPECT_EQ(services.trap.trapValues().stepLabel, 6);
  EXPECT_FALSE(services.scriptExhausted);
}

TEST(SeriesDriver, PrinterFailingInTheCountDialogueEndsWithTheFatalReportOnly) {
  ScriptedServices services;
  services.counts = {2};
  services.failCall("printText", 1, 27);
  SeriesDriver(services).run();

  const std::string report = putOutput(services);
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(report.rfind("\rError 27  at pgm-ctr:", 0), 0U) << report;
  EXPECT_EQ(report, "\rError 27  at pgm-ctr: " + std::to_string(services.trap.errorPosition()) + " ");
  const Lines output = services.output();
  // The failing printText is itself recorded and so is the third entry; its line end is never
  // reached.
  const Lines before(output.begin(), output.begin() + 3);
  EXPECT_THAT(before, ElementsAreArray(Lines{"showText " + prompt, "endShowLine", "printText " + prompt}));
  EXPECT_EQ(countOf(services, "askNumber"), 0);
  EXPECT_EQ(services.calls.back().operation, "closeLinksAtEnd");
}

TEST(SeriesDriver, PrinterFailingInTheCountDialogueOfALaterSeriesEndsTheSystemToo) {
  ScriptedServices services;
  services.counts = {1, 1};
  services.records = {record("000000", "000000"), record("003000", "004000")};
  services.keys = {"n"};
  // The first series makes eleven printText calls: the prompt, four for each of two points, the
  // distance and the offer. The trap set in that series does not hold in the dialogue after the
  // restart, so the error is fatal again.
  services.failCall("printText", 12, 24);  // the prompt of the second series
  SeriesDriver(services).run();

  EXPECT_EQ(putOutput(services).rfind("\rError 24  at pgm-ctr:", 0), 0U);
  EXPECT_EQ(services.trap.trapValues().stepLabel, 6);
}

TEST(SeriesDriver, PrinterFailingInAPointLineDropsTheRecordAndTheNextRecordTakesItsPlace) {
  ScriptedServices services;
  services.counts = {1};
  services.records = {record("001000", "002000"), record("005000", "006000"), record("009000", "009000")};
  services.keys = {"y"};
  // Printer calls 1 to 4 belong to the count dialogue; the 6th is the point
  // number of the first point line.
  services.failCall("print", 6, 57);
  SeriesDriver(services).run();

  Lines expected = countLines("1");
  // The line breaks off on paper, and its screen half is never begun. The undo puts the number of
  // points back to 0, so the next record is point 1 again.
  append(expected, {"printText x(", "printNumber 1"});
  append(expected, trapLines("57", "20"));
  append(expected, pointLines("1", "5", "6"));  // record 2 is point 1, with its own fields
  append(expected, pointLines("2", "9", "9"));
  // From (5, 6) to (9, 9) is 4 across and 3 up, a distance of 5.
  append(expected, distanceLines("5"));
  append(expected, bothLines(offer));
  append(expected, averageLines("5"));
  append(expected, deviationLines("1", "0"));
  append(expected, bothLines(prompt));
  EXPECT_THAT(services.output(), ElementsAreArray(expected));
  EXPECT_EQ(countOf(services, "readLink"), 3);
}

TEST(SeriesDriver, FailureInADistanceLineDropsTheRecordAndItsDistance) {
  ScriptedServices services;
  services.counts = {1};
  services.records = {record("000000", "000000"), record("006000", "008000"), record("003000", "004000")};
  services.keys = {"y"};
  // Printer calls: 4 of the count dialogue, 9 of the first point line, 9 of
  // the second; the 24th is the printed distance's field.
  services.failCall("print", 24, 24);
  SeriesDriver(services).run();

  Lines expected = countLines("1");
  append(expected, pointLines("1", "0", "0"));
  append(expected, pointLines("2", "6", "8"));
  append(expected, {"showText " + std::string(report::screenDistance), "showField ##.#### 10", "endShowLine",
                    "printText " + std::string(report::paperDistance), "printField ##.#### 10"});
  append(expected, trapLines("24", "20"));
  // The point number shows that the record at (6, 8) was dropped. The distance alone would not,
  // since (3, 4) lies 5 away from both (0, 0) and (6, 8).
  append(expected, pointLines("2", "3", "4"));
  append(expected, distanceLines("5"));
  append(expected, bothLines(offer));
  append(expected, averageLines("5"));  // the dropped distance of 10 is not in the sum
  append(expected, deviationLines("1", "0"));
  append(expected, bothLines(prompt));
  EXPECT_THAT(services.output(), ElementsAreArray(expected));
}

TEST(SeriesDriver, GarbledFieldIsReportedAndTheNextRecordsArePointsWithTheirOwnFields) {
  ScriptedServices services;
  services.counts = {1};
  // 99E+99 fills the six characters of the field and reads as a number far beyond a single, which
  // is error 6. Decoding fails before the point line is begun, so the trap lines follow the count
  // directly.
  services.records = {record("99E+99", "000000"), record("001000", "002000"), record("004000", "006000")};
  services.keys = {"y"};
  SeriesDriver(services).run();

  Lines expected = countLines("1");
  append(expected, trapLines("6", "20"));
  append(expected, pointLines("1", "1", "2"));
  append(expected, pointLines("2", "4", "6"));
  append(expected, distanceLines("5"));
  append(expected, bothLines(offer));
  append(expected, averageLines("5"));
  append(expected, deviationLines("1", "0"));
  append(expected, bothLines(prompt));
  EXPECT_THAT(services.output(), ElementsAreArray(expected));
}

TEST(SeriesDriver, DroppedRecordsLeaveNoCharactersInTheReceivedText) {
  // The received text holds 2520 records (32760 characters); the 2521st
  // would pass 32767 and is error 15. Two records dropped before do not
  // bring that point nearer.
  ScriptedServices services;
  // The count lies well above 2521, so the text limit is reached before the series can end by
  // itself.
  services.counts = {3000};
  // The first record overflows in its x field and the second in its y field, so the undo is tried
  // at two different depths of decoding.
  services.records = {record("99E+99", "000000"), record("000000", "-9E+99")};
  for (int i = 0; i < 2521; ++i) services.records.push_back(record("000000", "000000"));
  SeriesDriver(services).run();

  std::vector<long double> trapped;
  long double lastPoint = 0;
  // The bound leaves room to look at the call after this one.
  for (std::size_t i = 0; i + 2 < services.calls.size(); ++i) {
    const Call& call = services.calls[i];
    // On the screen a number followed by a zone advance occurs only in the trap line, where it is
    // the error number; the step label is followed by the line end.
    if (call.operation == "showNumber" && services.calls[i + 1].operation == "showZone") trapped.push_back(call.value);
    if (call.operation == "showText" && call.text == "x(") lastPoint = services.calls[i + 1].value;
  }
  EXPECT_THAT(trapped, ElementsAreArray({6.0L, 6.0L, 15.0L}));
  EXPECT_EQ(lastPoint, 2520);
  EXPECT_TRUE(services.scriptExhausted);
}

TEST(SeriesDriver, PrinterStillFailingInTheTrapRoutineEndsWithTheFatalReport) {
  ScriptedServices services;
  services.counts = {1};
  services.records = {record("001000", "002000")};
  // The printer fails again while the trap routine writes its own line. An error there is not
  // trapped a second time, so the fatal report follows, with the routine's label 1000 as the step
  // label.
  services.failFrom("print", 5, 24);  // the first point line, and every print after it
  SeriesDriver(services).run();

  Lines expected = countLines("1");
  append(expected, {"printText x(", "showNumber 24", "showZone", "showNumber 20", "endShowLine",
                    "printNumber 24", "putText \r", "putText Error", "putText  24 ", "putText  at pgm-ctr:"});
  const Lines output = services.output();
  ASSERT_EQ(output.size(), expected.size() + 1);
  EXPECT_THAT(Lines(output.begin(), output.end() - 1), ElementsAreArray(expected));
  EXPECT_EQ(services.trap.trapValues().stepLabel, 1000);
  EXPECT_EQ(services.calls.back().operation, "closeLinksAtEnd");
}

TEST(SeriesDriver, AbsentPortRepeatsTheTrapRoutineUntilTheBreakKey) {
  ScriptedServices services;
  services.counts = {3};
  services.failFrom("openLink", 1, 68);
  // Counts the calls of openLink, the first one included. Three failed opens give three full trap
  // lines; the request made at the fourth is met when the routine starts its next line.
  int resumes = 0;
  services.onCall = [&](const Call& call) {
    if (call.operation == "openLink" && ++resumes == 4) services.breakRequest.request();
  };
  SeriesDriver(services).run();

  Lines expected = countLines("3");
  for (int i = 0; i < 3; ++i) append(expected, trapLines("68", "20"));
  EXPECT_THAT(services.output(), ElementsAreArray(expected)) << "the break ends at the routine's first item";
  EXPECT_EQ(countOf(services, "discardTypedKeys"), 1);
  EXPECT_FALSE(services.scriptExhausted);
  EXPECT_FALSE(services.linkOpen());
}

TEST(SeriesDriver, LineErrorAtAReadIsReportedAndTheSamePointTakenFromTheNextRecord) {
  ScriptedServices services;
  services.counts = {1};
  services.records = {record("001000", "002000"), record("003000", "004000")};
  services.keys = {"n"};
  services.failCall("readLink", 1, 57);
  SeriesDriver(services).run();

  Lines expected = countLines("1");
  append(expected, trapLines("57", "20"));
  // The failed read uses up the first record, so point 1 carries the fields of the second.
  append(expected, pointLines("1", "3", "4"));
  const Lines output = services.output();
  ASSERT_GE(output.size(), expected.size());
  EXPECT_THAT(Lines(output.begin(), output.begin() + static_cast<long>(expected.size())), ElementsAreArray(expected));
  // One open for the failed read, one for point 1 and one for the read that finds no record.
  EXPECT_EQ(countOf(services, "openLink"), 3);
}

TEST(SeriesDriver, BreakRequestAfterTheLastItemIsDroppedByTheRestart) {
  ScriptedServices services;
  services.counts = {1, 2};
  services.records = {record("000000", "000000"), record("003000", "004000")};
  services.keys = {"y"};
  // The fields printed with this picture are the distance, the average and the one deviation, in
  // that order.
  int distanceFields = 0;
  services.onCall = [&](const Call& call) {
    // The third printed distance field is the deviation line's, the last
    // item of the series.
    if (call.operation == "printField" && call.text == "##.####" && ++distanceFields == 3) {
      services.breakRequest.request();
    }
  };
  SeriesDriver(services).run();

  // The second series runs its count dialogue as usual and then waits for a
  // record that the script does not have.
  const Lines output = services.output();
  Lines secondSeries = countLines("2");
  EXPECT_THAT(Lines(output.end() - static_cast<long>(secondSeries.size()), output.end()),
              ElementsAreArray(secondSeries));
  EXPECT_TRUE(services.scriptExhausted);
}

TEST(SeriesDriver, BreakWhileTheAnswerIsAwaitedEndsWithoutWritingMore) {
  ScriptedServices services;
  services.counts = {1};
  services.records = {record("000000", "000000"), record("003000", "004000")};
  services.keys = {"y", "5", "6"};
  services.onCall = [&](const Call& call) {
    // The current call is already the last in calls, so the entry at size - 2 is the one before
    // it. The request is thus made when the offer's printed line has just been ended, before a key
    // is read.
    if (call.operation == "endPrintLine" && services.stage() == Stage::pointLoop &&
        services.calls.size() > 2 && services.calls[services.calls.size() - 2].text == offer) {
      services.breakRequest.request();
    }
  };
  SeriesDriver(services).run();

  const Lines output = services.output();
  EXPECT_EQ(output.back(), "endPrintLine");
  EXPECT_EQ(output[output.size() - 2], "printText " + offer);
  EXPECT_TRUE(services.keys.empty()) << "typed-ahead keys are dropped";
  EXPECT_EQ(countOf(services, "readKey"), 0);
}

TEST(SeriesDriver, EachFailingCallSiteHasItsOwnPosition) {
  // Plans one failure, runs the driver to its end and gives the position of the last error. In the
  // dialogue the failure ends the run; in the point loop it is trapped, and the run goes on until
  // the records are used up, with no second planned failure to move the position.
  auto positionOf = [](const std::string& operation, int occurrence) {
    ScriptedServices services;
    services.counts = {1};
    services.records = {record("000000", "000000"), record("003000", "004000")};
    services.failCall(operation, occurrence, 24);
    SeriesDriver(services).run();
    return services.trap.errorPosition();
  };
  const std::uint32_t promptPrint = positionOf("printText", 1);
  EXPECT_EQ(promptPrint, positionOf("printText", 1)) << "stable";
  EXPECT_NE(promptPrint, positionOf("endPrintLine", 1));
  // The first printNumber is the count and the second the number in the first point line, so the
  // two errors arise in different stages and in different steps.
  EXPECT_NE(positionOf("printNumber", 1), positionOf("printNumber", 2)) << "count and point number";
}

}  // namespace
}  // namespace xydist
