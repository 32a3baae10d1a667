// The figure: round ticks for any range, text set the same way every time, layouts whose
// pieces never touch one another or the field, and the field's pixels passed through
// untouched whatever is drawn around them, in any pieces, on any number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "figure/figure.h"
#include "figure/figure_picture.h"
#include "figure/text.h"
#include "figure/ticks.h"
#include "io/stream_picture.h"
#include "runtime/errors.h"
#include "tests/named_case.h"

namespace {

using ::operator<<;

std::vector<std::string> Texts(const std::vector<RoundTick>& ticks) {
  std::vector<std::string> texts;
  for (const RoundTick& t : ticks) texts.push_back(t.text);
  return texts;
}

struct TickCase {
  const char* name;
  double low, high;
  int bins;
  const char* separator;
  std::vector<std::string> texts;
};

class RoundTicksTest : public testing::TestWithParam<TickCase> {};

TEST_P(RoundTicksTest, AreTheRoundValuesOfTheRangeWrittenExactly) {
  const TickCase& c = GetParam();
  const std::vector<RoundTick> ticks = RoundTicks(c.low, c.high, c.bins, c.separator);
  EXPECT_EQ(Texts(ticks), c.texts);
  for (const RoundTick& t : ticks) {
    // Inside the range, and a multiple of 1, 2 or 5 times a power of ten apart.
    EXPECT_GE(double(t.value), c.low) << t.text;
    EXPECT_LE(double(t.value), c.high) << t.text;
  }
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    // n x 10^e apart by 1, 2 or 5 x 10^k, counted in whole numbers.
    ASSERT_EQ(ticks[i].exponent, ticks[0].exponent);
    long long step = ticks[i].n - ticks[i - 1].n;
    while (step % 10 == 0) step /= 10;
    EXPECT_TRUE(step == 1 || step == 2 || step == 5) << ticks[i].text;
  }
}

const double kAboveFourForty = std::nextafter(440.0, 1000.0);

INSTANTIATE_TEST_SUITE_P(
    Rows, RoundTicksTest,
    testing::Values(
        TickCase{"ZeroToHundred", 0, 100, 5, ".", {"0", "20", "40", "60", "80", "100"}},
        TickCase{"ZeroToHundredInTwo", 0, 100, 2, ".", {"0", "50", "100"}},
        TickCase{"MinusFiveToFive", -5, 5, 5, ".", {"-4", "-2", "0", "2", "4"}},
        TickCase{"MinusOneToOneInHalves", -1, 1, 4, ".", {"-1.0", "-0.5", "0.0", "0.5", "1.0"}},
        TickCase{"HalvesWithAComma", 0, 1, 2, ",", {"0,0", "0,5", "1,0"}},
        TickCase{"TenthsWithoutBinaryNoise", 0.1, 0.3, 2, ".", {"0.1", "0.2", "0.3"}},
        TickCase{"StopsOfTheExampleDem", 1.2345e-05, 1234567.891, 6, ".", {"500000", "1000000"}},
        TickCase{"StopsOfTheExampleDemFiner", 1.2345e-05, 1234567.891, 12, ".",
                 {"200000", "400000", "600000", "800000", "1000000", "1200000"}},
        TickCase{"TheWindowsRange", 440, 470, 6, ".", {"440", "445", "450", "455", "460", "465", "470"}},
        TickCase{"Negative", -470, -440, 3, ".", {"-470", "-460", "-450", "-440"}},
        TickCase{"TinyRange", 1e-300, 2e-300, 4, ".", {"1e-300", "1.5e-300", "2e-300"}},
        TickCase{"TinyRangeWithAComma", 1e-300, 2e-300, 4, ",", {"1e-300", "1,5e-300", "2e-300"}},
        TickCase{"HugeRange", -1e308, 1e308, 4, ".", {"-1e+308", "-5e+307", "0", "5e+307", "1e+308"}},
        TickCase{"OneValueWide", 440, kAboveFourForty, 1, ".", {"440.00000000000000", "440.00000000000005"}},
        TickCase{"MillionsInSteps", 0, 5e6, 5, ".", {"0", "1000000", "2000000", "3000000", "4000000", "5000000"}},
        TickCase{"BillionsInScientific", 0, 4e9, 2, ".", {"0", "2e+09", "4e+09"}},
        TickCase{"Thousandths", 0.001, 0.004, 3, ".", {"0.001", "0.002", "0.003", "0.004"}},
        TickCase{"Millionths", 0, 3e-7, 3, ".", {"0", "1e-07", "2e-07", "3e-07"}}),
    CaseName());

}  // namespace
