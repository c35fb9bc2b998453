/*
 * Pins the edges where the arithmetic helpers change from a rounded result to a noted fault with
 * 0. The tests read the fault from the scripted services' trap, where it stays pending because no
 * floatCheck runs here.
 */
#include "series/Arithmetic.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "tests/support/ScriptedServices.h"

namespace xydist {
namespace {

using xydist::testing::ScriptedServices;

TEST(Arithmetic, StoreOverflowsFromHalfAnUlpAboveTheLargestSingle) {
  const long double bound = std::ldexp(1.0L, 128) - std::ldexp(1.0L, 103);
  struct Case {
    long double value;
    std::uint16_t fault;
    float stored;
  };
  const Case cases[] = {
      {FLT_MAX, 0, FLT_MAX},
      {std::nextafter(bound, 0.0L), 0, FLT_MAX},  // rounds down to the largest single
      {bound, 6, 0},                               // the tie goes to even: infinity
      {-bound, 6, 0},
      {1e39L, 6, 0},
      {16777217.0L, 0, 16777216.0F},
      {1e-50L, 0, 0.0F},  // underflow is no fault
  };
  for (const Case& c : cases) {
    // New services for each case, since a fault left pending by one case would be read as the next
    // one's.
    ScriptedServices services;
    EXPECT_EQ(arithmetic::store(services, c.value), c.stored);
    EXPECT_EQ(services.trap.pendingFloatError(), c.fault);
  }
}

TEST(Arithmetic, DivisionByZeroIsError11AndTheFirstFaultWins) {
  ScriptedServices services;
  EXPECT_EQ(arithmetic::divide(services, 0.0L, 0.0L), 0.0L);
  EXPECT_EQ(services.trap.pendingFloatError(), 11);
  // On their own these two calls would note 6 and 5; the pending 11 must outlast both.
  arithmetic::store(services, 1e39L);
  arithmetic::squareRoot(services, -1.0L);
  EXPECT_EQ(services.trap.pendingFloatError(), 11);
  EXPECT_EQ(arithmetic::divide(services, 9.0L, 2.0L), 4.5L);
}

TEST(Arithmetic, WholeNumbersMustFitSixteenBits) {
  ScriptedServices services;
  EXPECT_EQ(arithmetic::wholeNumber(services, 32767.0L), 32767U);
  EXPECT_EQ(arithmetic::wholeNumber(services, 2.5L), 2U) << "rounds to even";
  EXPECT_EQ(services.trap.pendingFloatError(), 0);
  // The tie goes to the even 32768, one past the range, so this is a fault and not 32767.
  EXPECT_EQ(arithmetic::wholeNumber(services, 32767.5L), 0U);
  EXPECT_EQ(services.trap.pendingFloatError(), 6);
}

}  // namespace
}  // namespace xydist
