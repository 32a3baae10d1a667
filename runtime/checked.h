#pragma once
// Checked extended-precision arithmetic. Intermediates are carried in Extended (64-bit
// significand); a quantity is rounded to double only where it is stored. Division by zero,
// invalid operations and overflow throw at the operation that causes them, so no infinity
// or NaN ever flows on; underflow and inexact results pass silently.
#include <cmath>
#include <cstdint>

#include "errors.h"
#include "extended.h"

// Rounds x to the nearest double. Throws EOverflow when the result leaves the double range.
inline double Store(Extended x) {
  const double stored = x.ToDouble();
  if (!std::isfinite(stored)) throw EOverflow();
  return stored;
}

// x / y at extended precision. A zero divisor throws EZeroDivide, or EInvalidOp when the
// dividend is zero too.
inline Extended Divide(Extended x, Extended y) {
  if (y.IsZero()) {
    if (x.IsZero()) throw EInvalidOp();
    throw EZeroDivide();
  }
  return x / y;
}

// x truncated toward zero. Throws EInvalidOp when the result does not fit 64 bits.
inline std::int64_t Trunc(Extended x) {
  static const Extended kLimit = Extended::FromParts(false, 63, 1);                   // 2^63
  static const Extended kLowest = Extended::FromParts(true, 0, 0x8000000000000001u);  // -2^63-1
  if (!(x > kLowest && x < kLimit)) throw EInvalidOp();
  return x.TruncToInt64();
}
