/*
 * Runs the distance and average steps on hand-filled series and compares singles exactly, because
 * the places where a value is rounded are part of the result. The steps hand values on through
 * SeriesState, so a test can set targetCount, sum or DI itself and start in the middle of the
 * sequence. Failing cases set a trap and expect the error to leave the step as a StageJump.
 */
#include "series/DistanceStatistics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/ScriptedServices.h"

namespace xydist {
namespace {

using xydist::testing::ScriptedServices;

// With pointCount at 2, reportDistance takes entry 2 as the latest point and writes segment 1.
SeriesState twoPoints(float x1, float y1, float x2, float y2) {
  SeriesState series;
  series.X.set(1, x1);
  series.Y.set(1, y1);
  series.X.set(2, x2);
  series.Y.set(2, y2);
  series.pointCount = 2;
  return series;
}

// The distance from the origin to (dx, dy), computed as the station must:
// squares summed in extended, stored as a single, its root stored again.
float rootOfStoredSquares(float dx, float dy) {
  const float q = static_cast<float>(static_cast<long double>(dx) * dx + static_cast<long double>(dy) * dy);
  return static_cast<float>(std::sqrt(static_cast<long double>(q)));
}

TEST(DistanceStatistics, DistanceIsTheRootOfTheStoredSumOfSquares) {
  struct Case {
    float x1, y1, x2, y2, distance;
  };
  const Case cases[] = {
      {0, 0, 3, 4, 5},
      {1.5F, -2, 1.5F, -2, 0},
      {0, 0, 1, 1, static_cast<float>(std::sqrt(2.0L))},
      {12.345F, -0.5F, 0, 0, rootOfStoredSquares(12.345F, -0.5F)},
      // Here rounding the sum of squares to a single before the root
      // changes the distance's last bit.
      {0, 0, 0.114F, 128.124F, rootOfStoredSquares(0.114F, 128.124F)},
  };
  // Guards the last case above: if both ways of rounding gave the same single, it could no longer
  // tell them apart.
  EXPECT_NE(rootOfStoredSquares(0.114F, 128.124F),
            static_cast<float>(std::sqrt(0.114F * static_cast<long double>(0.114F) +
                                         128.124F * static_cast<long double>(128.124F))));
  for (const Case& c : cases) {
    ScriptedServices services;
    SeriesState series = twoPoints(c.x1, c.y1, c.x2, c.y2);
    reportDistance(services, series);
    EXPECT_EQ(series.DI.at(1), c.distance);
  }
}

TEST(DistanceStatistics, SquareBeyondTheSingleRangeIsError6) {
  ScriptedServices services;
  services.setTrap(Stage::trapRoutine);
  // The square, 1e60, fits the extended format but not a single, which ends near 3.4e38. The fault
  // is raised before DI is set or a line is written.
  SeriesState series = twoPoints(0, 0, 1e30F, 0);
  EXPECT_THROW(reportDistance(services, series), StageJump);
  EXPECT_EQ(services.trapValues().errorNumber, 6);
  EXPECT_TRUE(services.output().empty());
}

TEST(DistanceStatistics, CountOfOneGivesOneDeviationOfZero) {
  ScriptedServices services;
  SeriesState series;
  // One more than the count: the sum visits entries 1 and 2, the second unwritten and so 0, and
  // the average divides by 2 - 1.
  series.targetCount = 2;
  series.DI.set(1, 7.25F);
  sumDistances(services, series);
  formAverage(services, series);
  formDeviations(services, series);
  EXPECT_EQ(series.sum, 7.25F);
  EXPECT_EQ(series.average, 7.25F);
  EXPECT_EQ(series.DI.at(1), 0.0F);
}

TEST(DistanceStatistics, SumRoundsToASingleAfterEachAddition) {
  ScriptedServices services;
  SeriesState series;
  series.targetCount = 4;
  // This is 2^24, where singles begin to step by 2. Adding 1 gives a tie, which goes back to the
  // even 16777216.
  series.DI.set(1, 16777216.0F);
  series.DI.set(2, 1.0F);
  series.DI.set(3, 1.0F);
  sumDistances(services, series);
  // Each +1 is lost to the single's rounding; summed in extended it would
  // be 16777218.
  EXPECT_EQ(series.sum, 16777216.0F);
}

TEST(DistanceStatistics, AverageOverZeroIsError11WhateverTheSum) {
  for (const float sum : {0.0F, 5.0F}) {
    ScriptedServices services;
    services.setTrap(Stage::trapRoutine);
    SeriesState series;
    series.targetCount = 1;
    series.sum = sum;
    EXPECT_THROW(formAverage(services, series), StageJump);
    EXPECT_EQ(services.trapValues().errorNumber, 11);
  }
}

TEST(DistanceStatistics, LoopsMakeNoPassBelowOne) {
  ScriptedServices services;
  SeriesState series;
  // The sum's limit is 0.5 and that of both deviation loops is -0.5, so DI and the output stay
  // untouched.
  series.targetCount = 0.5F;
  series.DI.set(1, 3.0F);
  sumDistances(services, series);
  formDeviations(services, series);
  reportDeviations(services, series);
  EXPECT_EQ(series.sum, 0.0F);
  EXPECT_EQ(series.DI.at(1), 3.0F);
  EXPECT_TRUE(services.output().empty());
}

}  // namespace
}  // namespace xydist
