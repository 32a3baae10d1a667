#pragma once
// Checked extended-precision arithmetic. Intermediates are carried in Extended (64-bit
// significand); a quantity is rounded to double only where it is stored. Division by zero,
// invalid operations and overflow throw at the operation that causes them, so no infinity
// or NaN ever flows on; underflow and inexact results pass silently.
#include <cmath>
#include <cstdint>
#include <limits>

#include "errors.h"

using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64,
              "colours are defined by arithmetic with a 64-bit significand");

// Rounds x to the nearest double. Throws EOverflow when the result leaves the double
// range, EInvalidOp when x is not a number.
inline double Store(Extended x) {
  const double stored = static_cast<double>(x);
  if (!std::isfinite(stored)) {
    if (std::isnan(stored)) throw EInvalidOp();
    throw EOverflow();
  }
  return stored;
}

// x / y at extended precision. A zero divisor throws EZeroDivide, or EInvalidOp when the
// dividend is zero too.
inline Extended Divide(Extended x, Extended y) {
  if (y == 0) {
    if (x == 0) throw EInvalidOp();
    throw EZeroDivide();
  }
  return x / y;
}

// x truncated toward zero. Throws EInvalidOp when the result does not fit 64 bits.
inline std::int64_t Trunc(Extended x) {
  constexpr Extended kLimit = 0x1p63L;
  if (!(x > -kLimit - 1 && x < kLimit)) throw EInvalidOp();
  return static_cast<std::int64_t>(x);
}
