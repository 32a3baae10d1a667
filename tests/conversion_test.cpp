/*
 * Checks the conversion of decimal text to the nearest double and back. Tables of accepted and
 * rejected texts hold both the conversion and ModelNumber to the same expected outcome, which pins
 * the model down before it serves as the only judge of a large set of random texts. Those texts go
 * through TryStrToFloat and, for one-byte separators, through the one-pass QuickStrToFloat as
 * well. The separator is an argument everywhere but in the last test, which changes the process
 * locale to see it followed and then puts the old one back.
 */
#include "runtime/conversion.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "tests/number_model.h"
#include "tests/support.h"

namespace {

using ::operator<<;  // table rows print by name

// One text that must convert. The text is a std::string so that rows can build long inputs by
// concatenation; the separator is a string because it may take more than one byte.
struct Accepted {
  const char* name;
  std::string text;
  const char* separator;
  double expected;
};

class ConversionAccepts : public testing::TestWithParam<Accepted> {};

// The expected doubles are the compiler's reading of the literals: a third opinion, beside the
// conversion and the model the random texts below are checked against.
TEST_P(ConversionAccepts, GivesTheNearestDouble) {
  const Accepted& c = GetParam();
  const double got = StrToFloat(c.text, c.separator);
  // Bitwise, so that -0.0 and 0.0 are told apart.
  EXPECT_EQ(Bits(got), Bits(c.expected)) << c.text << " gave " << got;
  // The same row also tests the model, so a wrong model shows up here, on a named text, and not
  // only as a puzzling mismatch among the random ones.
  const std::optional<double> model = ModelNumber(c.text, c.separator);
  ASSERT_TRUE(model.has_value()) << "the model refuses " << c.text;
  EXPECT_EQ(Bits(*model), Bits(c.expected)) << "the model reads " << c.text << " as " << *model;
}

// Some rows sit on rounding edges. 9007199254740993 is 2^53 + 1, halfway between the doubles 2^53
// and 2^53 + 2, and goes to the even one, 2^53. The smallest subnormal is about 4.94e-324, so
// 3e-324 lies above half of it and rounds up, while -2e-324 lies below and becomes -0.0. Long rows
// balance their zeros against the exponent: in CommaLongText the 1 stands at 10^-121, and e125
// makes it 10^4. The literals with \xD9\xAB are split because a hex escape would otherwise swallow
// the digit 5 after it.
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
        Accepted{"HugeExponentOfZero", "0e99999999999999999999", ".", 0.0},
        // Where a quick reading and a full one could part: exact arithmetic's limits (19
        // digits, 2^53, 10^22), texts rewritten for from_chars (a '+', another separator,
        // longer than a stack buffer), and out-of-range results told apart by magnitude.
        Accepted{"PlusFraction", "+.5", ".", 0.5},
        Accepted{"NegativeFractionExponent", "-.5e-3", ".", -0.0005},
        Accepted{"SeparatorThenExponent", "1.e5", ".", 1e5},
        Accepted{"TwentyDigits", "12345678901234567890", ".", 12345678901234567890.0},
        Accepted{"TwoToThe53PlusOneScaled", "9007199254740993e-5", ".", 9007199254740993e-5},
        Accepted{"BeyondExactPowersOfTen", "123e-23", ".", 123e-23},
        Accepted{"TenToThe23", "1e23", ".", 1e23},
        Accepted{"LeadingZerosBeyond19Digits", "000000000000000000001.5", ".", 1.5},
        Accepted{"TrailingZerosBeyond19Digits", "1000000000000000000000e-21", ".", 1.0},
        Accepted{"PlusLongText", "+" + std::string(100, '1'), ".", 0x1.0417d76bd1f8bp+329},
        Accepted{"CommaLongText", "0," + std::string(120, '0') + "1e125", ",", 10000.0},
        Accepted{"MultiByteSeparatorRewritten",
                 "-12345678901234567890\xD9\xAB"
                 "5e-3",
                 "\xD9\xAB", -12345678901234567.8905},
        Accepted{"UnderflowAfterManyZeros", "-0." + std::string(400, '0') + "1", ".", -0.0},
        Accepted{"SubnormalAfterManyZeros", "0." + std::string(323, '0') + "5", ".", 0x1p-1074},
        Accepted{"ManyDigitsNegativeExponent", "1" + std::string(400, '0') + "e-100", ".", 1e300},
        Accepted{"HugeNegativeExponent", "1e-99999999999999999999", ".", 0.0},
        Accepted{"ManyDigitsHugeNegativeExponent", "1" + std::string(500, '0') + "e-99999999999",
                 ".", 0.0}),
    CaseName());

// One text that must be refused under the given separator. There is no expected value, since the
// error message is derived from the text itself.
struct Rejected {
  const char* name;
  std::string text;
  const char* separator;
};

class ConversionRejects : public testing::TestWithParam<Rejected> {};

// The message must carry the text exactly as given, blanks included, so an empty input is reported
// as a pair of quotes with nothing between them.
TEST_P(ConversionRejects, WithTheTextQuoted) {
  const Rejected& c = GetParam();
  EXPECT_THROW_MSG(StrToFloat(c.text, c.separator), EConvertError,
                   "'" + c.text + "' is not a valid floating point value");
  EXPECT_FALSE(ModelNumber(c.text, c.separator).has_value()) << "the model reads " << c.text;
}

// Out-of-range results are treated unevenly: underflow is accepted as a zero in the table above,
// but overflow is refused here. 1.7976931348623159e308 lies past the midpoint between DBL_MAX and
// 2^1024, so it does not round down to DBL_MAX. In the last row the 1 stands at 10^-301 and e650
// lifts it to 10^349, which only shows once digits and exponent are combined. The Nul row passes a
// length of 2, as a string built from the bare literal would end before the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConversionRejects,
    testing::Values(
        Rejected{"Empty", "", "."}, Rejected{"BlanksOnly", "   ", "."},
        Rejected{"Letters", "abc", "."}, Rejected{"TrailingLetter", "12a", "."},
        Rejected{"InnerBlank", "1 2", "."}, Rejected{"SignOnly", "-", "."},
        Rejected{"SeparatorOnly", ".", "."}, Rejected{"TwoSeparators", "1.2.3", "."},
        Rejected{"DoubleSign", "--1", "."}, Rejected{"BareExponent", "1e", "."},
        Rejected{"ExponentSignOnly", "1e+", "."}, Rejected{"NoMantissa", "e5", "."},
        Rejected{"CommaUnderPoint", "1,5", "."}, Rejected{"PointUnderComma", "1.5", ","},
        Rejected{"Inf", "inf", "."}, Rejected{"Infinity", "-Infinity", "."},
        Rejected{"Nan", "NaN", "."}, Rejected{"Hex", "0x10", "."},
        Rejected{"HexFloat", "0x1p3", "."}, Rejected{"Overflow", "1e400", "."},
        Rejected{"NegativeOverflow", "-1e309", "."},
        Rejected{"JustAboveLargest", "1.7976931348623159e308", "."},
        Rejected{"HugeExponent", "1e99999999999999999999", "."},
        Rejected{"Nul", std::string("1\0", 2), "."}, Rejected{"NewlineBlank", "1\n", "."},
        Rejected{"FullWidthDigit", "\xEF\xBC\x91", "."}, Rejected{"PlusOnly", "+", "."},
        Rejected{"SignThenSeparator", "-.", "."}, Rejected{"SeparatorThenExponentOnly", ".e5", "."},
        Rejected{"PartOfAMultiByteSeparator",
                 "1\xD9"
                 "5",
                 "\xD9\xAB"},
        Rejected{"TwoMultiByteSeparators",
                 "1\xD9\xAB"
                 "5\xD9\xAB",
                 "\xD9\xAB"},
        Rejected{"ExponentWithSeparator", "1e5.5", "."}, Rejected{"ExponentTwoSigns", "1e+-5", "."},
        Rejected{"BlankInExponent", "1e 5", "."}, Rejected{"TrailingSign", "1-", "."},
        Rejected{"LongPlusOverflow", "+" + std::string(400, '9'), "."},
        Rejected{"LongCommaOverflow", std::string(400, '9') + ",5", ","},
        Rejected{"ManyDigitsPositiveExponentOverflow", "0." + std::string(300, '0') + "1e650",
                 "."}),
    CaseName());

// Texts made of the characters numbers are made of, and some others, and numbers around the
// limits of exact arithmetic: the conversion accepts exactly what the model accepts, with the
// same double.
TEST(ConversionAgainstModel, AcceptsAndReadsAsTheModel) {
  const std::string alphabet = "0123456789.,+-eE \tx";
  // The seed is fixed, so a failing text comes up again when the same build is rerun. Every draw
  // below advances this one generator, so adding or removing a draw changes all the texts after
  // it.
  std::mt19937 random(18);
  std::vector<std::string> texts = {"",
                                    "1e309",
                                    "-1e-400",
                                    "2.5e-324",
                                    "1..2",
                                    "0x10",
                                    "inf",
                                    std::string(200, '9') + ".5",
                                    "+" + std::string(120, '1'),
                                    "\xD9\xAB"
                                    "5e3",
                                    "9007199254740992",
                                    "-9007199254740993e-5",
                                    "9007199254740991.5",
                                    "1e22",
                                    "123e-22",
                                    "0.0000000000000000000001",
                                    "1234567890123456789",
                                    "0.1234567890123456789e3",
                                    "4503599627370497.5",
                                    "-0.0e5",
                                    "0e999999"};
  // Lengths run from 0 to 13 characters, each picked evenly from the alphabet. Most such texts are
  // malformed, which exercises the refusing side.
  for (int i = 0; i < 200000; ++i) {
    std::string text(random() % 14, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  // 2^53, 19 significant digits, 10^22.
  const auto digits = [&](unsigned count) {
    // A count of 0 gives an empty string, so the numbers built below may lack their integer
    // digits, their fraction digits or both.
    std::string text;
    for (unsigned k = 0; k < count; ++k) text += static_cast<char>('0' + random() % 10);
    return text;
  };
  for (int i = 0; i < 200000; ++i) {
    // Up to two blanks and then a sign, which the next line takes off again in two cases out of
    // three. The text holds at least the sign here, so size() - 1 cannot wrap round.
    std::string text = std::string(random() % 3, ' ') + "+-"[random() % 2];
    text = random() % 3 ? text.substr(0, text.size() - 1) : text;
    // A quarter of the texts may get up to 4 leading zeros, followed by 0 to 20 digits, so that
    // the count falls on both sides of 19.
    text += std::string(random() % 4 == 0 ? random() % 5 : 0, '0') + digits(random() % 21);
    if (random() % 4)
      text += "." + std::string(random() % 3 == 0 ? random() % 25 : 0, '0') + digits(random() % 21);
    // The exponent runs from -30 to 30, past 22 in both directions. The cast to int comes before
    // the subtraction because the generator's numbers are unsigned: 5 - 30 would wrap to a huge
    // value instead of giving -25.
    if (random() % 2) text += "eE"[random() % 2] + std::to_string(int(random() % 61) - 30);
    texts.push_back(text);
  }
  // These counts keep the loop from passing emptily: a conversion and a model that both refused
  // everything would agree on every text.
  int accepted = 0, quickly = 0;
  for (const std::string separator : {".", ",", "\xD9\xAB"}) {
    // The text is taken by value because the points in it are rewritten for this separator, and
    // the next separator must start from the original.
    for (std::string text : texts) {
      if (separator != ".") {
        // Each point becomes the separator about half of the time, so texts that keep a point, or
        // mix both, are tried under the other separators too. Searching on from at + 1 moves past
        // a point that was left alone; without that the loop could find the same one again and
        // again.
        for (std::size_t at = text.find('.'); at != std::string::npos; at = text.find('.', at + 1))
          if (random() % 2) text.replace(at, 1, separator);
      }
      const std::optional<double> expected = ModelNumber(text, separator);
      double got = 0;
      const bool ok = TryStrToFloat(text, separator, got);
      // A fatal check, so the test stops at the first mismatch instead of printing one for each of
      // more than a million pairs of text and separator.
      ASSERT_EQ(ok, expected.has_value()) << "'" << text << "' with '" << separator << "'";
      if (ok) {
        ++accepted;
        ASSERT_EQ(Bits(got), Bits(*expected)) << "'" << text << "' with '" << separator << "'";
      }
      // The one-pass reading of a stream's usual values, where it takes the text up to a
      // blank: the model's double for what it took.
      if (separator.size() == 1) {
        // QuickStrToFloat takes the separator as a single char, hence the size check. The added
        // blank gives every text an end to stop at, even one without a blank of its own.
        const std::string ended = text + ' ';
        double quick = 0;
        const char* end = QuickStrToFloat(
            ended.data(), ended.data() + ended.size(), separator[0],
            [](char c) { return c == ' ' || c == '\t'; }, quick);
        // A null end means the quick reading declined the text, which is allowed here even for a
        // valid number. Only what it does take is held to the model, and the count at the end
        // catches it declining too often.
        if (end) {
          ++quickly;
          const std::string taken(ended.data(), end);
          const std::optional<double> model = ModelNumber(taken, separator);
          ASSERT_TRUE(model.has_value()) << "'" << taken << "' with '" << separator << "'";
          ASSERT_EQ(Bits(quick), Bits(*model)) << "'" << taken << "' with '" << separator << "'";
        }
      }
    }
  }
  EXPECT_GT(accepted, 300000);  // the random texts reach the accepting side too
  EXPECT_GT(quickly, 100000);   // and the one-pass reading's
}

// The text of a number is the shortest that reads back as exactly that number.
TEST(FloatToStr, IsShortestAndReadsBackExactly) {
  // The comma column differs only where the text has a separator: 1e+300 and 5e-324 read the same
  // in both. 5e-324 is enough for the smallest subnormal, as no other double is nearer to it.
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
    // Reading back with the comma ties the two directions together, and comparing bits makes -0
    // return with its sign.
    EXPECT_EQ(Bits(StrToFloat(FloatToStr(c.value, ","), ",")), Bits(c.value)) << c.point;
  }
}

// The process locale decides the separator, as it does once the window has started.
TEST(ConversionLocale, FollowsTheProcessDecimalSeparator) {
  // A null locale only asks for the current one. The answer is copied because a later setlocale
  // call may overwrite the storage it points to.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // A failed setlocale leaves the locale as it was, so the skip has nothing to restore.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not generated on this machine";
  }
  EXPECT_EQ(LocaleDecimalSeparator(), ",");
  EXPECT_EQ(StrToFloat("1,5"), 1.5);
  EXPECT_THROW_MSG(StrToFloat("1.5"), EConvertError, "'1.5' is not a valid floating point value");
  // The locale belongs to the whole process, so it is put back before the test ends. The two
  // checks that follow expect the saved locale to use a point, and show that the separator is not
  // kept from the earlier calls.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(StrToFloat("1.5"), 1.5);
  EXPECT_THROW_MSG(StrToFloat("1,5"), EConvertError, "'1,5' is not a valid floating point value");
}

}  // namespace
