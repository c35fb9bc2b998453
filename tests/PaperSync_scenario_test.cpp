// The paper made safe from a power cut, seen from the whole station on
// in-memory devices: once per group of lines, after its last byte, before
// the group's data rows and before every wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DataFile.h"
#include "platform/EndSignal.h"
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

using Lines = std::vector<std::string>;
using Offsets = std::vector<std::size_t>;

const std::string prompt = "PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)";
const std::string offer = "DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?";
const std::string distance = std::string(46, ' ') + "distance : ";

std::string record(const std::string& x, const std::string& y) { return "A" + x + y; }

// A data file that notes, at each append, how much of the paper was synced
// and how much printed.
class WatchingDataFile final : public platform::DataFile {
 public:
  explicit WatchingDataFile(const platform::MemoryPrinter& printer) : printer_(printer) {}
  bool append(std::string_view rows) override {
    const std::size_t synced = printer_.syncs().empty() ? 0 : printer_.syncs().back();
    appends.push_back({synced, printer_.text().size(), std::string(rows)});
    return true;
  }
  void appendAtEnd(std::string_view rows) override { atEnd += rows; }
  struct Append {
    std::size_t synced;
    std::size_t printed;
    std::string rows;
  };
  std::vector<Append> appends;
  std::string atEnd;

 private:
  const platform::MemoryPrinter& printer_;
};

// No end signal: the station ends by its break key or its link.
class NoEndSignal final : public platform::EndSignal {
 public:
  std::optional<int> endSignal() const override { return std::nullopt; }
};

struct Station {
  explicit Station(bool withData = false)
      : keyboard(breakRequest),
        dataFile(printer),
        seriesData(dataFile, clock, "bench-3/tty2,77,1.2.0,/dev/ttyS0", ends),
        services({display, printer, keyboard, com1, com2}, breakRequest, withData ? &seriesData : nullptr) {
    keyboard.onDry = [this] { breakRequest.request(); };
  }

  // Each record arrives while the link waits for it, which first notes
  // whether the paper printed so far was synced; `before` runs then too.
  void record(const std::string& r, std::function<void()> before = {}) {
    com1.onWait([this, r, before] {
      syncedAtWait.push_back(!printer.syncs().empty() && printer.syncs().back() == printer.text().size());
      if (before) before();
      com1.arrive(r);
    });
  }
  void run() {
    com1.onWait([this] { com1.requestTermination(); });
    SeriesDriver(services).run();
  }

  platform::BreakRequest breakRequest;
  platform::MemoryDisplay display{80, {1, 0}};
  platform::MemoryPrinter printer;
  platform::MemoryKeyboard keyboard;
  platform::MemorySerialPort com1;
  platform::MemorySerialPort com2;
  platform::MemoryWallClock clock;
  WatchingDataFile dataFile;
  NoEndSignal ends;
  SeriesData seriesData;
  StationServices services;
  std::vector<bool> syncedAtWait;
};

// Where each group of lines ends on the paper: the running size after each.
Offsets groupEnds(const std::vector<Lines>& groups) {
  Offsets ends;
  std::size_t size = 0;
  for (const Lines& group : groups) {
    for (const std::string& line : group) size += line.size() + 2;
    ends.push_back(size);
  }
  return ends;
}

const std::vector<Lines> workedExampleGroups = {
    {prompt},
    {" 2 "},
    {"x( 1 )= 0.000      y( 1 )= 0.000"},
    {"x( 2 )= 3.000      y( 2 )= 4.000", distance + " 5.0000"},  // a point and its distance: one sync
    {"x( 3 )= 3.000      y( 3 )= 0.000", distance + " 4.0000"},
    {offer},
    {"AVERAGE DISTANCE= 4.5000"},
    {"            DI( 1 )= 0.5000"},
    {"            DI( 2 )=-0.5000"},
    {prompt},
};

TEST(PaperSync, OncePerGroupOfLinesAfterItsLastByteAndBeforeEveryWait) {
  for (const bool withData : {false, true}) {
    SCOPED_TRACE(withData ? "with a data file" : "without one");
    Station s(withData);
    s.keyboard.type("2\ry");
    s.record(record("000000", "000000"));
    s.record(record("003000", "004000"));
    s.record(record("003000", "000000"));
    s.run();
    EXPECT_EQ(s.printer.syncs(), groupEnds(workedExampleGroups));
    EXPECT_EQ(s.syncedAtWait, (std::vector<bool>{true, true, true}));
  }
}

TEST(PaperSync, EveryDataRowFollowsTheSyncOfItsLines) {
  Station s(true);
  s.keyboard.type("2\ry");
  s.record(record("000000", "000000"));
  s.record(record("003000", "004000"));
  s.record(record("003000", "000000"));
  s.run();
  // count, point 1, points 2 and 3 each with its distance, average, two
  // deviations.
  ASSERT_EQ(s.dataFile.appends.size(), 7U);
  for (const WatchingDataFile::Append& a : s.dataFile.appends) {
    EXPECT_EQ(a.synced, a.printed) << a.rows;
  }
  EXPECT_NE(s.dataFile.appends[2].rows.find(",point,2,"), std::string::npos) << s.dataFile.appends[2].rows;
  EXPECT_NE(s.dataFile.appends[2].rows.find(",distance,1,"), std::string::npos) << s.dataFile.appends[2].rows;
}

// The sync of point 2's lines fails (a disk that cannot write them back):
// the printer's 57 of those lines, so the record is dropped, leaving
// nothing, and the next record takes its place; the trap line's own sync
// works again.
TEST(PaperSync, FailedSyncOfAPointsLinesIsA57AndDropsTheRecord) {
  for (const bool withData : {false, true}) {
    SCOPED_TRACE(withData ? "with a data file" : "without one");
    Station s(withData);
    s.keyboard.type("2\ry");
    s.record(record("000000", "000000"));
    s.record(record("001000", "000000"), [&] { s.printer.failSyncs(1); });
    s.record(record("003000", "004000"));
    s.record(record("003000", "000000"));
    s.run();
    const Lines screen = s.display.lines();
    const std::string printed = s.printer.text();
    EXPECT_NE(printed.find(distance + " 1.0000\r\n 57            20 \r\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("x( 2 )= 3.000      y( 2 )= 4.000\r\n" + distance + " 5.0000\r\n"), std::string::npos);
    // The average only of the distances of the points taken.
    EXPECT_NE(printed.find("AVERAGE DISTANCE= 4.5000\r\n"), std::string::npos) << printed;
    EXPECT_EQ(std::count(screen.begin(), screen.end(), " 57            20"), 1);
    if (withData) {
      std::string rows;
      for (const WatchingDataFile::Append& a : s.dataFile.appends) rows += a.rows;
      EXPECT_EQ(rows.find(",point,2,1,0,"), std::string::npos) << "no row of the dropped record: " << rows;
      EXPECT_NE(rows.find(",error,"), std::string::npos) << rows;
    }
  }
}

}  // namespace
}  // namespace xydist
