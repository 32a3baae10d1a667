// Three finite doubles from any bit patterns: a colour on the scale with its top byte zero,
// or exactly one of the three floating-point errors. Values at or beyond Max are red, values
// beyond Min away from Max blue; the fast scale agrees with the exact one; the value as heard
// is as close as its digits promise.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "colour/colour_scale.h"
#include "colour/words.h"
#include "fuzz/finite_doubles.h"

namespace {

std::string Outcome(auto colour) {
  try {
    return std::to_string(colour());
  } catch (const Exception& e) {
    const std::string message = e.what();
    if (message != "Floating point division by zero" &&
        message != "Invalid floating point operation" && message != "Floating point overflow") {
      std::abort();
    }
    return message;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  double v[3];
  if (!ThreeFiniteDoubles(data, size, v)) return 0;
  const double min = v[0], max = v[1], value = v[2];
  const std::string exact = Outcome([&] { return ValueToColor(min, max, value); });
  if (exact.front() >= '0' && exact.front() <= '9') {
    const TColor c = static_cast<TColor>(std::stoul(exact));
    if ((c >> 24) != 0 || ScalePlace(c).empty()) std::abort();
    const bool beyondMax = min < max ? value >= max : value <= max;
    const bool beyondMin = min < max ? value < min : value > min;
    if (beyondMax && c != kRed) std::abort();
    if (beyondMin && c != kBlue) std::abort();
  }
  // The fast scale may fail to be made only where the exact one fails too.
  std::string fast;
  try {
    const FastColourScale scale(min, max);
    fast = Outcome([&] { return scale.Colour(value); });
  } catch (const EOverflow&) {
    fast = "Floating point overflow";
  }
  if (fast != exact) std::abort();
  // A value as it is heard is within half its last digit of it: at least four significant
  // digits, and finer than the resolution asked for (here Min's size).
  const double resolution = std::fabs(min);
  const double heard = std::strtod(HeardNumber(value, resolution).c_str(), nullptr);
  double bound = std::fabs(value) * 5e-4;
  if (resolution > 0 && resolution / 2 < bound) bound = resolution / 2;
  if (!(std::fabs(heard - value) <= bound * (1 + 1e-12) + std::fabs(value) * 2.3e-16)) std::abort();
  return 0;
}
