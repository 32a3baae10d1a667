#include "colour/colour_scale.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <utility>
#include <vector>

#include "tests/support.h"

namespace {

using ::operator<<;  // table rows print by name

constexpr double kUlpOfOne = 0x1p-52;

struct ColourCase {
  const char* name;
  double min, max, value;
  TColor expected;
};

class ValueToColorGives : public testing::TestWithParam<ColourCase> {};

TEST_P(ValueToColorGives, TheExactColourWord) {
  const ColourCase& c = GetParam();
  EXPECT_EQ(ValueToColor(c.min, c.max, c.value), c.expected)
      << std::hex << "got 0x" << ValueToColor(c.min, c.max, c.value) << " want 0x" << c.expected;
}

// On 0..1024 every intermediate is exact: the stops and the truncating ramps show plainly.
INSTANTIATE_TEST_SUITE_P(
    ExactRange, ValueToColorGives,
    testing::Values(ColourCase{"Blue", 0, 1024, 0, 0x00FF0000},
                    ColourCase{"HalfwayBlueToCyan", 0, 1024, 128, 0x00FF7F00},
                    ColourCase{"Cyan", 0, 1024, 256, 0x00FFFF00},
                    ColourCase{"FallingBlueTruncatesDown", 0, 1024, 384, 0x007FFF00},
                    ColourCase{"Green", 0, 1024, 512, 0x0000FF00},
                    ColourCase{"HalfwayGreenToYellow", 0, 1024, 640, 0x0000FF7F},
                    ColourCase{"Yellow", 0, 1024, 768, 0x0000FFFF},
                    ColourCase{"FallingGreenTruncatesDown", 0, 1024, 896, 0x00007FFF},
                    ColourCase{"Max", 0, 1024, 1024, 0x000000FF},
                    ColourCase{"BeyondMax", 0, 1024, 5000, 0x000000FF},
                    ColourCase{"FarBeyondMax", 0, 1024, 1e12, 0x000000FF}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    Ranges, ValueToColorGives,
    testing::Values(ColourCase{"StartValues", 0, 100, 50, 0x0000FF00},
                    ColourCase{"ReversedAtMin", 100, 0, 100, 0x00FF0000},
                    ColourCase{"ReversedMiddle", 100, 0, 50, 0x0000FF00},
                    ColourCase{"ReversedAtMax", 100, 0, 0, 0x000000FF},
                    ColourCase{"ReversedBeyondMax", 100, 0, -1, 0x000000FF},
                    // Below Min has no band: it takes Min's colour, whatever the distance.
                    ColourCase{"BelowMin", 0, 100, -10, 0x00FF0000},
                    ColourCase{"JustWithinAQuarterBelowMin", 0, 100, -24, 0x00FF0000},
                    ColourCase{"FarBelowMin", 0, 100, -1e300, 0x00FF0000},
                    ColourCase{"ReversedBeyondMin", 100, 0, 150, 0x00FF0000},
                    // Ranges a double or two wide: limits round onto each other.
                    ColourCase{"OneUlpWideAtMax", 1, 1 + kUlpOfOne, 1 + kUlpOfOne, 0x000000FF},
                    ColourCase{"TwoUlpsWideMiddle", 1, 1 + 2 * kUlpOfOne, 1 + kUlpOfOne,
                               0x0000FF00},
                    // Step rounds up from 0.75 to one subnormal: limits overshoot Max.
                    ColourCase{"SubnormalRange", 0, 0x3p-1074, 0x1p-1074, 0x00FFFF00}),
    CaseName());

// Worked out by exact rational arithmetic (tests/exact_model.py); plain
// double arithmetic gives the colour in the comment (or overflows) for each of these.
INSTANTIATE_TEST_SUITE_P(
    ExtendedPrecision, ValueToColorGives,
    testing::Values(
        // 255 + 2^-50 fits 64 bits but not 53: the falling blue ramp starts below 255.
        ColourCase{"FallingBlueJustPastCyan", -255, 765, 0x1p-50, 0x00FEFF00},  // 0x00FFFF00
        ColourCase{"FallingBlueTinyValue", -1, 3, 0x1p-60, 0x00FEFF00},         // 0x00FFFF00
        ColourCase{"FallingGreenJustPastYellow", -3, 1, 1e-17, 0x0000FEFF},     // 0x0000FFFF
        // Max - Min exceeds the double range but not the extended one.
        ColourCase{"WholeDoubleRangeMiddle", -DBL_MAX, DBL_MAX, 0, 0x0000FF00},  // overflow
        ColourCase{"WholeDoubleRangeQuarter", -DBL_MAX, DBL_MAX, DBL_MAX / 2, 0x0000FFFF},
        ColourCase{"WholeDoubleRangeFalling", -DBL_MAX, DBL_MAX, DBL_MAX * 0.75, 0x00007FFF},
        ColourCase{"WholeDoubleRangeTop", -DBL_MAX, DBL_MAX, DBL_MAX, 0x000000FF},
        ColourCase{"WholeDoubleRangeBottom", -DBL_MAX, DBL_MAX, -DBL_MAX, 0x00FF0000},
        ColourCase{"WholeDoubleRangeReversed", DBL_MAX, -DBL_MAX, 0, 0x0000FF00}),
    CaseName());

struct ErrorCase {
  const char* name;
  double min, max, value;
  Error error;
};

class ValueToColorFails : public testing::TestWithParam<ErrorCase> {};

// The errors are of their own kinds, so that callers can tell them apart.
TEST_P(ValueToColorFails, WithTheFloatingPointError) {
  const ErrorCase& c = GetParam();
  EXPECT_THROW_ERROR(ValueToColor(c.min, c.max, c.value), c.error);
}

const Error kZeroDivide = {KindOf<EZeroDivide>(), "Floating point division by zero"};
const Error kInvalid = {KindOf<EInvalidOp>(), "Invalid floating point operation"};
const Error kOverflow = {KindOf<EOverflow>(), "Floating point overflow"};

INSTANTIATE_TEST_SUITE_P(
    Errors, ValueToColorFails,
    testing::Values(ErrorCase{"EmptyRange", 5, 5, 7, kZeroDivide},
                    ErrorCase{"EmptyRangeBelow", 5, 5, -7, kZeroDivide},
                    ErrorCase{"EmptyRangeAtIt", 5, 5, 5, kInvalid},
                    ErrorCase{"EmptyRangeAtZero", 0, 0, 0, kInvalid},
                    // Band 0 collapses when its two limits round to the same double.
                    ErrorCase{"OneUlpWideAtMin", 1, 1 + kUlpOfOne, 1, kInvalid},
                    ErrorCase{"ThreeUlpsWideCollapsedBand", 1, 1 + 3 * kUlpOfOne, 1 + 2 * kUlpOfOne,
                              kInvalid},
                    ErrorCase{"PercentOverflows", 0, 1e-300, 1e300, kOverflow},
                    ErrorCase{"LargestValueOnUnitRange", 0, 1, DBL_MAX, kOverflow}),
    CaseName());

// Neighbouring bands meet in the same colour, so the side a limit falls on never shows.
TEST(ColourScale, BandsMeetInTheSameColour) {
  for (double limit : {0.0, 25.0, 50.0, 75.0}) {
    const double below = std::nextafter(limit, -1.0);
    const double above = std::nextafter(limit, 101.0);
    const TColor at = ValueToColor(0, 100, limit);
    for (double v : {below, above}) {
      const TColor c = ValueToColor(0, 100, v);
      for (int shift : {0, 8, 16}) {
        const int diff = int((c >> shift) & 0xFF) - int((at >> shift) & 0xFF);
        EXPECT_LE(std::abs(diff), 1) << "at " << limit << " against " << v;
      }
    }
  }
}

// The fast scale takes a shortcut only where its double estimate settles the colour. Probe it
// where that is hardest: at and a few doubles around every band limit and every channel step,
// on ranges of every kind, against the exact path (errors included).
TEST(FastColourScale, GivesTheExactColoursAtLimitsAndSteps) {
  const std::pair<double, double> ranges[] = {
      {0, 1024},           {0, 100},         {100, 0},
      {440, 470},          {-255, 765},      {-3, 1},
      {1e-300, 3e-300},    {-1e300, 1e300},  {1, 1 + 7 * kUlpOfOne},
      {-DBL_MAX, DBL_MAX}, {1e15, 1e15 + 3}, {0.1, 0.3}};
  auto outcome = [](auto colour) -> std::string {
    try {
      return std::to_string(colour());
    } catch (const Exception& e) {
      return e.what();
    }
  };
  for (const auto& [min, max] : ranges) {
    const ColourScale exact(min, max);
    const FastColourScale fast(min, max);
    std::vector<double> probes;
    for (int band = 0; band < 4; ++band) {
      const double low = exact.Limit(band), high = exact.Limit(band + 1);
      for (int step = 0; step <= 255; ++step) probes.push_back(low + (high - low) * step / 255);
    }
    probes.push_back(exact.Limit(4));
    const std::size_t points = probes.size();
    for (std::size_t i = 0; i < points; ++i) {
      double below = probes[i], above = probes[i];
      for (int ulps = 0; ulps < 3; ++ulps) {
        below = std::nextafter(below, -INFINITY);
        above = std::nextafter(above, INFINITY);
        probes.push_back(below);
        probes.push_back(above);
      }
    }
    for (double v : probes) {
      ASSERT_EQ(outcome([&] { return fast.Colour(v); }), outcome([&] { return exact.Colour(v); }))
          << "range " << min << ".." << max << " value " << v;
    }
  }
}

}  // namespace
