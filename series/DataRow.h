#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// A report line as data: what the series data file keeps of it.
namespace xydist::data {

enum class RowKind { count, point, distance, average, deviation, error, fatal, declined, dropped, end };

// One report line as data; a column without a value stays empty.
struct DataRow {
  RowKind kind = RowKind::count;
  std::optional<std::size_t> index;  // point k, or segment s
  std::optional<float> x;
  std::optional<float> y;
  std::optional<float> value;
  // A whole number in the value column instead of a single: the characters
  // dropped, an end signal's number.
  std::optional<std::uint64_t> wholeValue;
  std::optional<std::uint16_t> error;
  std::optional<std::uint16_t> step;

  // The count line: the count typed, as the series holds it (targetCount - 1).
  static DataRow count(float typedCount) { return {RowKind::count, {}, {}, {}, typedCount, {}, {}, {}}; }
  static DataRow point(std::size_t k, float pointX, float pointY) {
    return {RowKind::point, k, pointX, pointY, {}, {}, {}, {}};
  }
  // Segment s joins points s and s+1.
  static DataRow distance(std::size_t s, float distanceValue) {
    return {RowKind::distance, s, {}, {}, distanceValue, {}, {}, {}};
  }
  static DataRow average(float averageValue) { return {RowKind::average, {}, {}, {}, averageValue, {}, {}, {}}; }
  static DataRow deviation(std::size_t s, float deviationValue) {
    return {RowKind::deviation, s, {}, {}, deviationValue, {}, {}, {}};
  }
  // The trap routine's line.
  static DataRow trapLine(std::uint16_t errorNumber, std::uint16_t stepLabel) {
    return {RowKind::error, {}, {}, {}, {}, {}, errorNumber, stepLabel};
  }
  static DataRow fatalReport(std::uint16_t errorNumber, std::uint16_t stepLabel) {
    return {RowKind::fatal, {}, {}, {}, {}, {}, errorNumber, stepLabel};
  }
  // The average offer answered with the decline key.
  static DataRow declined() { return {RowKind::declined, {}, {}, {}, {}, {}, {}, {}}; }
  // Characters the station did not take as a record; `awaitedPoint` is the
  // number the record would have had, none after the series' last point.
  static DataRow dropped(std::optional<std::size_t> awaitedPoint, std::uint64_t characters) {
    return {RowKind::dropped, awaitedPoint, {}, {}, {}, characters, {}, {}};
  }
  // The break key (no signal) or an end signal ended the station in step
  // `stepLabel`.
  static DataRow end(std::optional<int> signalNumber, std::uint16_t stepLabel) {
    std::optional<std::uint64_t> signal;
    if (signalNumber) signal = static_cast<std::uint64_t>(*signalNumber);
    return {RowKind::end, {}, {}, {}, {}, signal, {}, stepLabel};
  }
};

}  // namespace xydist::data
