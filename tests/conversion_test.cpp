#include "runtime/conversion.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <string>

#include "runtime/errors.h"
#include "tests/support.h"

namespace {

using ::operator<<;  // table rows print by name

struct Accepted {
  const char* name;
  std::string text;
  const char* separator;
  double expected;
};

class ConversionAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(ConversionAccepts, GivesTheNearestDouble) {
  const Accepted& c = GetParam();
  const double got = StrToFloat(c.text, c.separator);
  // Bitwise, so that -0.0 and 0.0 are told apart.
  EXPECT_EQ(Bits(got), Bits(c.expected)) << c.text << " gave " << got;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConversionAccepts,
    testing::Values(
        Accepted{"Integer", "442", ".", 442.0}, Accepted{"Negative", "-5", ".", -5.0},
        Accepted{"PlusSign", "+7", ".", 7.0}, Accepted{"NegativeZero", "-0", ".", -0.0},
        Accepted{"Point", "1.5", ".", 1.5}, Accepted{"Comma", "1,5", ",", 1.5},
        Accepted{"MultiByteSeparator",
                 "1\xD9\xAB"
                 "5",
                 "\xD9\xAB", 1.5},
        Accepted{"LeadingSeparator", ".25", ".", 0.25},
        Accepted{"TrailingSeparator", "3.", ".", 3.0}, Accepted{"Exponent", "2.5e3", ".", 2500.0},
        Accepted{"UpperExponent", "1E-2", ".", 0.01},
        Accepted{"SignedExponent", "1e+2", ".", 100.0}, Accepted{"Blanks", "  \t42 \t", ".", 42.0},
        // 0.1 is not a double; the text must round to the nearest one, not be summed up.
        Accepted{"CorrectlyRounded", "0.1", ".", 0.1},
        Accepted{"HalfwayRoundsToEven", "9007199254740993", ".", 9007199254740992.0},
        Accepted{"LargestDouble", "1.7976931348623157e308", ".", DBL_MAX},
        Accepted{"LargestDoubleInFull",
                 "179769313486231570814527423731704356798070567525844996598917476803157260780028"
                 "538760589558632766878171540458953514382464234321326889464182768467546703537516"
                 "986049910576551282076245490090389328944075868508455133942304583236903222948165"
                 "808559332123348274797826204144723168738177180919299881250404026184124858368",
                 ".", DBL_MAX},
        Accepted{"SmallestSubnormal", "4.9406564584124654e-324", ".", 0x1p-1074},
        Accepted{"UnderflowRoundsUpToSubnormal", "3e-324", ".", 0x1p-1074},
        Accepted{"UnderflowToZero", "1e-400", ".", 0.0},
        Accepted{"NegativeUnderflowToZero", "-2e-324", ".", -0.0},
        Accepted{"ManyDigitsUnderflow", "0.00000000000000000001e-320", ".", 0.0},
        Accepted{"HugeExponentOfZero", "0e99999999999999999999", ".", 0.0}),
    CaseName());

struct Rejected {
  const char* name;
  std::string text;
  const char* separator;
};

class ConversionRejects : public testing::TestWithParam<Rejected> {};

TEST_P(ConversionRejects, WithTheTextQuoted) {
  const Rejected& c = GetParam();
  EXPECT_THROW_MSG(StrToFloat(c.text, c.separator), EConvertError,
                   "'" + c.text + "' is not a valid floating point value");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConversionRejects,
    testing::Values(Rejected{"Empty", "", "."}, Rejected{"BlanksOnly", "   ", "."},
                    Rejected{"Letters", "abc", "."}, Rejected{"TrailingLetter", "12a", "."},
                    Rejected{"InnerBlank", "1 2", "."}, Rejected{"SignOnly", "-", "."},
                    Rejected{"SeparatorOnly", ".", "."}, Rejected{"TwoSeparators", "1.2.3", "."},
                    Rejected{"DoubleSign", "--1", "."}, Rejected{"BareExponent", "1e", "."},
                    Rejected{"ExponentSignOnly", "1e+", "."}, Rejected{"NoMantissa", "e5", "."},
                    Rejected{"CommaUnderPoint", "1,5", "."},
                    Rejected{"PointUnderComma", "1.5", ","}, Rejected{"Inf", "inf", "."},
                    Rejected{"Infinity", "-Infinity", "."}, Rejected{"Nan", "NaN", "."},
                    Rejected{"Hex", "0x10", "."}, Rejected{"HexFloat", "0x1p3", "."},
                    Rejected{"Overflow", "1e400", "."}, Rejected{"NegativeOverflow", "-1e309", "."},
                    Rejected{"JustAboveLargest", "1.7976931348623159e308", "."},
                    Rejected{"HugeExponent", "1e99999999999999999999", "."},
                    Rejected{"Nul", std::string("1\0", 2), "."},
                    Rejected{"NewlineBlank", "1\n", "."},
                    Rejected{"FullWidthDigit", "\xEF\xBC\x91", "."}),
    CaseName());

// The text of a number is the shortest that reads back as exactly that number.
TEST(FloatToStr, IsShortestAndReadsBackExactly) {
  const struct {
    double value;
    const char* point;
    const char* comma;
  } cases[] = {{442, "442", "442"},
               {447.5, "447.5", "447,5"},
               {0.1, "0.1", "0,1"},
               {-0.0, "-0", "-0"},
               {1.0 / 3, "0.3333333333333333", "0,3333333333333333"},
               {1e300, "1e+300", "1e+300"},
               {DBL_MAX, "1.7976931348623157e+308", "1,7976931348623157e+308"},
               {0x1p-1074, "5e-324", "5e-324"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToStr(c.value, "."), c.point);
    EXPECT_EQ(FloatToStr(c.value, ","), c.comma);
    EXPECT_EQ(Bits(StrToFloat(FloatToStr(c.value, ","), ",")), Bits(c.value)) << c.point;
  }
}

// The process locale decides the separator, as it does once the window has started.
TEST(ConversionLocale, FollowsTheProcessDecimalSeparator) {
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not generated on this machine";
  }
  EXPECT_EQ(LocaleDecimalSeparator(), ",");
  EXPECT_EQ(StrToFloat("1,5"), 1.5);
  EXPECT_THROW_MSG(StrToFloat("1.5"), EConvertError, "'1.5' is not a valid floating point value");
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(StrToFloat("1.5"), 1.5);
  EXPECT_THROW_MSG(StrToFloat("1,5"), EConvertError, "'1,5' is not a valid floating point value");
}

}  // namespace
