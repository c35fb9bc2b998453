#pragma once

#include <string>

#include "series/SingleTable.h"

namespace xydist {

// Every value of one measuring series. All of it is 0 or empty at program
// start and again after every restart.
struct SeriesState {
  float targetCount = 0;   // the count typed plus 1: points, not distances
  float pointCount = 0;    // points of this series: records whose lines were written
  float recordOffset = 0;  // where the current record starts in receivedText, from 0
  std::string receivedText;  // every received character of the series, parity stripped
  std::string lastRecord;    // the latest record as the link delivered it
  SingleTable X;
  SingleTable Y;
  SingleTable DI;  // distance of segment s (points s and s+1); later its deviation
  float sum = 0;
  float average = 0;
  std::string answer;
};

}  // namespace xydist
