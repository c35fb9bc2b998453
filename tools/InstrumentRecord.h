#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xydist::instrument {

// The 13-character record the instrument sends for a point: a leading "P",
// then x and y in thousandths of the coordinate unit, six characters each
// ("003000", "-00500"). Nothing when a coordinate does not fit its field.
std::optional<std::string> pointRecord(double x, double y);

// One line of the instrument's input: "X Y" (a point in coordinate units) or
// "raw TEXT" (characters sent as they stand, with \r, \n, \\ and \xHH
// escapes). Nothing for a line that is neither.
std::optional<std::string> recordForLine(std::string_view line);

}  // namespace xydist::instrument
