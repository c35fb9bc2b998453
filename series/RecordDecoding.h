#pragma once

#include "series/SeriesServices.h"
#include "series/SeriesState.h"

namespace xydist {

// Turns the latest record into the next point: strips the parity bit of each
// character into receivedText, cuts the x and y fields at recordOffset,
// stores the point in thousandths scaled to units, prints and shows its line,
// and moves recordOffset on to the next record.
void decodePoint(SeriesServices& services, SeriesState& series);

}  // namespace xydist
