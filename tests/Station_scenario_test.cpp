// The whole station in-process: the real series driver, service layer,
// channels and number texts, with an in-memory display and printer, scripted
// keys and instrument records.
#include <gtest/gtest.h>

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

  // The trap line continues the printed line from column 5; the point is
  // taken again from the next record, which decodes the failed record's
  // fields since the record position had not moved on.
  EXPECT_EQ(s.printer.text(), paper({prompt, " 2 ", "x( 1 " " 24 " + std::string(5, ' ') + " 20 ", "x( 2 )= 1.500      y( 2 )= 2.500"}) +
                                  std::string(46, ' ') + "distance :  0.0000\r\n");
  EXPECT_EQ(s.screen(), padded({prompt, "? 2", " 24            20", "x( 2 )= 1.500      y( 2 )= 2.500",
                                std::string(47, ' ') + "distance  :  0.0000"}));
}

}  // namespace
}  // namespace xydist
