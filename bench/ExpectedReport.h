#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the station must show and print for a series, worked out here on its
// own from the points sent: the arithmetic in singles with extended
// intermediates, the fields rounded half up from the 16-digit text. It shares
// no code with the station, so the paper can be checked against it.
namespace xydist::bench {

// A point as the instrument sends it: both fields in thousandths, 0 to 999999.
struct SentPoint {
  long x = 0;
  long y = 0;
};

// The 13 characters of the record for the point.
std::string recordOf(const SentPoint& point);

// A walk of points whose distances stay between about 1 and 9 and whose
// coordinates stay inside 1 to 98, so every field fits its picture.
class PointWalk {
 public:
  explicit PointWalk(std::uint64_t seed) : state_(seed * 2 + 1) {}
  SentPoint next();

 private:
  double uniform();
  std::uint64_t state_;
  double x_ = 50.0;
  double y_ = 50.0;
};

// The lines of one series: typed count, points, and whether the average was
// asked for (any answer but "n").
struct SeriesReport {
  std::vector<std::string> screen;  // each line as shown, without its line end
  std::vector<std::string> paper;   // each line as printed, without 13 10
};

inline constexpr const char* countPrompt = "PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)";
inline constexpr const char* averageOffer = "DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?";

// The whole series from the count prompt to the end of the listing (the next
// series' prompt not included). `count` is the whole number typed.
SeriesReport expectedSeries(int count, const std::vector<SentPoint>& points, bool average);

// A field of picture "##.###" (places 3) or "##.####" (places 4); throws when
// the value does not fit, which the point walk never gives.
std::string usingField(float value, int places);

}  // namespace xydist::bench
