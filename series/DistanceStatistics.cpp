#include "series/DistanceStatistics.h"

#include "series/Arithmetic.h"
#include "series/ReportTexts.h"

namespace xydist {

namespace {

// The series' counting loop: from 1 while the limit (taken once) is at least
// the loop value, which is stored as a single after each pass. A limit
// below 1 makes no pass.
template <typename Pass>
void countUpTo(SeriesServices& services, long double limit, Pass pass, CallSite site = CallSite::current()) {
  for (float j = 1.0F; limit >= j;) {
    pass(j);
    j = arithmetic::store(services, j + 1.0L);
    services.floatCheck(site);
  }
}

}  // namespace

void reportDistance(SeriesServices& services, SeriesState& series) {
  const std::size_t k = arithmetic::wholeNumber(services, series.pointCount);
  services.floatCheck();
  const long double dx = static_cast<long double>(series.X.at(k)) - series.X.at(k - 1);
  const long double dy = static_cast<long double>(series.Y.at(k)) - series.Y.at(k - 1);
  const float q = arithmetic::store(services, dx * dx + dy * dy);
  services.floatCheck();
  const std::size_t segment = k - 1;
  series.DI.set(segment, arithmetic::store(services, arithmetic::squareRoot(services, q)));
  services.floatCheck();

  // The screen's line stands one column further right than the paper's.
  ReportLine line = ReportLine::toBoth(LineKind::distance, Output::screen);
  line.text(report::screenDistance, report::paperDistance);
  line.field(report::distancePicture, series.DI.at(segment));
  line.facts.index = static_cast<long double>(segment);
  line.facts.value = series.DI.at(segment);
  services.writeLine(line);
}

void sumDistances(SeriesServices& services, SeriesState& series) {
  // The sum starts from 0 every time: after a trapped failure of the report
  // the point loop comes back to the average, which must not count the
  // earlier sum again.
  series.sum = 0;
  // Runs up to targetCount, one entry beyond the last distance of a whole
  // count; that entry was never written and adds 0.
  countUpTo(services, series.targetCount, [&](float j) {
    const std::size_t index = arithmetic::wholeNumber(services, j);
    series.sum = arithmetic::store(services, static_cast<long double>(series.sum) + series.DI.at(index));
    services.floatCheck();
  });
}

void formAverage(SeriesServices& services, SeriesState& series) {
  series.average =
      arithmetic::store(services, arithmetic::divide(services, series.sum, series.targetCount - 1.0L));
  services.floatCheck();
}

void reportAverage(SeriesServices& services, const SeriesState& series) {
  ReportLine line = ReportLine::toBoth(LineKind::average, Output::screen);
  line.text(report::averageLabel);
  line.field(report::distancePicture, series.average);
  line.facts.value = series.average;
  services.writeLine(line);
}

void formDeviations(SeriesServices& services, SeriesState& series) {
  countUpTo(services, series.targetCount - 1.0L, [&](float j) {
    const std::size_t index = arithmetic::wholeNumber(services, j);
    series.DI.set(index, arithmetic::store(services, static_cast<long double>(series.DI.at(index)) - series.average));
    services.floatCheck();
  });
}

void reportDeviations(SeriesServices& services, const SeriesState& series) {
  countUpTo(services, series.targetCount - 1.0L, [&](float j) {
    const std::size_t index = arithmetic::wholeNumber(services, j);
    services.floatCheck();
    ReportLine line = ReportLine::toBoth(LineKind::deviation, Output::screen);
    line.text(report::screenDeviation, report::paperDeviation);
    line.number(j);
    line.text(report::deviationEquals);
    line.field(report::distancePicture, series.DI.at(index));
    line.facts.index = j;
    line.facts.value = series.DI.at(index);
    services.writeLine(line);
  });
}

}  // namespace xydist
