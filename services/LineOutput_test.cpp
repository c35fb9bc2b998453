/*
 * Tests how a line is written to a device and how its texts are made, with a device that logs its
 * calls and FakePeers standing in for the break check and the error raise. Each writing test
 * builds a ReportLine, wraps it in a LineTexts and passes both to writeLine; the log then shows
 * what reached the device before the end or the throw. The last test covers just the order of a
 * line's outputs.
 */
#include "services/LineOutput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/support/FakePeers.h"

namespace xydist {
namespace {

using ::testing::ElementsAre;
using testing::BreakEnd;
using testing::FakePeers;
using testing::RaisedError;

// A device that logs what it is given: "item <text>", "zone", "end".
class LoggingDevice final : public LineDevice {
 public:
  LoggingDevice(Output output, BreakCheck& breaks, std::vector<std::string>& log)
      : LineDevice(output, breaks), log_(log) {}
  void item(std::string_view text, CallSite) override { log_.push_back("item " + std::string(text)); }
  void zone(CallSite) override { log_.emplace_back("zone"); }
  void lineEnd(CallSite) override { log_.emplace_back("end"); }

 private:
  std::vector<std::string>& log_;
};

const CallSite end = CallSite::current();

ReportLine trapLine() {
  ReportLine line = ReportLine::toBoth(LineKind::trap, Output::screen);
  line.number(57).zone().number(20);
  return line;
}

TEST(LineDevice, BreakCheckBeforeEachTextNumberOrFieldNeverBeforeAZoneOrTheEnd) {
  FakePeers peers;
  std::vector<std::string> log;
  LoggingDevice device(Output::screen, peers, log);
  peers.onBreakCheck = [&] { log.emplace_back("break check"); };
  ReportLine line = ReportLine::toOne(LineKind::deviation, Output::screen);
  // The device is a screen, so the first of the two texts is the one logged. The field 0.5 becomes
  // " 0.5000", whose own blank follows the one after "item" in the log.
  line.text(" DI(", "            DI(").number(1).zone().field("##.####", 0.5);
  LineTexts texts(line, peers);
  device.writeLine(line, texts, end);
  EXPECT_THAT(log, ElementsAre("break check", "item  DI(", "break check", "item  1 ", "zone", "break check",
                               "item  0.5000", "end"));
}

TEST(LineDevice, PendingBreakEndsTheLineBeforeTheItemIsWritten) {
  FakePeers peers;
  std::vector<std::string> log;
  LoggingDevice device(Output::paper, peers, log);
  int checks = 0;
  // True at the second check alone. The first check is for 57 and the zone has none, so the second
  // is the one before 20.
  peers.onBreakCheck = [&] { peers.breakPending = ++checks == 2; };
  const ReportLine line = trapLine();
  LineTexts texts(line, peers);
  EXPECT_THROW(device.writeLine(line, texts, end), BreakEnd);
  EXPECT_THAT(log, ElementsAre("item  57 ", "zone"));
}

TEST(LineTexts, TextItemsDifferByDeviceNumbersAreMadeOnceForBoth) {
  FakePeers peers;
  ReportLine line = ReportLine::toBoth(LineKind::distance, Output::screen);
  line.text("screen : ", "paper : ").field("##.####", 5).number(2);
  LineTexts texts(line, peers);
  EXPECT_EQ(texts.text(0, Output::screen), "screen : ");
  EXPECT_EQ(texts.text(0, Output::paper), "paper : ");
  const std::string_view shown = texts.text(1, Output::screen);
  EXPECT_EQ(shown, " 5.0000");
  // Equal contents would not prove reuse, so the addresses are compared: both views must point at
  // the one stored string.
  EXPECT_EQ(texts.text(1, Output::paper).data(), shown.data()) << "the same text, not a second one";
  EXPECT_EQ(texts.text(2, Output::paper), " 2 ");
}

// A value with no free-format text raises 6 at its own item, once the break
// check before it has passed, and nothing of the item is written.
TEST(LineTexts, NotFiniteRaises6AtItsItemAfterTheBreakCheck) {
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  for (const bool field : {false, true}) {
    for (const long double value : {inf, -inf, nan}) {
      FakePeers peers;
      std::vector<std::string> log;
      LoggingDevice device(Output::paper, peers, log);
      ReportLine line = ReportLine::toOne(LineKind::point, Output::paper);
      line.text("x(");
      // Taken once and passed to either call below, so the line expected in the error does not
      // depend on which kind of item is added.
      const CallSite site = CallSite::current();
      if (field) {
        line.field("##.###", value, site);
      } else {
        line.number(value, site);
      }
      LineTexts texts(line, peers);
      try {
        device.writeLine(line, texts, end);
        ADD_FAILURE() << "no error raised";
      } catch (const RaisedError& e) {
        EXPECT_EQ(e.number, 6);
        EXPECT_EQ(e.line, site.line());
      }
      // One check for "x(" and one for the bad value: the error comes after the second check and
      // before item() is called.
      EXPECT_EQ(peers.breakChecks, 2);
      EXPECT_THAT(log, ElementsAre("item x("));
    }
  }
}

TEST(ReportLine, BothDevicesInTheOrderGivenOneDeviceAlone) {
  // The output passed to toBoth is the one that comes first; the other follows it.
  EXPECT_THAT(ReportLine::toBoth(LineKind::point, Output::paper).outputs(), ElementsAre(Output::paper, Output::screen));
  EXPECT_THAT(ReportLine::toBoth(LineKind::trap, Output::screen).outputs(), ElementsAre(Output::screen, Output::paper));
  const ReportLine count = ReportLine::toOne(LineKind::count, Output::paper);
  EXPECT_THAT(count.outputs(), ElementsAre(Output::paper));
  EXPECT_TRUE(count.goesTo(Output::paper));
  EXPECT_FALSE(count.goesTo(Output::screen));
}

}  // namespace
}  // namespace xydist
