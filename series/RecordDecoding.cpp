#include "series/RecordDecoding.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "series/Arithmetic.h"
#include "series/ErrorNumbers.h"
#include "series/ReportTexts.h"

namespace xydist {

namespace {

constexpr std::size_t textLimit = 32767;
constexpr std::size_t fieldLength = 6;

// The characters of text from the 1-based position start, at most length of
// them; empty when start lies beyond the text.
std::string_view middle(SeriesServices& services, std::string_view text, std::size_t start, std::size_t length,
                        CallSite site = CallSite::current()) {
  if (start < 1) services.raiseError(errors::invalidOperation, site);
  if (start > text.size()) return {};
  return text.substr(start - 1, length);
}

void appendStripped(SeriesServices& services, SeriesState& series) {
  for (const char received : series.lastRecord) {
    unsigned code = static_cast<unsigned char>(received);
    if (code > 127) code -= 128;  // the eighth bit is the instrument's parity
    if (series.receivedText.size() >= textLimit) services.raiseError(errors::textTooLong);
    series.receivedText.push_back(static_cast<char>(code));
  }
}

// One coordinate: the field at fieldStart (1-based) in thousandths. The
// caller's site stands for the conversion and its store, so x and y differ.
float coordinate(SeriesServices& services, const SeriesState& series, long double fieldStart,
                 CallSite site = CallSite::current()) {
  const std::size_t start = arithmetic::wholeNumber(services, fieldStart);
  services.floatCheck();
  const std::string field(middle(services, series.receivedText, start, fieldLength, site));
  const float value = arithmetic::store(services, arithmetic::divide(services, services.textToNumber(field), 1000.0L));
  services.floatCheck(site);
  return value;
}

// The point line: on paper first, then on the screen.
ReportLine pointLine(float k, float x, float y) {
  ReportLine line = ReportLine::toBoth(LineKind::point, Output::paper);
  line.text(report::pointX);
  line.number(k);
  line.text(report::pointEquals);
  line.field(report::coordinatePicture, x);
  line.text(report::pointY);
  line.number(k);
  line.text(report::pointEquals);
  line.field(report::coordinatePicture, y);
  line.facts.index = k;
  line.facts.x = x;
  line.facts.y = y;
  return line;
}

}  // namespace

void decodePoint(SeriesServices& services, SeriesState& series) {
  appendStripped(services, series);

  series.pointCount = arithmetic::store(services, series.pointCount + 1.0L);
  services.floatCheck();
  const std::size_t k = arithmetic::wholeNumber(services, series.pointCount);
  services.floatCheck();

  series.X.set(k, coordinate(services, series, series.recordOffset + 2.0L));
  series.Y.set(k, coordinate(services, series, series.recordOffset + 8.0L));

  services.writeLine(pointLine(series.pointCount, series.X.at(k), series.Y.at(k)));
  services.floatCheck();

  series.recordOffset = arithmetic::store(services, series.recordOffset + 13.0L);
  services.floatCheck();
}

}  // namespace xydist
