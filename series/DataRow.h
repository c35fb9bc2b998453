#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// A report line as data: what the series data file keeps of it.
namespace xydist::data {

enum class RowKind { count, point, distance, average, deviation, error, fatal };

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

}  // namespace xydist::data
