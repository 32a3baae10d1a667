#pragma once
// Extended: numbers with a 64-bit significand and a 15-bit exponent, every operation rounded
// to nearest, ties to even, at 64 bits: the arithmetic the colours are defined by. Two
// implementations with one interface:
//   HardExtended  a thin wrapper over long double, where long double is exactly this format
//                 (x86-64 with g++ or clang);
//   SoftExtended  our own, on 64-bit integers, for every other machine.
// `Extended` is the one the build chose: the hardware one where it exists, unless
// COLOURFIELD_SOFT_EXTENDED asks for the software one.
//
// The computation only ever feeds finite doubles in and divides by non-zero divisors, and
// its results stay far inside the 15-bit exponent range (magnitudes between about 2^-2200
// and 2^2200), so SoftExtended has no subnormals, infinities or NaNs; it checks the range
// and throws std::logic_error should that ever not hold.
#include <bit>
#include <cfloat>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#if LDBL_MANT_DIG == 64
#define COLOURFIELD_HAS_HARD_EXTENDED 1

class HardExtended {
 public:
  constexpr HardExtended() = default;
  constexpr HardExtended(double value) : v_(value) {}
  constexpr HardExtended(int value) : v_(value) {}
  // significand x 2^exponent, exact.
  static constexpr HardExtended FromParts(bool negative, int exponent, std::uint64_t significand) {
    long double v = significand;
    for (; exponent > 0; --exponent) v *= 2;
    for (; exponent < 0; ++exponent) v /= 2;
    return Raw(negative ? -v : v);
  }

  friend HardExtended operator+(HardExtended a, HardExtended b) { return Raw(a.v_ + b.v_); }
  friend HardExtended operator-(HardExtended a, HardExtended b) { return Raw(a.v_ - b.v_); }
  friend HardExtended operator*(HardExtended a, HardExtended b) { return Raw(a.v_ * b.v_); }
  // b must not be zero.
  friend HardExtended operator/(HardExtended a, HardExtended b) { return Raw(a.v_ / b.v_); }
  friend bool operator==(HardExtended a, HardExtended b) { return a.v_ == b.v_; }
  friend std::partial_ordering operator<=>(HardExtended a, HardExtended b) { return a.v_ <=> b.v_; }

  bool IsZero() const { return v_ == 0; }
  // The nearest double; an infinity beyond the double range.
  double ToDouble() const { return static_cast<double>(v_); }
  // Toward zero; |value| must be below 2^63.
  std::int64_t TruncToInt64() const { return static_cast<std::int64_t>(v_); }
  constexpr long double Native() const { return v_; }

 private:
  static constexpr HardExtended Raw(long double v) {
    HardExtended e;
    e.v_ = v;
    return e;
  }
  long double v_ = 0;
};
#endif

class SoftExtended {
 public:
  constexpr SoftExtended() = default;
  // Exact; value must be finite. Inline: every operation with a double begins with it.
  SoftExtended(double value) {
    if (value == 0) {
      negative_ = std::signbit(value);
      return;
    }
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int field = static_cast<int>(bits >> 52 & 0x7FF);
    std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
    int lowExponent = -1074;  // subnormal
    if (field != 0) {
      significand |= std::uint64_t{1} << 52;
      lowExponent = field - 1075;
    }
    const int shift = std::countl_zero(significand);
    negative_ = bits >> 63;
    significand_ = significand << shift;
    exponent_ = lowExponent + 63 - shift;
  }
  SoftExtended(int value) : SoftExtended(static_cast<double>(value)) {}
  // significand x 2^exponent, rounded if significand needs more than 64 bits (it cannot).
  static SoftExtended FromParts(bool negative, int exponent, std::uint64_t significand);

  friend SoftExtended operator+(SoftExtended a, SoftExtended b);
  friend SoftExtended operator-(SoftExtended a, SoftExtended b) {
    b.negative_ = !b.negative_;
    return a + b;
  }
  friend SoftExtended operator*(SoftExtended a, SoftExtended b);
  // b must not be zero.
  friend SoftExtended operator/(SoftExtended a, SoftExtended b);
  friend bool operator==(SoftExtended a, SoftExtended b) {
    return (a <=> b) == std::partial_ordering::equivalent;
  }
  friend std::partial_ordering operator<=>(SoftExtended a, SoftExtended b);

  bool IsZero() const { return significand_ == 0; }
  double ToDouble() const;
  std::int64_t TruncToInt64() const;

  // The parts, for tests: value = significand x 2^(exponent - 63); significand has its top
  // bit set unless the value is zero.
  bool Negative() const { return negative_; }
  int Exponent() const { return exponent_; }
  std::uint64_t Significand() const { return significand_; }

 private:
  using Wide = unsigned __int128;
  // magnitude x 2^lowExponent, plus a sticky bit standing for a nonzero remainder below it,
  // rounded to 64 bits.
  static SoftExtended Round(bool negative, int lowExponent, Wide magnitude, bool sticky);

  bool negative_ = false;
  int exponent_ = 0;  // of the top significand bit
  std::uint64_t significand_ = 0;
};

#if defined(COLOURFIELD_HAS_HARD_EXTENDED) && !defined(COLOURFIELD_SOFT_EXTENDED)
using Extended = HardExtended;
#else
using Extended = SoftExtended;
#endif
