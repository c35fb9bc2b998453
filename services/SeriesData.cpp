#include "services/SeriesData.h"

#include <utility>

namespace xydist {

using data::DataRow;

SeriesData::SeriesData(platform::DataFile& file, platform::WallClock& clock, std::string station)
    : file_(file), clock_(clock), station_(std::move(station)) {}

void SeriesData::countLine(float typedCount) {
  const std::string time = data::utcTimeText(clock_.now());
  series_ = time;
  heldPoint_.reset();
  file_.append(data::rowText(DataRow::count(typedCount), {time, station_, series_}));
}

bool SeriesData::pointLine(std::size_t k, float x, float y) {
  heldPoint_.reset();
  if (k >= 2) {
    heldPoint_ = DataRow::point(k, x, y);
    return true;
  }
  return write({DataRow::point(k, x, y)});
}

bool SeriesData::distanceLine(std::size_t segment, float distance) {
  if (!heldPoint_) return write({DataRow::distance(segment, distance)});
  const DataRow point = *std::exchange(heldPoint_, std::nullopt);
  return write({point, DataRow::distance(segment, distance)});
}

void SeriesData::averageLine(float average) { write({DataRow::average(average)}); }

void SeriesData::deviationLine(std::size_t segment, float deviation) {
  write({DataRow::deviation(segment, deviation)});
}

void SeriesData::trapLineShown(std::uint16_t errorNumber, std::uint16_t stepLabel) {
  heldPoint_.reset();
  dueTrapLine_ = DataRow::trapLine(errorNumber, stepLabel);
}

void SeriesData::trapLineEnded() {
  if (dueTrapLine_) write({*std::exchange(dueTrapLine_, std::nullopt)});
}

void SeriesData::fatalReportShown(std::uint16_t errorNumber, std::uint16_t stepLabel) {
  trapLineEnded();
  write({DataRow::fatalReport(errorNumber, stepLabel)});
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
