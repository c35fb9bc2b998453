/*
 * Turns report lines into dated rows and appends them to the data file, under the series time
 * taken from the latest count row. Two rows can wait in memory: a later point until its distance
 * comes, and a trap line until its printing ends or a fatal row follows.
 */
#include "services/SeriesData.h"

#include <utility>

#include "services/DataRows.h"

namespace xydist {

using data::DataRow;
using data::RowKind;

SeriesData::SeriesData(platform::DataFile& file, platform::WallClock& clock, std::string station)
    : file_(file), clock_(clock), station_(std::move(station)) {}

bool SeriesData::lineWritten(const DataRow& row) {
  switch (row.kind) {
    case RowKind::count: {
      const std::string time = data::utcTimeText(clock_.now());
      // Set before the append, so later rows carry this time even when the count row is lost.
      series_ = time;
      heldPoint_.reset();
      file_.append(data::rowText(row, {time, station_, series_}));
      return true;
    }
    case RowKind::point:
      heldPoint_.reset();
      if (row.index.value_or(0) >= 2) {
        heldPoint_ = row;
        return true;
      }
      return write({row});
    case RowKind::distance:
      if (!heldPoint_) return write({row});
      // The exchange empties the held point before the write, so after a failure the point must
      // come again.
      return write({*std::exchange(heldPoint_, std::nullopt), row});
    case RowKind::average:
    case RowKind::deviation:
      write({row});
      return true;
    case RowKind::error:
      heldPoint_.reset();
      dueTrapLine_ = row;
      return true;
    case RowKind::fatal:
      trapLinePrinted();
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
}

bool SeriesData::write(std::initializer_list<DataRow> rows) {
  const std::string time = data::utcTimeText(clock_.now());
  std::string text;
  for (const DataRow& row : rows) text += data::rowText(row, {time, station_, series_});
  return file_.append(text);
}

}  // namespace xydist
