#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/DataFile.h"
#include "platform/EndSignal.h"
#include "platform/WallClock.h"
#include "series/DataRow.h"

namespace xydist {

// The series as data: the row of each report line, appended to the data
// file once the line is on the screen and the paper. Every append but the
// end's is on disk when it returns, so nothing is left waiting while the
// station awaits a record or a key.
//
// A point counts only once its rows are written, so for those rows it
// answers whether they were; every other row is lost when it cannot be
// written (never queued), and the series goes on.
class SeriesData {
 public:
  // `identity`: the station's columns of every row (data::identityColumns);
  // `ends` tells which signal, if any, ended the station.
  SeriesData(platform::DataFile& file, platform::WallClock& clock, std::string identity,
             const platform::EndSignal& ends);

  // The row of a report line that has been written to both devices:
  // - the count row names the series: its time is the series column of
  //   every row up to the restart;
  // - the first point's row goes out alone; from the second point on the
  //   point row waits for the distance row, and both go out in one write;
  // - a trap line's row is due once its screen line is shown and goes out
  //   once its printing ends (trapLinePrinted): printed, cut short by the
  //   end of the system, or failed, then before the fatal report's row;
  // - a point row still waiting when a trap line comes belongs to a record
  //   that was dropped, and goes with it;
  // - a trap line's row names the point the series awaits.
  // False when a point's rows could not be written.
  bool lineWritten(const data::DataRow& row);
  void trapLinePrinted();

  // The average offer is on: the series takes no more points, unless a trap
  // line sends it back to its point loop.
  void offerShown() { offerShown_ = true; }

  // The restart: the next rows belong to no series until the next count.
  void seriesEnds();

  // The point the series awaits now: the next after those whose rows are
  // written; none outside a series' points (before the count, once the
  // offer is shown).
  std::optional<std::size_t> awaitedPoint() const;

  // Characters the station did not take as a record, told now: their row
  // names the point the record would have been, none after the series'
  // last point (the offer shown). A row held since the drop names the point
  // that was awaited then.
  void recordsDropped(std::size_t characters) { recordsDropped(characters, awaitedPoint()); }
  void recordsDropped(std::size_t characters, std::optional<std::size_t> awaited);

  // The offer answered with the decline key; nothing while no offer is on.
  void offerDeclined();

  // The break key or an end signal ends the station in step `stepLabel`:
  // its row goes out without waiting for the disk. After the fatal report,
  // whose own row tells the end, none.
  void stationEnds(std::uint16_t stepLabel);

 private:
  // The rows' text, all dated now.
  std::string rowsText(std::initializer_list<data::DataRow> rows) const;
  // One write of the rows; false when it failed.
  bool write(std::initializer_list<data::DataRow> rows) { return file_.append(rowsText(rows)); }
  // A point's rows `written`: the series holds that point now.
  bool stored(std::optional<std::size_t> point, bool written);

  platform::DataFile& file_;
  platform::WallClock& clock_;
  std::string identity_;
  const platform::EndSignal& ends_;
  std::string series_;
  std::optional<data::DataRow> heldPoint_;
  std::optional<data::DataRow> dueTrapLine_;
  // The points of this series whose rows are written; none before the
  // count and after the offer.
  std::optional<std::size_t> pointsStored_;
  bool offerShown_ = false;
  bool fatalWritten_ = false;
};

}  // namespace xydist
