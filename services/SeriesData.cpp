/*
 * Turns report lines into data file rows and keeps the state that decides when a row goes out and
 * under which series. A count row opens a series, points from the second on are held until their
 * distance arrives, and a trap line's row is parked until its printing ends or the station does.
 * The stored point number moves on only after a successful write, and the awaited point is derived
 * from it.
 */
#include "services/SeriesData.h"

#include <utility>

#include "services/DataRows.h"

namespace xydist {

using data::DataRow;
using data::RowKind;

SeriesData::SeriesData(platform::DataFile& file, platform::WallClock& clock, std::string identity,
                       const platform::EndSignal& ends)
    : file_(file), clock_(clock), identity_(std::move(identity)), ends_(ends) {}

bool SeriesData::lineWritten(const DataRow& row) {
  switch (row.kind) {
    case RowKind::count: {
      // One clock reading is both the row's time and the series name. The state is set before the
      // append, so a lost count row still opens its series.
      const std::string time = data::utcTimeText(clock_.now());
      series_ = time;
      heldPoint_.reset();
      pointsStored_ = 0;
      offerShown_ = false;
      file_.append(data::rowText(row, {time, identity_, series_}));
      return true;
    }
    case RowKind::point:
      heldPoint_.reset();
      if (row.index.value_or(0) >= 2) {
        heldPoint_ = row;
        return true;
      }
      return stored(row.index, write({row}));
    case RowKind::distance: {
      if (!heldPoint_) return write({row});
      const DataRow point = *std::exchange(heldPoint_, std::nullopt);
      // The number stored is the point's, not the distance's: distance 1 completes point 2, and
      // point 3 is awaited next.
      return stored(point.index, write({point, row}));
    }
    case RowKind::average:
    case RowKind::deviation:
    case RowKind::declined:
    case RowKind::dropped:
    case RowKind::end:
      write({row});
      return true;
    case RowKind::error:
      heldPoint_.reset();
      offerShown_ = false;
      dueTrapLine_ = row;
      // Fixed now, not when the printing ends: with one point stored the row names point 2.
      if (pointsStored_) dueTrapLine_->index = *pointsStored_ + 1;
      return true;
    case RowKind::fatal:
      trapLinePrinted();
      fatalWritten_ = true;
      write({row});
      return true;
  }
  return true;
}

void SeriesData::trapLinePrinted() {
  if (dueTrapLine_) write({*std::exchange(dueTrapLine_, std::nullopt)});
}

void SeriesData::seriesEnds() {
  series_.clear();
  heldPoint_.reset();
  pointsStored_.reset();
  offerShown_ = false;
}

std::optional<std::size_t> SeriesData::awaitedPoint() const {
  if (!pointsStored_ || offerShown_) return std::nullopt;
  return *pointsStored_ + 1;
}

void SeriesData::recordsDropped(std::size_t characters, std::optional<std::size_t> awaited) {
  write({DataRow::dropped(awaited, characters)});
}

bool SeriesData::stored(std::optional<std::size_t> point, bool written) {
  if (written && pointsStored_ && point) pointsStored_ = *point;
  return written;
}

void SeriesData::offerDeclined() {
  if (offerShown_) write({DataRow::declined()});
}

void SeriesData::stationEnds(std::uint16_t stepLabel) {
  trapLinePrinted();
  if (fatalWritten_) return;
  file_.appendAtEnd(rowsText({DataRow::end(ends_.endSignal(), stepLabel)}));
}

std::string SeriesData::rowsText(std::initializer_list<DataRow> rows) const {
  // One reading dates all rows of a write, so a point and its distance carry the same time.
  const std::string time = data::utcTimeText(clock_.now());
  std::string text;
  for (const DataRow& row : rows) text += data::rowText(row, {time, identity_, series_});
  return text;
}

}  // namespace xydist
