// The software extended type against long double on any three finite doubles: every
// operation and the chains the colour arithmetic makes, bit for bit.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fuzz/finite_doubles.h"
#include "runtime/extended.h"

#if defined(COLOURFIELD_HAS_HARD_EXTENDED)

namespace {

// Aborts unless soft holds the same sign, exponent and 64-bit significand as hard, and both round
// to the same double.
void Same(SoftExtended soft, long double hard) {
  // Zero has no leading bit for frexp to normalise, so only its sign is compared; +0 and -0 differ
  // here.
  if (hard == 0) {
    if (!soft.IsZero() || soft.Negative() != std::signbit(hard)) std::abort();
    return;
  }
  int exponent;
  // m lies in [0.5, 1), hence exponent - 1 below: 1.0 gives m = 0.5 and exponent 1, so Exponent()
  // must be 0 and Significand() 2^63.
  const long double m = std::frexp(std::fabs(hard), &exponent);
  if (soft.Negative() != std::signbit(hard) || soft.Exponent() != exponent - 1 ||
      soft.Significand() != static_cast<std::uint64_t>(std::ldexp(m, 64))) {
    std::abort();
  }
  const double a = soft.ToDouble(), b = static_cast<double>(hard);
  if (std::memcmp(&a, &b, sizeof a) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  double v[3];
  if (!ThreeFiniteDoubles(data, size, v)) return 0;
  const SoftExtended a(v[0]), b(v[1]), c(v[2]);
  const long double ha = v[0], hb = v[1], hc = v[2];
  Same(a + b, ha + hb);
  Same(a - b, ha - hb);
  Same(a * b, ha * hb);
  if (v[1] != 0) Same(a / b, ha / hb);
  // Distinct doubles keep a nonzero difference in extended precision, so this guard rules out a
  // zero divisor.
  if (v[1] != v[2]) Same((a - c) / (b - c) * 100, (ha - hc) / (hb - hc) * 100);
  Same(a * b + c, ha * hb + hc);
  if ((a < b) != (ha < hb) || (a == b) != (ha == hb)) std::abort();
  return 0;
}

#else
// Without a hardware type to compare with, each input passes unchecked.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, std::size_t) { return 0; }
#endif
