#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/DataFile.h"
#include "platform/WallClock.h"
#include "services/DataRows.h"

namespace xydist {

// The series as data: the row of each report line, appended to the data
// file once the line is on the screen and the paper. Every append is on
// disk when it returns, so nothing waits in the station while it awaits a
// record or a key.
//
// A point counts only once its rows are written, so those appends answer
// whether they were; every other row is lost when it cannot be written
// (never queued), and the series goes on.
class SeriesData {
 public:
  SeriesData(platform::DataFile& file, platform::WallClock& clock, std::string station);

  // The count line names the series: its row's time is the series column
  // of every row up to the restart.
  void countLine(float typedCount);

  // The first point's row goes out after its line. From the second point
  // on, the point row waits for the distance line and both go out in one
  // write after it. False when the rows could not be written.
  bool pointLine(std::size_t k, float x, float y);
  bool distanceLine(std::size_t segment, float distance);

  void averageLine(float average);
  void deviationLine(std::size_t segment, float deviation);

  // The trap routine's line: its row is due once the line is shown, and
  // goes out when its printing ends, whether or not that failed (a fatal
  // report that follows writes it first). A point row still waiting for
  // its distance line belongs to a record that was dropped.
  void trapLineShown(std::uint16_t errorNumber, std::uint16_t stepLabel);
  void trapLineEnded();
  void fatalReportShown(std::uint16_t errorNumber, std::uint16_t stepLabel);

  // The restart: the next rows belong to no series until the next count.
  void seriesEnds();

 private:
  // One write of the rows, all dated now; false when it failed.
  bool write(std::initializer_list<data::DataRow> rows);

  platform::DataFile& file_;
  platform::WallClock& clock_;
  std::string station_;
  std::string series_;
  std::optional<data::DataRow> heldPoint_;
  std::optional<data::DataRow> dueTrapLine_;
};

}  // namespace xydist
