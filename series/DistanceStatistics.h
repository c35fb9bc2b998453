#pragma once

#include "series/SeriesServices.h"
#include "series/SeriesState.h"

namespace xydist {

// The distance from the previous point to the latest one, stored in DI and
// shown, then printed.
void reportDistance(SeriesServices& services, SeriesState& series);

// The average of the series and each distance's deviation from it, with
// their report lines.
void sumDistances(SeriesServices& services, SeriesState& series);
void formAverage(SeriesServices& services, SeriesState& series);
void reportAverage(SeriesServices& services, const SeriesState& series);
void formDeviations(SeriesServices& services, SeriesState& series);
void reportDeviations(SeriesServices& services, const SeriesState& series);

}  // namespace xydist
