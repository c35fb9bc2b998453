/*
 * A bad operand or result is noted as a fault and replaced by 0, and the calculation goes on. The
 * caller's next floatCheck raises the fault, so a 0 from here means nothing until that check has
 * passed.
 */
#include "series/Arithmetic.h"

#include <cmath>

#include "series/ErrorNumbers.h"

namespace xydist::arithmetic {

namespace {

// 2^128 - 2^103: from here on a value rounds to infinity as a single.
const long double singleOverflowBound = std::ldexp(1.0L, 128) - std::ldexp(1.0L, 103);

}  // namespace

float store(SeriesServices& services, long double value) {
  if (std::isnan(value)) {
    services.noteFloatFault(errors::invalidOperation);
    return 0.0F;
  }
  if (std::fabs(value) >= singleOverflowBound) {
    services.noteFloatFault(errors::overflow);
    return 0.0F;
  }
  return static_cast<float>(value);
}

long double divide(SeriesServices& services, long double dividend, long double divisor) {
  if (divisor == 0.0L) {
    services.noteFloatFault(errors::divisionByZero);
    return 0.0L;
  }
  return dividend / divisor;
}

long double squareRoot(SeriesServices& services, long double value) {
  if (value < 0.0L || std::isnan(value)) {
    services.noteFloatFault(errors::invalidOperation);
    return 0.0L;
  }
  return std::sqrt(value);
}

std::size_t wholeNumber(SeriesServices& services, long double value) {
  const long double rounded = std::nearbyint(value);
  // The negated form also sends NaN, which fails both comparisons, into the fault branch. The test
  // follows the rounding: 32767.4 passes as 32767, but 32767.5 becomes 32768 and faults.
  if (!(rounded >= -32768.0L && rounded <= 32767.0L)) {
    services.noteFloatFault(errors::overflow);
    return 0;
  }
  return rounded < 0 ? 0 : static_cast<std::size_t>(rounded);
}

}  // namespace xydist::arithmetic
