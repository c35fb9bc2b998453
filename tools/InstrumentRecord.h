#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xydist::instrument {

// The eighth bit of every character the instrument sends, over the 7 low
// bits: left as it is (none), making the count of one bits even or odd, or
// always 1 (mark) or 0 (space).
enum class Parity : std::uint8_t { none, even, odd, mark, space };

// How the instrument frames its records.
struct RecordFormat {
  char first = 'P';  // the record's first character, which the station ignores
  Parity parity = Parity::none;
  bool crlf = false;  // CR LF after each record
};

// A coordinate field holds six characters of thousandths of the coordinate
// unit: "999999" to "-99999".
inline constexpr double smallestCoordinate = -99.999;
inline constexpr double largestCoordinate = 999.999;

// The six characters of a coordinate (to the nearest thousandth): "003000",
// "-00500". Nothing when it does not fit.
std::optional<std::string> coordinateField(double value);

// The 13-character record of the point (x, y): the first character, then x
// and y in thousandths of the coordinate unit, six characters each; CR LF
// after it when the format says so; every character with its eighth bit
// set as the parity says. Nothing when a coordinate does not fit its field.
std::optional<std::string> pointRecord(double x, double y, const RecordFormat& format = {});

// The characters with their eighth bit set as `parity` says.
std::string withParity(std::string_view characters, Parity parity);

// Text with \r, \n, \\ and \xHH escapes replaced by the characters they
// stand for; nothing when an escape is unknown or cut short.
std::optional<std::string> unescape(std::string_view text);

}  // namespace xydist::instrument
