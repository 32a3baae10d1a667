#include "extended.h"

namespace {

using Wide = unsigned __int128;

constexpr int kMinExponent = -16382, kMaxExponent = 16383;  // the 15-bit exponent range

int LeadingZeros(Wide x) {
  const auto high = static_cast<std::uint64_t>(x >> 64);
  return high ? std::countl_zero(high) : 64 + std::countl_zero(static_cast<std::uint64_t>(x));
}

}  // namespace

SoftExtended SoftExtended::FromParts(bool negative, int exponent, std::uint64_t significand) {
  return Round(negative, exponent, significand, false);
}

SoftExtended SoftExtended::Round(bool negative, int lowExponent, Wide magnitude, bool sticky) {
  SoftExtended result;
  result.negative_ = negative;
  if (magnitude == 0) return result;  // callers never pass a sticky bit without a magnitude
  const int shift = LeadingZeros(magnitude);
  magnitude <<= shift;
  auto high = static_cast<std::uint64_t>(magnitude >> 64);
  const auto low = static_cast<std::uint64_t>(magnitude);
  const bool guard = low >> 63;
  const bool rest = (low << 1) != 0 || sticky;
  int exponent = lowExponent - shift + 127;
  if (guard && (rest || (high & 1))) {
    if (++high == 0) {  // carried out of the top: 1.111...1 rounded up to 10.000...0
      high = std::uint64_t{1} << 63;
      ++exponent;
    }
  }
  if (exponent < kMinExponent || exponent > kMaxExponent) {
    throw std::logic_error("extended exponent outside its range");
  }
  result.exponent_ = exponent;
  result.significand_ = high;
  return result;
}

SoftExtended operator+(SoftExtended a, SoftExtended b) {
  if (b.IsZero()) {
    if (a.IsZero()) a.negative_ = a.negative_ && b.negative_;  // -0 only from -0 + -0
    return a;
  }
  if (a.IsZero()) return b;
  // a is the larger in magnitude.
  if (a.exponent_ < b.exponent_ ||
      (a.exponent_ == b.exponent_ && a.significand_ < b.significand_)) {
    std::swap(a, b);
  }
  // Both significands with their top bit at bit 126: 63 bits below the 64 kept, and room
  // above for the carry of a sum.
  using Wide = unsigned __int128;
  const int lowExponent = a.exponent_ - 126;
  const Wide large = Wide{a.significand_} << 63;
  const int distance = a.exponent_ - b.exponent_;
  Wide small = 0;
  bool sticky = false;
  if (distance < 127) {
    const Wide full = Wide{b.significand_} << 63;
    small = full >> distance;
    sticky = (small << distance) != full;
  } else {
    sticky = true;
  }
  if (a.negative_ == b.negative_) {
    return SoftExtended::Round(a.negative_, lowExponent, large + small, sticky);
  }
  // A sticky remainder of the subtrahend makes the difference a little smaller than
  // large - small: one unit less, with the sticky bit for the part above it. Bits are only
  // lost when the distance is over 63, so at most one bit cancels and plenty remain.
  const Wide difference = large - small - (sticky ? 1 : 0);
  if (difference == 0 && !sticky) return SoftExtended();  // x - x is +0
  return SoftExtended::Round(a.negative_, lowExponent, difference, sticky);
}

SoftExtended operator*(SoftExtended a, SoftExtended b) {
  const bool negative = a.negative_ != b.negative_;
  if (a.IsZero() || b.IsZero()) {
    SoftExtended zero;
    zero.negative_ = negative;
    return zero;
  }
  const Wide product = Wide{a.significand_} * b.significand_;
  return SoftExtended::Round(negative, a.exponent_ - 63 + b.exponent_ - 63, product, false);
}

SoftExtended operator/(SoftExtended a, SoftExtended b) {
  const bool negative = a.negative_ != b.negative_;
  if (a.IsZero()) {
    SoftExtended zero;
    zero.negative_ = negative;
    return zero;
  }
  // (a << 64) / b has 64 or 65 bits; with 64, one more bit makes room for the guard bit.
  const Wide numerator = Wide{a.significand_} << 64;
  Wide quotient = numerator / b.significand_;
  Wide remainder = numerator % b.significand_;
  int lowExponent = a.exponent_ - b.exponent_ - 64;
  if ((quotient >> 64) == 0) {
    remainder <<= 1;
    quotient <<= 1;
    if (remainder >= b.significand_) {
      remainder -= b.significand_;
      quotient |= 1;
    }
    --lowExponent;
  }
  return SoftExtended::Round(negative, lowExponent, quotient, remainder != 0);
}

std::partial_ordering operator<=>(SoftExtended a, SoftExtended b) {
  if (a.IsZero() && b.IsZero()) return std::partial_ordering::equivalent;
  const int signA = a.IsZero() ? 0 : a.negative_ ? -1 : 1;
  const int signB = b.IsZero() ? 0 : b.negative_ ? -1 : 1;
  if (signA != signB) return signA <=> signB;
  // Same sign, both nonzero: compare magnitudes, reversed for negatives.
  auto magnitude =
      a.exponent_ != b.exponent_ ? a.exponent_ <=> b.exponent_ : a.significand_ <=> b.significand_;
  if (signA < 0) magnitude = 0 <=> magnitude;
  return magnitude;
}

double SoftExtended::ToDouble() const {
  const double sign = negative_ ? -1.0 : 1.0;
  if (IsZero()) return sign * 0.0;
  if (exponent_ > 1023) return sign * INFINITY;
  // Bits kept: 53 for a normal double, fewer down to the smallest subnormal, 2^-1074.
  const int kept = exponent_ >= -1022 ? 53 : exponent_ + 1075;
  if (kept < 0) return sign * 0.0;
  if (kept == 0) {  // below 2^-1074: the top bit is the guard; a tie goes to 0, which is even
    const bool rest = (significand_ << 1) != 0;
    return sign * (rest ? std::ldexp(1.0, -1074) : 0.0);
  }
  const int dropped = 64 - kept;  // 11 to 63
  std::uint64_t m = significand_ >> dropped;
  const bool guard = significand_ >> (dropped - 1) & 1;
  const bool rest = (significand_ & ((std::uint64_t{1} << (dropped - 1)) - 1)) != 0;
  if (guard && (rest || (m & 1))) ++m;
  if (kept == 53) {
    // A normal double, put together from its fields: m is 2^52 to 2^53, the top one
    // carried into the exponent (beyond 2^1023 the exponent field is all ones: infinity).
    int exponent = exponent_;
    if (m >> 53) {
      m >>= 1;
      ++exponent;
    }
    if (exponent > 1023) return sign * INFINITY;
    const std::uint64_t bits = std::uint64_t{negative_} << 63 |
                               static_cast<std::uint64_t>(exponent + 1023) << 52 |
                               (m & ((std::uint64_t{1} << 52) - 1));
    return std::bit_cast<double>(bits);
  }
  // m x 2^(exponent_ - 63 + dropped) is a subnormal double, or the smallest normal one.
  return sign * std::ldexp(static_cast<double>(m), exponent_ - 63 + dropped);
}

std::int64_t SoftExtended::TruncToInt64() const {
  if (IsZero() || exponent_ < 0) return 0;
  if (exponent_ >= 63) {  // only -2^63 fits
    return std::numeric_limits<std::int64_t>::min();
  }
  const auto magnitude = static_cast<std::int64_t>(significand_ >> (63 - exponent_));
  return negative_ ? -magnitude : magnitude;
}
