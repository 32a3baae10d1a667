// The software extended type against the hardware one (long double on x86-64): the same
// result, bit for bit, for every operation on random and adversarial operands.
#include "runtime/extended.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <random>
#include <type_traits>
#include <vector>

#include "tests/support.h"

namespace {

struct Parts {
  bool negative;
  int exponent;  // of the top significand bit
  std::uint64_t significand;
  bool operator==(const Parts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Parts& p) {
  return out << (p.negative ? "-" : "+") << std::hex << "0x" << p.significand << std::dec << " x 2^"
             << p.exponent - 63;
}

Parts Of(SoftExtended x) { return {x.Negative(), x.IsZero() ? 0 : x.Exponent(), x.Significand()}; }

// The build picks the software type by itself wherever long double is another format.
TEST(SoftExtended, IsChosenWhereLongDoubleIsNotTheExtendedFormat) {
#if LDBL_MANT_DIG != 64 || defined(COLOURFIELD_SOFT_EXTENDED)
  EXPECT_TRUE((std::is_same_v<Extended, SoftExtended>));
#else
  EXPECT_TRUE((std::is_same_v<Extended, HardExtended>));
#endif
}

TEST(SoftExtended, BandFactorIsTheNearestExtendedToFourHundredths) {
  const SoftExtended f = SoftExtended::FromParts(false, -68, 0xA3D70A3D70A3D70A);
  EXPECT_EQ(f.ToDouble(), 0.04);
  // 0.04 x 2^68 = 11805916207174113034.24: the significand is rounded down, a hair below
  // 0.04, yet 100 percent still reaches band 4.
  EXPECT_LT(f, SoftExtended(0.04));
  EXPECT_EQ(f * 100, SoftExtended(4));
#if defined(COLOURFIELD_HAS_HARD_EXTENDED)
  EXPECT_EQ(HardExtended::FromParts(false, -68, 0xA3D70A3D70A3D70A).Native(), 0.04L);
#endif
}

TEST(SoftExtended, RoundsTiesToEven) {
  const SoftExtended one(1.0);
  const SoftExtended halfUlp = SoftExtended::FromParts(false, -64, 1);  // ulp of 1 is 2^-63
  EXPECT_EQ(one + halfUlp, one);                                        // tie: stays even
  const SoftExtended odd = one + SoftExtended::FromParts(false, -63, 1);
  EXPECT_EQ(Of(odd + halfUlp).significand, Of(odd).significand + 1);  // tie: up to even
  EXPECT_EQ(Of(SoftExtended(-1.0) - halfUlp), Of(SoftExtended(-1.0)));
}

TEST(SoftExtended, RoundsToDoubleIncludingSubnormalsAndOverflow) {
  const struct {
    SoftExtended value;
    double expected;
  } cases[] = {
      {SoftExtended(0.1), 0.1},
      {SoftExtended(DBL_TRUE_MIN), DBL_TRUE_MIN},
      {SoftExtended::FromParts(false, -1075, 1), 0.0},           // a tie: to even 0
      {SoftExtended::FromParts(false, -1076, 3), DBL_TRUE_MIN},  // above the tie
      {SoftExtended::FromParts(true, -1080, 1), -0.0},
      {SoftExtended(DBL_MAX) + SoftExtended(DBL_MAX) * 0.5, INFINITY},
      {SoftExtended(DBL_MAX) + SoftExtended::FromParts(false, 969, 1), DBL_MAX},   // below the tie
      {SoftExtended(DBL_MAX) + SoftExtended::FromParts(false, 970, 1), INFINITY},  // the tie
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bits(c.value.ToDouble()), Bits(c.expected)) << c.expected;
  }
}

#if defined(COLOURFIELD_HAS_HARD_EXTENDED)

Parts Of(long double x) {
  if (x == 0) return {std::signbit(x), 0, 0};
  int exponent;
  const long double m = std::frexp(std::fabs(x), &exponent);  // [0.5, 1) x 2^exponent
  return {std::signbit(x), exponent - 1, static_cast<std::uint64_t>(std::ldexp(m, 64))};
}

// Operands of the kinds the colour arithmetic meets, and the ones rounding finds hardest.
class Operands {
 public:
  double Next() {
    double d;
    do d = Any();
    while (!std::isfinite(d));
    return d;
  }

 private:
  double Any() {
    switch (kind_(random_)) {
      case 0: {  // any finite double, subnormals included
        double d;
        do d = std::bit_cast<double>(random_());
        while (!std::isfinite(d));
        return d;
      }
      case 1: return std::ldexp(unit_(random_), exponent_(random_));
      case 2: return static_cast<double>(static_cast<int>(random_() % 2001) - 1000);  // integers
      case 3: return std::ldexp(1.0, exponent_(random_));  // powers of two
      case 4: {  // a neighbour of the last one: differences cancel
        last_ = std::nextafter(last_, (random_() & 1) ? INFINITY : -INFINITY);
        return last_;
      }
      case 5: {
        const double extremes[] = {DBL_MAX, -DBL_MAX, DBL_TRUE_MIN, DBL_MIN, 0.0,
                                   -0.0,    255,      100,          0.25};
        return extremes[random_() % std::size(extremes)];
      }
      default: return last_ = std::ldexp(unit_(random_), static_cast<int>(random_() % 2100) - 1074);
    }
  }

  std::mt19937_64 random_{20261215};
  std::uniform_int_distribution<int> kind_{0, 6}, exponent_{-80, 80};
  std::uniform_real_distribution<double> unit_{-1, 1};
  double last_ = 1;
};

// The parts of every operation agree, and so do the doubles they round to.
template <typename Soft, typename Hard>
void ExpectSame(const Soft& soft, const Hard& hard, const char* what, double a, double b) {
  ASSERT_EQ(Of(soft), Of(hard)) << what << " of " << a << " and " << b;
  ASSERT_EQ(Bits(soft.ToDouble()), Bits(static_cast<double>(hard)))
      << what << " of " << a << " and " << b;
}

TEST(SoftExtendedAgainstHardware, MillionsOfOperations) {
  Operands operands;
  constexpr int kRounds = 1'000'000;
  long long compared = 0;
  for (int i = 0; i < kRounds; ++i) {
    const double a = operands.Next(), b = operands.Next(), c = operands.Next();
    const SoftExtended sa(a), sb(b), sc(c);
    const long double ha = a, hb = b, hc = c;
    ExpectSame(sa + sb, ha + hb, "sum", a, b);
    ExpectSame(sa - sb, ha - hb, "difference", a, b);
    ExpectSame(sa * sb, ha * hb, "product", a, b);
    if (b != 0) ExpectSame(sa / sb, ha / hb, "quotient", a, b);
    // Chains as the colour arithmetic makes them: (a - c) / (b - c) x 100, a + b x c.
    if (b != c) {
      ExpectSame((sa - sc) / (sb - sc) * 100, (ha - hc) / (hb - hc) * 100, "percent", a, b);
    }
    ExpectSame(sa + sb * sc, ha + hb * hc, "multiply-add", a, b);
    ASSERT_EQ(sa < sb, ha < hb) << a << " < " << b;
    ASSERT_EQ(sa == sb, ha == hb) << a << " == " << b;
    const SoftExtended product = sa * sc;
    const long double hardProduct = ha * hc;
    if (std::fabs(hardProduct) < 0x1p63L) {
      ASSERT_EQ(product.TruncToInt64(), static_cast<std::int64_t>(hardProduct)) << a << " " << c;
    }
    if (testing::Test::HasFatalFailure()) return;
    compared += 9;
  }
  RecordProperty("operations_compared", std::to_string(compared));
  std::printf("compared %lld operations\n", compared);
}

#endif

}  // namespace
