#pragma once

#include <cstddef>

#include "series/SeriesServices.h"

// The series computes in the extended format and keeps singles. These helpers
// apply the station's fault rules: a fault is recorded with the error trap
// when it happens (the first one since the last floatCheck wins) and raised
// by the floatCheck that ends the step. No infinity or NaN is ever handed on.
namespace xydist::arithmetic {

// Rounds to a single (to nearest, ties to even). A magnitude that rounds
// beyond the largest single is an overflow (error 6) and gives 0.
float store(SeriesServices& services, long double value);

// A division; a zero divisor (0/0 included) is error 11 and gives 0.
long double divide(SeriesServices& services, long double dividend, long double divisor);

// The square root; a negative argument is an invalid operation (error 5)
// and gives 0.
long double squareRoot(SeriesServices& services, long double value);

// A table index or character position: the value rounded to a whole number,
// which must lie in the signed 16-bit range (else error 6, giving 0).
// Negative whole numbers also give 0: no table or text has such a place.
std::size_t wholeNumber(SeriesServices& services, long double value);

}  // namespace xydist::arithmetic
