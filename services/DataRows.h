#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/WallClock.h"

// The series data as CSV text: one row for each report line, with the
// values the station holds rather than the report's rounded texts.
namespace xydist::data {

// The first line of a data file: the columns of every row.
inline constexpr std::string_view header = "time,station,series,kind,index,x,y,value,error,step\n";

enum class RowKind { count, point, distance, average, deviation, error, fatal };

std::string_view kindName(RowKind kind);

// One report line as data; a column without a value stays empty.
struct DataRow {
  RowKind kind = RowKind::count;
  std::optional<std::size_t> index;  // point k, or segment s
  std::optional<float> x;
  std::optional<float> y;
  std::optional<float> value;
  std::optional<std::uint16_t> error;
  std::optional<std::uint16_t> step;

  // The count line: the count typed, as the series holds it (targetCount - 1).
  static DataRow count(float typedCount) { return {RowKind::count, {}, {}, {}, typedCount, {}, {}}; }
  static DataRow point(std::size_t k, float pointX, float pointY) {
    return {RowKind::point, k, pointX, pointY, {}, {}, {}};
  }
  // Segment s joins points s and s+1.
  static DataRow distance(std::size_t s, float distanceValue) {
    return {RowKind::distance, s, {}, {}, distanceValue, {}, {}};
  }
  static DataRow average(float averageValue) { return {RowKind::average, {}, {}, {}, averageValue, {}, {}}; }
  static DataRow deviation(std::size_t s, float deviationValue) {
    return {RowKind::deviation, s, {}, {}, deviationValue, {}, {}};
  }
  // The trap routine's line.
  static DataRow trapLine(std::uint16_t errorNumber, std::uint16_t stepLabel) {
    return {RowKind::error, {}, {}, {}, {}, errorNumber, stepLabel};
  }
  static DataRow fatalReport(std::uint16_t errorNumber, std::uint16_t stepLabel) {
    return {RowKind::fatal, {}, {}, {}, {}, errorNumber, stepLabel};
  }
};

// What every row of one write shares: when it was written, by which
// station, in which series (the time of that series' count row; empty
// before it).
struct RowContext {
  std::string_view time;
  std::string_view station;
  std::string_view series;
};

// The row as one CSV line ended by LF. Every text in it is ASCII without a
// comma or a quote, so nothing is quoted.
std::string rowText(const DataRow& row, const RowContext& context);

// The shortest decimal text that reads back as the same single: "3", "4.5",
// "-0.5", "0.1", "1e+30", "-0".
std::string singleText(float value);

// ISO 8601 in UTC with the milliseconds truncated: 2026-12-26T09:30:05.123Z.
std::string utcTimeText(platform::WallTime time);

// The station's name in the rows: host name, a colon, the process id. A
// host name character that would need quoting in CSV, or is not printable
// ASCII, is written as "_".
std::string stationText(std::string_view hostName, long processId);

}  // namespace xydist::data
