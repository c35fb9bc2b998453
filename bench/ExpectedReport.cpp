/*
 * Builds the lines expected from a series of points, as two parallel lists whose texts differ
 * slightly between screen and paper. PointWalk makes the points, recordOf turns one into the
 * record to send, and expectedSeries derives the text from the same points, so input and
 * expectation cannot drift apart. Values pass through store, which rounds to single precision,
 * before usingField makes them fixed-width text. Only the walk keeps state between calls, so one
 * seed gives one repeatable sequence.
 */
#include "bench/ExpectedReport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace xydist::bench {

namespace {

// The free-format digits of a whole number: a sign place and one trailing blank.
std::string wholeNumberText(long n) { return (n < 0 ? "-" : " ") + std::to_string(std::labs(n)) + " "; }

// Marks each place where a value drops to single precision. Moving or removing a call can change
// the last printed digit.
float store(long double value) { return static_cast<float>(value); }

}  // namespace

// Both coordinates must be 0 to 999999, or the fields widen and the cut at 13 loses digits. Point
// (50000, 1234) gives "P050000001234".
std::string recordOf(const SentPoint& point) {
  char text[16];
  std::snprintf(text, sizeof text, "P%06ld%06ld", point.x, point.y);
  return {text, 13};
}

double PointWalk::uniform() {
  // 64-bit linear congruential steps, the top 53 bits as the fraction.
  state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
  // Dividing by 2 to the 53rd gives a fraction from 0 up to, but not including, 1.
  return static_cast<double>(state_ >> 11) / 9007199254740992.0;
}

SentPoint PointWalk::next() {
  const double angle = uniform() * 6.283185307179586;
  const double length = 1.0 + uniform() * 8.0;
  // Folds a step over the edge back inside. A step is shorter than 9, so one fold is enough: from
  // 97, a move to 103 becomes 93.
  auto reflect = [](double v) { return v < 1.0 ? 2.0 - v : v > 98.0 ? 196.0 - v : v; };
  x_ = reflect(x_ + length * std::cos(angle));
  y_ = reflect(y_ + length * std::sin(angle));
  return {std::lround(x_ * 1000.0), std::lround(y_ * 1000.0)};
}

// Works on decimal text, not on the binary value, so a tie in the 16 digits goes away from zero.
std::string usingField(float value, int places) {
  const int width = 3 + places;  // two integer places, the point, the places
  const bool negative = value < 0;
  std::string integer;
  std::string fraction;
  if (value != 0) {
    // The 16 significant digits, to nearest; then half up on those digits.
    char text[64];
    std::snprintf(text, sizeof text, "%.15Le", std::fabs(static_cast<long double>(value)));
    std::string digits = std::string(1, text[0]) + std::string(text + 2, 15);
    // The text is one digit, the point, 15 digits and "e", so the signed exponent starts at index
    // 18.
    const int exponent = std::atoi(text + 18);
    if (exponent >= 0) {
      integer = digits.substr(0, static_cast<std::size_t>(exponent) + 1);
      fraction = digits.substr(static_cast<std::size_t>(exponent) + 1);
    } else {
      // Leading zeros restore the place value: 0.05 has exponent -2, so one zero goes before its
      // digits.
      fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    // Guarantees that the rounding digit read next exists.
    fraction.resize(std::max(fraction.size(), static_cast<std::size_t>(places) + 1), '0');
    const bool up = fraction[static_cast<std::size_t>(places)] >= '5';
    fraction.resize(static_cast<std::size_t>(places));
    std::string kept = integer + fraction;
    if (up) {
      int i = static_cast<int>(kept.size()) - 1;
      while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
      if (i >= 0) {
        ++kept[static_cast<std::size_t>(i)];
      } else {
        // All nines carry into a new digit: 9.9996 to three places keeps 9999, which becomes 10000
        // and then 10.000.
        kept.insert(kept.begin(), '1');
      }
    }
    integer = kept.substr(0, kept.size() - static_cast<std::size_t>(places));
    fraction = kept.substr(kept.size() - static_cast<std::size_t>(places));
  } else {
    fraction.assign(static_cast<std::size_t>(places), '0');
  }
  std::string field = (negative ? "-" : "") + (integer.empty() ? std::string("0") : integer) + "." + fraction;
  if (static_cast<int>(field.size()) > width) throw std::runtime_error("value outside the picture: " + field);
  return std::string(static_cast<std::size_t>(width) - field.size(), ' ') + field;
}

// With the average, count must not exceed the number of points, because the sum reads
// distance[count + 1]. A full series has count + 1 points.
SeriesReport expectedSeries(int count, const std::vector<SentPoint>& points, bool average) {
  SeriesReport report;
  report.screen.push_back(countPrompt);
  report.screen.push_back("? " + std::to_string(count));
  report.paper.push_back(countPrompt);
  report.paper.push_back(wholeNumberText(count));

  // Index 0 stays unused so that indices match the printed numbers; distance[k] lies between
  // points k and k + 1.
  std::vector<float> x(points.size() + 1), y(points.size() + 1), distance(points.size() + 2, 0.0F);
  for (std::size_t k = 1; k <= points.size(); ++k) {
    x[k] = store(static_cast<long double>(points[k - 1].x) / 1000.0L);
    y[k] = store(static_cast<long double>(points[k - 1].y) / 1000.0L);
    const std::string n = wholeNumberText(static_cast<long>(k));
    const std::string line = "x(" + n + ")=" + usingField(x[k], 3) + "      y(" + n + ")=" + usingField(y[k], 3);
    report.paper.push_back(line);
    report.screen.push_back(line);
    if (k < 2) continue;
    const long double dx = static_cast<long double>(x[k]) - x[k - 1];
    const long double dy = static_cast<long double>(y[k]) - y[k - 1];
    // The square is rounded to a single before the root is taken, so the distance is rounded
    // twice.
    const float square = store(dx * dx + dy * dy);
    distance[k - 1] = store(std::sqrt(static_cast<long double>(square)));
    const std::string value = usingField(distance[k - 1], 4);
    report.screen.push_back(std::string(47, ' ') + "distance  : " + value);
    report.paper.push_back(std::string(46, ' ') + "distance : " + value);
  }
  report.screen.push_back(averageOffer);
  report.paper.push_back(averageOffer);
  if (!average) return report;

  // The sum runs up to the count plus 1: one entry past the last distance,
  // never written, so 0.
  float sum = 0;
  for (int j = 1; j <= count + 1; ++j) sum = store(static_cast<long double>(sum) + distance[static_cast<std::size_t>(j)]);
  const float mean = store(static_cast<long double>(sum) / static_cast<long double>(count));
  report.screen.push_back("AVERAGE DISTANCE=" + usingField(mean, 4));
  report.paper.push_back("AVERAGE DISTANCE=" + usingField(mean, 4));
  for (int j = 1; j <= count; ++j) {
    // Deviations are signed: distances 2 and 4 have mean 3 and give -1.0000 and 1.0000. One of -10
    // or below would not fit the field and throws.
    const float deviation = store(static_cast<long double>(distance[static_cast<std::size_t>(j)]) - mean);
    const std::string tail = "DI(" + wholeNumberText(j) + ")=" + usingField(deviation, 4);
    report.screen.push_back(" " + tail);
    report.paper.push_back(std::string(12, ' ') + tail);
  }
  return report;
}

}  // namespace xydist::bench
