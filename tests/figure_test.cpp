// The figure: round ticks for any range, text set the same way every time, layouts whose
// pieces never touch one another or the field, and the field's pixels passed through
// untouched whatever is drawn around them, in any pieces, on any number of threads.
#include "figure/figure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "figure/figure_picture.h"
#include "figure/text.h"
#include "figure/ticks.h"
#include "io/stream_picture.h"
#include "runtime/errors.h"
#include "tests/named_case.h"

namespace {

using ::operator<<;

// Keeps the ticks' order, so comparing the result with a list checks the number of ticks and their
// order along with their spelling.
std::vector<std::string> Texts(const std::vector<RoundTick>& ticks) {
  std::vector<std::string> texts;
  for (const RoundTick& t : ticks) texts.push_back(t.text);
  return texts;
}

// One row of the table: the range low to high, the number of steps wanted, and the texts expected.
// The texts carry the step: 1234567.891 over 6 bins is about 205761, so a step of 200000 falls
// short and the row expects 500000; over 12 bins it is about 102881 and 200000 will do.
struct TickCase {
  const char* name;
  double low, high;
  int bins;
  const char* separator;
  std::vector<std::string> texts;
};

// Holds no state of its own; the table row arrives through GetParam().
class RoundTicksTest : public testing::TestWithParam<TickCase> {};

TEST_P(RoundTicksTest, AreTheRoundValuesOfTheRangeWrittenExactly) {
  const TickCase& c = GetParam();
  const std::vector<RoundTick> ticks = RoundTicks(c.low, c.high, c.bins, c.separator);
  // Compares the whole list at once, so a missing, extra or misspelt tick shows here; the loops
  // below check the numbers behind the texts.
  EXPECT_EQ(Texts(ticks), c.texts);
  for (const RoundTick& t : ticks) {
    // Inside the range, and a multiple of 1, 2 or 5 times a power of ten apart.
    EXPECT_GE(double(t.value), c.low) << t.text;
    EXPECT_LE(double(t.value), c.high) << t.text;
  }
  // Starts at 1 because a tick is compared with the one before it; with fewer than two ticks there
  // is no step to check.
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    // n x 10^e apart by 1, 2 or 5 x 10^k, counted in whole numbers.
    ASSERT_EQ(ticks[i].exponent, ticks[0].exponent);
    // Differences of n mean something only under a common exponent, which the assertion above
    // secures. Trailing zeros are a power of ten and are divided away: 20 to 40 written as whole
    // numbers gives 20, then 2.
    long long step = ticks[i].n - ticks[i - 1].n;
    while (step % 10 == 0) step /= 10;
    // A negative step fails as well, so this also requires the values to rise from tick to tick.
    EXPECT_TRUE(step == 1 || step == 2 || step == 5) << ticks[i].text;
  }
}

// The next double above 440, 2^-44 or about 5.7e-14 away, so no other double lies between the two.
// Ticks over this range need 14 decimals to be told apart, and values finer than a double to be
// placed.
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
        TickCase{"StopsOfTheExampleDemFiner",
                 1.2345e-05,
                 1234567.891,
                 12,
                 ".",
                 {"200000", "400000", "600000", "800000", "1000000", "1200000"}},
        TickCase{
            "TheWindowsRange", 440, 470, 6, ".", {"440", "445", "450", "455", "460", "465", "470"}},
        TickCase{"Negative", -470, -440, 3, ".", {"-470", "-460", "-450", "-440"}},
        TickCase{"TinyRange", 1e-300, 2e-300, 4, ".", {"1e-300", "1.5e-300", "2e-300"}},
        TickCase{"TinyRangeWithAComma", 1e-300, 2e-300, 4, ",", {"1e-300", "1,5e-300", "2e-300"}},
        TickCase{
            "HugeRange", -1e308, 1e308, 4, ".", {"-1e+308", "-5e+307", "0", "5e+307", "1e+308"}},
        TickCase{"OneValueWide",
                 440,
                 kAboveFourForty,
                 1,
                 ".",
                 {"440.00000000000000", "440.00000000000005"}},
        TickCase{"MillionsInSteps",
                 0,
                 5e6,
                 5,
                 ".",
                 {"0", "1000000", "2000000", "3000000", "4000000", "5000000"}},
        TickCase{"BillionsInScientific", 0, 4e9, 2, ".", {"0", "2e+09", "4e+09"}},
        TickCase{"Thousandths", 0.001, 0.004, 3, ".", {"0.001", "0.002", "0.003", "0.004"}},
        TickCase{"Millionths", 0, 3e-7, 3, ".", {"0", "1e-07", "2e-07", "3e-07"}}),
    CaseName());

// ---- Fitting ticks to a line ---------------------------------------------------------------

struct FitCase {
  const char* name;
  // from is the value at position 0 and to the value at position span. from may be the larger, as
  // in Downward, where values fall along the line.
  double from, to, span;
  double charWidth, gap;
  std::size_t least, most;  // the ticks kept
};

class FitTicksTest : public testing::TestWithParam<FitCase> {};

// Checks the answer from both sides: the labels kept must clear one another, and the next finer
// step must not have fitted. The first alone would pass with too few ticks, the second alone with
// too many.
TEST_P(FitTicksTest, KeepAsManyLabelledTicksAsFitWithoutTouching) {
  const FitCase& c = GetParam();
  // Measures by length instead of with a real font, so the expected counts can be worked out by
  // hand: "100" at 7 a character is 21 wide.
  const auto extent = [&](const std::string& s) { return c.charWidth * double(s.size()); };
  const std::vector<PlacedTick> ticks = FitTicks(c.from, c.to, c.span, extent, c.gap, ".");
  // least and most are equal in the rows below, so together these two lines demand an exact count.
  EXPECT_GE(ticks.size(), c.least);
  EXPECT_LE(ticks.size(), c.most);
  EXPECT_TRUE(LabelsClear(ticks, extent, c.gap));
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_FALSE(ticks[i].tick.text.empty());
    // The small tolerance is for rounding at the ends, where a tick on from or to should land on
    // exactly 0 or span.
    EXPECT_GE(ticks[i].position, -1e-6);
    EXPECT_LE(ticks[i].position, c.span + 1e-6);
    if (i > 0) {
      // Positions rise even when the values fall, so callers can walk the ticks along the line
      // without knowing its direction.
      EXPECT_GT(ticks[i].position, ticks[i - 1].position);
    }
    // Where it stands along the line is where its value lies between the ends.
    const double expected = double((ticks[i].tick.value - c.from) / (c.to - c.from) * c.span);
    // In Downward, 1800 lies at (1800 - 2000) / (0 - 2000) * 400 = 40; numerator and denominator
    // change sign together, so one formula serves both directions.
    EXPECT_NEAR(ticks[i].position, expected, 1e-6);
  }
  // The next smaller step (1, 2, 5 times a power of ten) would have made labels touch.
  if (ticks.size() >= 2) {
    long long step = ticks[1].tick.n - ticks[0].tick.n;
    const long double size = std::fabs(ticks[1].tick.value - ticks[0].tick.value);
    while (step % 10 == 0) step /= 10;
    // The step below 1 is 0.5 and the one below 2 is 1, both half as large; the one below 5 is 2,
    // which is 0.4 of it. NarrowLine keeps 0, 50, 100, so the finer step is 50 * 0.4 = 20.
    const long double smaller = size * (step == 1 ? 0.5L : step == 2 ? 0.5L : 0.4L);
    // Turns the finer step from values into distance along the line. For NarrowLine, 20 / 100 * 60
    // = 12, far less than the room a label needs.
    const double spacing = double(smaller / std::fabs((long double)c.to - c.from) * c.span);
    // Allows one character more than the last label has, since a finer step can need another
    // digit, as going from 0.1 to 0.05 does. For NarrowLine that is 7 * 4 = 28, plus the gap of
    // 10.
    const double widest = c.charWidth * double(ticks.back().tick.text.size() + 1);
    EXPECT_LT(spacing, widest + c.gap) << "fewer ticks than the room allows";
  }
}

// The counts follow from the label widths. In ManyDigits a step of 200000 puts ticks about 65
// apart and "1200000" needs 49 + 10, so it fits; 100000 would leave about 32. TwoPixels has a span
// of 1, too short for two labels, and keeps a single tick.
INSTANTIATE_TEST_SUITE_P(Rows, FitTicksTest,
                         testing::Values(FitCase{"WideLine", 0, 100, 1000, 7, 10, 21, 21},
                                         FitCase{"NarrowLine", 0, 100, 60, 7, 10, 3, 3},
                                         FitCase{"TwoPixels", 440, 470, 1, 7, 10, 1, 1},
                                         FitCase{"Downward", 2000, 0, 400, 7, 10, 11, 11},
                                         FitCase{"ManyDigits", 1.2345e-05, 1234567.891, 400, 7, 10,
                                                 6, 6},
                                         FitCase{"TallAxis", 0, 1, 6000, 14, 12, 51, 51}),
                         CaseName());

// ---- Text ----------------------------------------------------------------------------------

struct Utf8Case {
  const char* name;
  // Strings of raw bytes; where in is already valid, out repeats it unchanged.
  std::string in, out;
};

class ValidUtf8Test : public testing::TestWithParam<Utf8Case> {};

// The rule is one replacement character for each bad byte, not one for each bad sequence, so the
// table counts them byte by byte.
TEST_P(ValidUtf8Test, ReplacesEachInvalidByte) {
  EXPECT_EQ(ValidUtf8(GetParam().in), GetParam().out);
}

// U+FFFD, the Unicode replacement character, as its three UTF-8 bytes.
const std::string kReplacement = "\xEF\xBF\xBD";

// Some literals are split because a hex escape takes in all the hex digits that follow: "\xB0C"
// would be read as one escape, not as a byte and the letter C. The bad rows cover characters
// written in more bytes than needed, a surrogate, a value past U+10FFFF and sequences cut off.
// "\xE2\x82" lacks its third byte, so both bytes are replaced.
INSTANTIATE_TEST_SUITE_P(
    Rows, ValidUtf8Test,
    testing::Values(
        Utf8Case{"Ascii", "Height (m)", "Height (m)"},
        Utf8Case{"MultiByteKept",
                 "\xC2\xB0"
                 "C \xE2\x82\xAC \xF0\x9F\x8C\x8D",
                 "\xC2\xB0"
                 "C \xE2\x82\xAC \xF0\x9F\x8C\x8D"},
        Utf8Case{"StrayByte",
                 "a\xFF"
                 "b",
                 "a" + kReplacement + "b"},
        Utf8Case{"Overlong", "\xC0\xAF", kReplacement + kReplacement},
        Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", kReplacement + kReplacement + kReplacement},
        Utf8Case{"Surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        Utf8Case{"BeyondUnicode", "\xF4\x90\x80\x80",
                 kReplacement + kReplacement + kReplacement + kReplacement},
        Utf8Case{"CutShort", "x\xE2\x82", "x" + kReplacement + kReplacement},
        Utf8Case{"LoneContinuation", "\x80", kReplacement}),
    CaseName());

// Whoever meets this error needs to know which file was looked for and what to install, so the
// message must hold both the path and the package name.
TEST(Font, MissingFileNamesItAndItsPackage) {
  try {
    Font font("/nonexistent/DejaVuSans.ttf");
    // FAIL below returns from the test instead of throwing, so the handler sees nothing but what
    // the constructor throws.
    FAIL() << "opened a missing font";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/DejaVuSans.ttf"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("fonts-dejavu-core"), std::string::npos) << e.what();
  }
}

// On Linux this file exists and can be read, and holds the process's command line. Opening it
// therefore succeeds, and the error has to come from reading it as a font.
TEST(Font, NotAFontIsTold) { EXPECT_THROW(Font("/proc/self/cmdline"), Exception); }

// Compares measures with one another and not with fixed pixel counts, apart from the shared
// advance of the figures and the sign of the values.
TEST(Font, MeasuresGrowWithTextAndSize) {
  const Font font;
  const TextExtent one = font.Measure("1", 12), two = font.Measure("11", 12);
  EXPECT_GT(one.width, 0);
  EXPECT_NEAR(two.width, 2 * one.width, 1e-9);  // DejaVu's figures share one advance
  const TextExtent big = font.Measure("Height (m)", 120), small = font.Measure("Height (m)", 12);
  // Ten times the size should give ten times the measure; a whole pixel is allowed for any
  // rounding at either size.
  EXPECT_NEAR(big.width, 10 * small.width, 1.0);
  EXPECT_NEAR(big.ascent, 10 * small.ascent, 1.0);
  EXPECT_GT(small.ascent, small.descent);
  EXPECT_GT(small.descent, 0);
  // Kerning applies: "AV" is narrower than "A" and "V" apart.
  EXPECT_LT(font.Measure("AV", 40).width,
            font.Measure("A", 40).width + font.Measure("V", 40).width);
  // One below the smallest size and one above the largest: both bounds are refused just past their
  // edge.
  EXPECT_THROW(font.Measure("x", kSmallestText - 1), Exception);
  EXPECT_THROW(font.Measure("x", kLargestText + 1), Exception);
}

TEST(Font, DrawsTheSameEveryTimeAndInvalidBytesAsTheReplacementCharacter) {
  const Font font;
  // The second mask comes from a Font of its own, so equality cannot come from something the first
  // one kept. That temporary is gone by the next line, so a mask must not depend on the font that
  // made it.
  const TextMask a = font.Render("470 m", 30), b = Font().Render("470 m", 30);
  EXPECT_EQ(a.coverage, b.coverage);
  EXPECT_EQ(a.width, b.width);
  const TextMask invalid = font.Render("\xFF", 30), replacement = font.Render(kReplacement, 30);
  // Without this, two empty masks would compare equal below and prove nothing.
  EXPECT_GT(invalid.width, 0);
  EXPECT_EQ(invalid.coverage, replacement.coverage);
}

// Samples a letter whose shape is known, so that misplaced or inverted coverage shows without a
// stored reference picture.
TEST(Font, CoverageLiesOnTheGlyphs) {
  const Font font;
  // At 100 pixels an em, fractions of an em read directly as pixels: 0.729 em is 72.9, and the
  // mask is 73 rows high.
  const int size = 100;
  const TextMask h = font.Render("H", size);
  // A capital H: full coverage inside its stems, none between them above the bar, its height
  // the figures' height (DejaVu's capitals and figures stand 0.729 em tall).
  EXPECT_EQ(h.penY, std::ceil(font.CapHeight(size)));
  EXPECT_NEAR(font.CapHeight(size), 72.9, 0.1);
  EXPECT_EQ(h.height, h.penY);  // nothing below the baseline
  const int middle = h.height / 2;
  // With a height of 73, middle is 36 and this is row 18, halfway across: above the bar and
  // between the stems, so there is no ink.
  EXPECT_EQ(h.At(h.width / 2, middle - h.height / 4), 0);
  EXPECT_EQ(h.At(h.width / 2, middle), 255);  // the bar
  int full = 0;
  // Adds 1 for each fully covered pixel of row 18, the row just found empty at its centre.
  for (int x = 0; x < h.width; ++x) full += h.At(x, h.height / 4) == 255;
  EXPECT_GT(full, size / 10);  // both stems
  // A space has an advance but no ink, and the mask holds ink alone, so its width is 0.
  const TextMask empty = font.Render(" ", size);
  EXPECT_EQ(empty.width, 0);
}

// The turn sends pixel (x, y) to (y, width - 1 - x): the text's left edge becomes the bottom row,
// and its top edge the left column. "Lg" has a descender and no symmetry, so a mirrored or
// clockwise turn would be caught.
TEST(Font, TurnedAnticlockwiseReadsBottomToTop) {
  const Font font;
  const TextMask mask = font.Render("Lg", 40);
  const TextMask turned = RotatedAnticlockwise(mask);
  // Asserted, not just expected, because the loop below indexes the turned mask by these sizes.
  ASSERT_EQ(turned.width, mask.height);
  ASSERT_EQ(turned.height, mask.width);
  // The pen turns with the pixels: its distance from the top becomes a distance from the left, and
  // its distance from the left is now counted from the bottom.
  EXPECT_EQ(turned.penX, mask.penY);
  EXPECT_EQ(turned.penY, mask.width - mask.penX);
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x)
      ASSERT_EQ(turned.At(y, mask.width - 1 - x), mask.At(x, y)) << x << ", " << y;
}

// Works the blend in whole numbers: background times (255 - coverage) plus ink times coverage,
// plus 127 to round to the nearest, over 255. Integers keep the result the same on every machine.
TEST(Font, BlendsInkByCoverageWithIntegers) {
  // Built by hand so that the coverage values are known: none, about half, full, and the faintest
  // step above none.
  TextMask mask;
  mask.width = 4;
  mask.height = 1;
  mask.coverage = {0, 128, 255, 1};
  // One pixel more than the mask needs on either side, the last in a colour of its own, so that a
  // blend running past the mask's edge shows.
  TColor row[6] = {0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00123456};
  // The mask's left edge at column 11 of a row drawn from column 10.
  BlendRow(mask, 11, 5, 5, 10, 6, 0x00000000, row);
  EXPECT_EQ(row[0], 0x00FFFFFFu);  // left of the mask
  EXPECT_EQ(row[1], 0x00FFFFFFu);  // coverage 0
  EXPECT_EQ(row[2], 0x007F7F7Fu);  // (255 * 127 + 127) / 255 = 127
  EXPECT_EQ(row[3], 0x00000000u);  // full
  EXPECT_EQ(row[4], 0x00FEFEFEu);  // (255 * 254 + 127) / 255 = 254
  EXPECT_EQ(row[5], 0x00123456u);  // beyond it
  TColor other[2] = {0x00FFFFFF, 0x00FFFFFF};
  BlendRow(mask, 11, 5, 6, 10, 2, 0, other);  // a row the mask does not reach
  EXPECT_EQ(other[1], 0x00FFFFFFu);
}

// ---- Layout --------------------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  // The size of the field, not of the finished figure, which the layout works out around it.
  long long width, height;
  // min may be above max, as in Reversed.
  double min, max;
  BarPlace bar;
  // An empty string stands for no title or no label; the checks below skip it.
  const char* title;
  const char* label;
  // When this is false, coordinates is not read at all.
  bool axes;
  FieldCoordinates coordinates;
  const char* separator;
};

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

// Shared by the layout and the drawing tests, so both turn a row into a request in the same way.
FigureRequest RequestOf(const LayoutCase& c) {
  FigureRequest r;
  r.fieldWidth = c.width;
  r.fieldHeight = c.height;
  r.min = c.min;
  r.max = c.max;
  r.bar = c.bar;
  r.title = c.title;
  r.label = c.label;
  // Set only when asked for: a request without axes differs from one whose coordinates are zero.
  if (c.axes) r.axes = c.coordinates;
  r.decimalSeparator = c.separator;
  return r;
}

// The pixel box of a text, by the same arithmetic as figure_sample prints: extents rounded up, the
// pen to the nearest pixel. With the pen at (20, 100), ascent 9, descent 3 and width 40, upright
// text gives left 20, top 91, 40 by 12. Rotated text runs upward from the pen with its ascent to
// the left, giving left 11, top 60, 12 by 40.
PixelBox BoxOf(const TextRun& t) {
  const long long ascent = (long long)std::ceil(t.ascent),
                  descent = (long long)std::ceil(t.descent);
  const long long width = (long long)std::ceil(t.width);
  const long long x = std::llround(t.x), y = std::llround(t.baseline);
  if (t.rotated) return {x - ascent, y - width, ascent + descent, width};
  return {x, y - ascent, width, ascent + descent};
}

// Right() and Bottom() lie one past the last pixel, so boxes that merely share an edge do not
// overlap: one ending at 10 and one starting at 10 have no pixel in common.
bool Overlap(const PixelBox& a, const PixelBox& b) {
  return a.left < b.Right() && b.left < a.Right() && a.top < b.Bottom() && b.top < a.Bottom();
}

// A box may reach the picture's border exactly, since its right and bottom are one past its last
// pixel.
bool Inside(const PixelBox& b, long long width, long long height) {
  return b.left >= 0 && b.top >= 0 && b.Right() <= width && b.Bottom() <= height;
}

// Written as "left,top widthxheight" for failure messages, so a failing box can be found in the
// picture.
std::string Show(const PixelBox& b) {
  return std::to_string(b.left) + "," + std::to_string(b.top) + " " + std::to_string(b.width) +
         "x" + std::to_string(b.height);
}

// Works on the display list alone, without drawing, so even a field of 6000 by 6000 is cheap to
// check. Pieces of ink are not compared with one another, because frame and tick marks may meet.
TEST_P(LayoutTest, NothingTouchesTheFieldOrAnotherText) {
  const LayoutCase& c = GetParam();
  const FigureLayout layout(RequestOf(c));
  const DisplayList& list = layout.List();
  EXPECT_EQ(layout.Width(), list.width);
  EXPECT_EQ(layout.Height(), list.height);
  // Built from the layout's own offsets and the requested size, then held against the list's copy:
  // the two must agree, or the drawn field and the things around it would part.
  const PixelBox field{layout.FieldLeft(), layout.FieldTop(), c.width, c.height};
  EXPECT_EQ(list.field.left, field.left);
  EXPECT_EQ(list.field.top, field.top);
  EXPECT_EQ(list.field.width, c.width);
  EXPECT_EQ(list.field.height, c.height);
  EXPECT_TRUE(Inside(field, list.width, list.height));
  // The text size is the field's width over 31.5, rounded, kept within 12 to 400. For a width of
  // 800 that is 25.4, so 25.
  EXPECT_EQ(layout.Em(), std::clamp<long long>(std::llround(double(c.width) / 31.5), 12, 400));

  for (const InkBox& ink : list.boxes) {
    EXPECT_TRUE(Inside(ink.box, list.width, list.height)) << Show(ink.box);
    EXPECT_FALSE(Overlap(ink.box, field)) << Show(ink.box);
    if (list.bar) {
      EXPECT_FALSE(Overlap(ink.box, list.bar->box)) << Show(ink.box);
    }
  }
  for (std::size_t i = 0; i < list.texts.size(); ++i) {
    const PixelBox box = BoxOf(list.texts[i]);
    EXPECT_FALSE(list.texts[i].text.empty());
    EXPECT_TRUE(Inside(box, list.width, list.height)) << list.texts[i].text << " " << Show(box);
    EXPECT_FALSE(Overlap(box, field)) << list.texts[i].text;
    if (list.bar) {
      EXPECT_FALSE(Overlap(box, list.bar->box)) << list.texts[i].text;
    }
    for (const InkBox& ink : list.boxes)
      EXPECT_FALSE(Overlap(box, ink.box)) << list.texts[i].text << " " << Show(ink.box);
    // Stopping before i compares each pair of texts once and no text with itself.
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_FALSE(Overlap(box, BoxOf(list.texts[j])))
          << list.texts[i].text << " and " << list.texts[j].text;
  }

  // Asserted because the branches below read through list.bar, which must hold a value whenever a
  // bar was asked for.
  ASSERT_EQ(list.bar.has_value(), c.bar != BarPlace::kNone);
  if (c.bar == BarPlace::kBelow) {
    EXPECT_FALSE(list.bar->vertical);
    EXPECT_EQ(list.bar->box.left, field.left);
    EXPECT_EQ(list.bar->box.width, field.width);
    // Bottom() is the first row past the field, so a strict comparison demands at least one clear
    // row between field and bar.
    EXPECT_GT(list.bar->box.top, field.Bottom());
  } else if (c.bar == BarPlace::kRight) {
    EXPECT_TRUE(list.bar->vertical);
    EXPECT_EQ(list.bar->box.top, field.top);
    EXPECT_EQ(list.bar->box.height, field.height);
    EXPECT_GT(list.bar->box.left, field.Right());
  }
  if (list.bar) {
    EXPECT_TRUE(Inside(list.bar->box, list.width, list.height));
    // The ends pass through in the order given, not sorted, so a reversed range stays reversed on
    // the bar.
    EXPECT_EQ(list.bar->min, c.min);
    EXPECT_EQ(list.bar->max, c.max);
  }
  // Finds the first text with exactly this spelling, or the end of the list. It serves titles and
  // labels, whose place in the list the test does not assume.
  const auto find = [&](const std::string& text) {
    return std::find_if(list.texts.begin(), list.texts.end(),
                        [&](const TextRun& t) { return t.text == text; });
  };
  if (*c.title) {
    const auto title = find(c.title);
    ASSERT_NE(title, list.texts.end());
    EXPECT_LE(BoxOf(*title).Bottom(), field.top);
    EXPECT_FALSE(title->rotated);
  }
  if (*c.label) {
    // The layout holds the repaired text, so the label has to be repaired before looking it up:
    // "m\xFF" is found as m followed by the replacement character.
    const auto label = find(ValidUtf8(c.label));
    ASSERT_NE(label, list.texts.end());
    // The label turns with the bar it belongs to: upright below the field, reading upward beside
    // it.
    EXPECT_EQ(label->rotated, c.bar == BarPlace::kRight);
  }
  if (c.axes) {
    // A frame all round, a pixel outside the field.
    const auto inked = [&](long long x, long long y) {
      return std::any_of(list.boxes.begin(), list.boxes.end(), [&](const InkBox& b) {
        return x >= b.box.left && x < b.box.Right() && y >= b.box.top && y < b.box.Bottom();
      });
    };
    // First, middle and last column; top - 1 and Bottom() are the rows that touch the field from
    // outside. A field two pixels wide simply tests its last column twice.
    for (long long x : {field.left, field.left + field.width / 2, field.Right() - 1}) {
      EXPECT_TRUE(inked(x, field.top - 1));
      EXPECT_TRUE(inked(x, field.Bottom()));
    }
    for (long long y : {field.top, field.top + field.height / 2, field.Bottom() - 1}) {
      EXPECT_TRUE(inked(field.left - 1, y));
      EXPECT_TRUE(inked(field.Right(), y));
    }
  }
}

// Both pairs span 1000, but the first rises and the second falls, so a figure using them has axes
// running in opposite senses.
const FieldCoordinates kMetres{500000, 501000, 4200000, 4199000};

// The extremes matter most here. Two pixels of field still get text of size 12, wider than the
// field itself, so the margins must grow to hold it. The field 100000 wide meets the upper limit
// of 400 with just 20 rows of its own, and its decimal separator is several bytes long.
// InvalidLabel checks that a bad byte is measured and placed as its replacement.
INSTANTIATE_TEST_SUITE_P(
    Rows, LayoutTest,
    testing::Values(
        LayoutCase{"FieldAlone", 200, 200, 440, 470, BarPlace::kNone, "", "", false, {}, "."},
        LayoutCase{"Below", 200, 200, 440, 470, BarPlace::kBelow, "", "", false, {}, "."},
        LayoutCase{"Right", 200, 200, 440, 470, BarPlace::kRight, "", "", false, {}, "."},
        LayoutCase{"BelowWithEverything", 800, 600, 1.2345e-05, 1234567.891, BarPlace::kBelow,
                   "Elevation", "Height (m)", true, kMetres, "."},
        LayoutCase{"RightWithEverything",
                   800,
                   600,
                   -5,
                   5,
                   BarPlace::kRight,
                   "Anomaly",
                   "Temperature (\xC2\xB0"
                   "C)",
                   true,
                   {0, 360, 90, -90},
                   ","},
        LayoutCase{
            "AxesUpward", 400, 300, 0, 100, BarPlace::kNone, "", "", true, {-1, 1, -1, 1}, "."},
        LayoutCase{
            "TwoPixels", 2, 2, 440, 470, BarPlace::kBelow, "T", "m", true, {0, 1, 1, 0}, "."},
        LayoutCase{"TwoPixelsRight", 2, 2, 440, 470, BarPlace::kRight, "", "m", false, {}, "."},
        LayoutCase{"TallAndNarrow",
                   37,
                   2000,
                   0,
                   1,
                   BarPlace::kRight,
                   "T",
                   "Depth",
                   true,
                   {0, 1, 0, 2000},
                   "."},
        LayoutCase{"WideAndLow",
                   2000,
                   37,
                   0,
                   1,
                   BarPlace::kBelow,
                   "A title",
                   "Depth",
                   true,
                   {0, 2000, 0, 1},
                   "."},
        LayoutCase{"LargeForPrint", 6000, 6000, 0, 4500, BarPlace::kBelow,
                   "Elevation of the test area", "Height (m)", true, kMetres, "."},
        LayoutCase{"Reversed", 400, 400, 470, 440, BarPlace::kRight, "", "", false, {}, "."},
        LayoutCase{"TinyRange", 400, 400, 1e-300, 2e-300, BarPlace::kBelow, "", "", false, {}, "."},
        LayoutCase{"HugeRange", 400, 400, -1e308, 1e308, BarPlace::kBelow, "", "", false, {}, "."},
        LayoutCase{"OneValueWide",
                   400,
                   400,
                   440,
                   kAboveFourForty,
                   BarPlace::kBelow,
                   "",
                   "",
                   false,
                   {},
                   "."},
        LayoutCase{"InvalidLabel", 400, 400, 0, 1, BarPlace::kBelow, "", "m\xFF", false, {}, "."},
        LayoutCase{"WidestText",
                   100000,
                   20,
                   0,
                   1,
                   BarPlace::kBelow,
                   "Wide",
                   "Metres",
                   true,
                   {0, 1, 0, 1},
                   ".\xCC\x81"}),
    CaseName());

// The widths sit on both sides of each turning point: 393 / 31.5 = 12.48 stays at 12 and 394 /
// 31.5 = 12.51 becomes 13; 12600 / 31.5 reaches 400 exactly, and 100000 goes no further. The
// height stays at 10 throughout, as it has no say.
TEST(Layout, TextSizeFollowsTheFieldsWidth) {
  for (const auto& [width, em] : std::map<long long, int>{{2, 12},
                                                          {200, 12},
                                                          {393, 12},
                                                          {394, 13},
                                                          {3150, 100},
                                                          {6000, 190},
                                                          {12600, 400},
                                                          {100000, 400}}) {
    FigureRequest r;
    r.fieldWidth = width;
    r.fieldHeight = 10;
    r.bar = BarPlace::kBelow;
    EXPECT_EQ(FigureLayout(r).Em(), em) << width;
  }
}

// Covers both outcomes for a long title: refused when even the smallest size is too wide, and set
// smaller when that is enough.
TEST(Layout, ATitleTooLongIsRefusedWithItsStartAndTheRoom) {
  FigureRequest r;
  r.fieldWidth = r.fieldHeight = 200;
  r.bar = BarPlace::kBelow;
  r.title = std::string(300, 'x');
  try {
    FigureLayout layout(r);
    FAIL() << "laid out a title wider than the picture";
  } catch (const Exception& e) {
    // Kept as a string so that three parts can be looked for: the start of the title closed by an
    // ellipsis, the smallest size tried, and the room there was. Quoting the start alone keeps a
    // message about 300 characters readable.
    const std::string message = e.what();
    EXPECT_NE(message.find("the title \"xxxxxxxxxxxxxxxxxxxxxxxx\xE2\x80\xA6\" does not fit"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("smallest size (9 pixels)"), std::string::npos) << message;
    EXPECT_NE(message.find("with room for "), std::string::npos) << message;
  }
  // A shorter one that fits only when set smaller is set smaller.
  r.title = std::string(40, 'x');
  // Must not throw: 40 characters fit the same field once the text shrinks.
  const FigureLayout smaller(r);
  // Reads the title as the last text of the list, so this depends on the layout adding it after
  // the others.
  EXPECT_LT(smaller.List().texts.back().pixelSize, 15);
  EXPECT_GE(smaller.List().texts.back().pixelSize, kSmallestText);
}

// Runs without a bar too: a label that has no bar to stand beside is still measured and refused,
// not silently dropped.
TEST(Layout, ALabelTooLongIsRefusedAlongEitherBar) {
  for (BarPlace bar : {BarPlace::kBelow, BarPlace::kRight, BarPlace::kNone}) {
    FigureRequest r;
    r.fieldWidth = r.fieldHeight = 100;
    r.bar = bar;
    r.label = "Height above the mean sea level of the survey's datum, in metres";
    try {
      FigureLayout layout(r);
      FAIL() << "laid out a label longer than the picture";
    } catch (const Exception& e) {
      // The quoted start is the label's first 24 characters, even where that cuts a word, followed
      // by an ellipsis.
      EXPECT_NE(std::string(e.what()).find("the label \"Height above the mean se\xE2\x80\xA6\""),
                std::string::npos)
          << e.what();
    }
  }
}

// Two pairs have equal ends, which would mean dividing by a span of zero. The others hold NaN and
// infinity, which a test for equal ends would let through.
TEST(Layout, AxesThatSpanNothingAreRefused) {
  for (const FieldCoordinates& c :
       {FieldCoordinates{1, 1, 0, 1}, FieldCoordinates{0, 1, 2, 2}, FieldCoordinates{0, NAN, 0, 1},
        FieldCoordinates{0, 1, INFINITY, 1}}) {
    FigureRequest r;
    r.fieldWidth = r.fieldHeight = 100;
    r.axes = c;
    // The braces matter: as a statement, FigureLayout(r); would declare a new variable r instead
    // of building a layout from the request.
    EXPECT_THROW(FigureLayout{r}, Exception);
  }
}

// The range 441.7 to 468.2 has no round value at either end, so the end labels compete with 445
// and 465 for room.
TEST(Layout, TheEndsAreLabelledWhereTheyClearTheRoundValues) {
  FigureRequest r;
  r.fieldWidth = 800;
  r.fieldHeight = 100;
  r.bar = BarPlace::kBelow;
  r.min = 441.7;
  r.max = 468.2;
  // Collects every text in list order. Comparing the whole list therefore also proves that nothing
  // else was written and that the labels run from left to right.
  const auto texts = [](const FigureLayout& layout) {
    std::vector<std::string> all;
    for (const TextRun& t : layout.List().texts) all.push_back(t.text);
    return all;
  };
  // Room enough: 441.7 and 468.2 stand beside 445 ... 465.
  EXPECT_EQ(texts(FigureLayout(r)),
            (std::vector<std::string>{"441.7", "445", "450", "455", "460", "465", "468.2"}));
  // A narrow bar: the round values stand; the ends are ticks without labels.
  r.fieldWidth = 120;
  // Kept in a variable, because the bar and the boxes used below are references into its display
  // list.
  const FigureLayout narrow(r);
  const std::vector<std::string> shown = texts(narrow);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "441.7"), 0);
  // Guards the line above, which would also hold if the bar had no labels at all.
  EXPECT_FALSE(shown.empty());
  const PixelBox& bar = narrow.List().bar->box;
  // Looks for ink at or below the bar's lower edge that covers column x. Asking for a height above
  // 1 keeps a flat line along the bar from being taken for a tick.
  const auto tickAt = [&](long long x) {
    return std::any_of(narrow.List().boxes.begin(), narrow.List().boxes.end(),
                       [&](const InkBox& b) {
                         return b.box.top >= bar.Bottom() && x >= b.box.left && x < b.box.Right() &&
                                b.box.height > 1;
                       });
  };
  // The ends keep their marks without labels, on the bar's first and last columns; Right() itself
  // is one past the bar.
  EXPECT_TRUE(tickAt(bar.left));
  EXPECT_TRUE(tickAt(bar.Right() - 1));
}

// ---- The figure drawn ----------------------------------------------------------------------

// A field of made-up colours: every pixel its own, so that a moved or painted-over one shows.
class PatternField : public PictureSource {
 public:
  PatternField(long long width, long long height) : width_(width), height_(height) {}
  long long Width() const override { return width_; }
  long long Height() const override { return height_; }
  // Static, so a test can work out the expected colour of a pixel without drawing. The products
  // are taken in 64 unsigned bits, where wrapping is well defined, and the mask leaves the top
  // byte 0.
  static TColor At(long long x, long long y) {
    return TColor((std::uint64_t(x) * 2654435761u ^ std::uint64_t(y) * 40503u) & 0x00FFFFFF);
  }
  // Sends one full run for each row, top row first, which is the order Canvas checks.
  void Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
            int columns) const override {
    std::vector<TColor> row(std::size_t(columns), 0);
    for (int y = firstRow; y < firstRow + rows; ++y) {
      // The buffer starts at 0 while the colours depend on the place in the field, hence the added
      // firstColumn; without it a piece would repeat the field's left edge.
      for (int x = 0; x < columns; ++x) row[std::size_t(x)] = At(firstColumn + x, y);
      target.SetPixels(firstColumn, y, row.data(), columns);
    }
  }

 private:
  long long width_, height_;
};

// Pixels kept in memory, checking that each request's pixels arrive top row first, each row
// left to right, every one of them once.
class Canvas : public PixelTarget {
 public:
  // The fill has its top byte set, which PatternField's colours do not, so a pixel of the field
  // left undrawn cannot pass for a drawn one.
  Canvas(long long width, long long height)
      : width_(width), pixels_(std::size_t(width * height), 0xFF00FF00u) {}
  // Must come before each Draw: it sets the rectangle SetPixels checks against and starts the
  // count again. Pixels from earlier draws stay.
  void Expect(long long x0, long long y0, long long columns, long long rows) {
    x0_ = x0, y0_ = y0, columns_ = columns, rows_ = rows, next_ = 0;
  }
  // Counts the accepted pixels, so a draw that stops early is caught although each pixel it sent
  // was right.
  bool Complete() const { return next_ == columns_ * rows_; }
  // Goes through SetPixels, so single pixels count in the same order as runs.
  void SetPixel(int x, int y, TColor colour) override { SetPixels(x, y, &colour, 1); }
  void SetPixels(int x, int y, const TColor* colours, int count) override {
    for (int i = 0; i < count; ++i) {
      // The running count gives the place: in a rectangle at (5, 2) with 10 columns, pixel 23
      // belongs at x = 5 + 3, y = 2 + 2. A run that crosses the end of a row fails here. A failed
      // assertion leaves before the pixel is stored or counted, so Complete() fails as well.
      const long long expectedX = x0_ + next_ % columns_, expectedY = y0_ + next_ / columns_;
      ASSERT_EQ(x + i, expectedX) << "row " << y;
      ASSERT_EQ(y, expectedY);
      pixels_[std::size_t(y * width_ + x + i)] = colours[i];
      ++next_;
    }
  }
  TColor At(long long x, long long y) const { return pixels_[std::size_t(y * width_ + x)]; }
  const std::vector<TColor>& Pixels() const { return pixels_; }

 private:
  long long width_;
  std::vector<TColor> pixels_;
  long long x0_ = 0, y0_ = 0, columns_ = 0, rows_ = 0, next_ = 0;
};

// The reference picture, drawn in a single request. It uses EXPECT because gtest's ASSERT macros
// need a function that returns void.
Canvas DrawnWhole(const PictureSource& source) {
  Canvas canvas(source.Width(), source.Height());
  canvas.Expect(0, 0, source.Width(), source.Height());
  source.Draw(canvas, 0, int(source.Height()), 0, int(source.Width()));
  EXPECT_TRUE(canvas.Complete());
  return canvas;
}

class FigurePictureTest : public testing::TestWithParam<LayoutCase> {};

// Draws the figure once whole, checks that picture against the field, the scale and the texts,
// then uses it as the reference for random pieces.
TEST_P(FigurePictureTest, PassesTheFieldThroughAndDrawsTheSameInAnyPieces) {
  const LayoutCase& c = GetParam();
  const PatternField field(c.width, c.height);
  const FigureLayout layout(RequestOf(c));
  const FigurePicture figure(field, layout);
  ASSERT_EQ(figure.Width(), layout.Width());
  ASSERT_EQ(figure.Height(), layout.Height());
  const Canvas whole = DrawnWhole(figure);
  // Goes over every pixel of the field, so a frame, tick or text that strays by a single pixel is
  // caught.
  for (long long y = 0; y < c.height; ++y)
    for (long long x = 0; x < c.width; ++x)
      ASSERT_EQ(whole.At(layout.FieldLeft() + x, layout.FieldTop() + y), PatternField::At(x, y))
          << x << ", " << y;
  // The ground is white, the frame black, the bar the scale's colours from Min to Max.
  EXPECT_EQ(whole.At(0, 0), 0x00FFFFFFu);
  if (c.axes) {
    EXPECT_EQ(whole.At(layout.FieldLeft() - 1, layout.FieldTop() + c.height / 2), 0u);
  }
  const DisplayList& list = layout.List();
  if (list.bar) {
    const PixelBox& b = list.bar->box;
    const ColourScale scale(c.min, c.max);
    // A vertical bar has its smallest value at the bottom, so it starts on its last row and ends
    // on its first; a horizontal one runs from left to right along its top row. endY is the top
    // row in both.
    const long long startX = b.left, startY = list.bar->vertical ? b.Bottom() - 1 : b.top;
    const long long endX = b.Right() - 1, endY = b.top;
    // The scale is built from the same ends as the bar, so this holds for reversed ranges too, as
    // in EverythingRight.
    EXPECT_EQ(whole.At(startX, startY), scale.Colour(c.min));
    EXPECT_EQ(whole.At(endX, endY), scale.Colour(c.max));
  }
  // Every text leaves ink inside its own box, none outside the picture.
  for (const TextRun& t : list.texts) {
    const PixelBox box = BoxOf(t);
    int inked = 0;
    for (long long y = box.top; y < box.Bottom(); ++y)
      for (long long x = box.left; x < box.Right(); ++x) inked += whole.At(x, y) != 0x00FFFFFF;
    // Counts pixels that are not white; since text boxes stay clear of field, bar and lines, that
    // ink is the text's own. More than two are asked for, so a stray speck does not count as
    // writing.
    EXPECT_GT(inked, 2) << t.text;
  }
  // Pieces of every shape, in random places, give the same pixels.
  std::mt19937 random(7);
  // One canvas takes all the pieces, which may overlap. The fixed seed gives mt19937 the same
  // sequence on every platform, so a failure can be repeated.
  Canvas pieces(figure.Width(), figure.Height());
  for (int i = 0; i < 60; ++i) {
    const long long x0 = random() % figure.Width(), y0 = random() % figure.Height();
    // Between 1 and the columns left of the right edge, so a piece is never empty and never leaves
    // the picture; the rows below are limited likewise, and to 40.
    const long long columns = 1 + random() % (figure.Width() - x0);
    const long long rows = 1 + random() % std::min<long long>(40, figure.Height() - y0);
    pieces.Expect(x0, y0, columns, rows);
    figure.Draw(pieces, int(y0), int(rows), int(x0), int(columns));
    ASSERT_TRUE(pieces.Complete());
    // Compares the piece just drawn at once, before a later, overlapping piece could cover a wrong
    // pixel.
    for (long long y = y0; y < y0 + rows; ++y)
      for (long long x = x0; x < x0 + columns; ++x) ASSERT_EQ(pieces.At(x, y), whole.At(x, y));
  }
}

// Fields smaller than the layout table's, because here every pixel is drawn and compared. The last
// one is two pixels wide, and EverythingRight runs its range from 5 down to -5.
INSTANTIATE_TEST_SUITE_P(
    Rows, FigurePictureTest,
    testing::Values(
        LayoutCase{"Below", 200, 150, 440, 470, BarPlace::kBelow, "", "", false, {}, "."},
        LayoutCase{"Right", 200, 150, 440, 470, BarPlace::kRight, "", "m", false, {}, "."},
        LayoutCase{"Title", 200, 150, 440, 470, BarPlace::kNone, "Title", "", false, {}, "."},
        LayoutCase{"Axes", 300, 150, 440, 470, BarPlace::kNone, "", "", true, kMetres, "."},
        LayoutCase{"Everything", 420, 300, -5, 5, BarPlace::kBelow, "A title", "Height (m)", true,
                   kMetres, ","},
        LayoutCase{"EverythingRight", 420, 300, 5, -5, BarPlace::kRight, "A title", "Height (m)",
                   true, kMetres, "."},
        LayoutCase{"TwoPixels", 2, 2, 440, 470, BarPlace::kBelow, "", "", true, {0, 1, 1, 0}, "."}),
    CaseName());

// One row too many is enough: the layout's places hold for one field size, so a mismatch must stop
// at construction and not show as a shifted picture.
TEST(FigurePicture, AFieldOfAnotherSizeIsRefused) {
  FigureRequest r;
  r.fieldWidth = r.fieldHeight = 100;
  const FigureLayout layout(r);
  const PatternField field(100, 101);
  EXPECT_THROW(FigurePicture(field, layout), Exception);
}

// The same file on one thread and on four, the rows cut into pieces by a small budget.
TEST(FigurePicture, SameBytesOnAnyNumberOfThreads) {
  // Title, label, axes and a vertical bar together, so that the pieces being encoded cut through
  // every kind of thing drawn.
  FigureRequest r;
  r.fieldWidth = 900;
  r.fieldHeight = 700;
  r.bar = BarPlace::kRight;
  r.title = "Threads";
  r.label = "Height (m)";
  r.axes = kMetres;
  const FigureLayout layout(r);
  const PatternField field(r.fieldWidth, r.fieldHeight);
  const FigurePicture figure(field, layout);
  // Keyed by the number of threads and used again for each format.
  std::map<int, std::string> files;
  for (StreamFormat format : {StreamFormat::Png, StreamFormat::Ppm, StreamFormat::Bmp}) {
    for (int threads : {1, 4}) {
      StreamOptions options;
      options.threads = threads;
      std::string& bytes = files[threads];
      // The last format's bytes are still here, and the sink below appends, so they must go first.
      bytes.clear();
      // The sink takes the pieces in the order they are handed over and adds them without a lock,
      // so the encoder must call it in file order, one call at a time.
      EncodePicture(
          figure, format, [&](const char* d, std::size_t n) { bytes.append(d, n); }, options);
    }
    // Two empty or cut-off files would also be equal, so the size is checked first: at least
    // 157500 bytes, a quarter of a byte for each pixel of the field.
    EXPECT_GT(files[1].size(), std::size_t(900 * 700 / 4));
    // Compares inside EXPECT_TRUE so that a failure prints the format and not two whole binary
    // files.
    EXPECT_TRUE(files[1] == files[4]) << int(format);
  }
}

}  // namespace
