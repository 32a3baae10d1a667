// Colours and fields in words.
#include "colour/words.h"

#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

using ::operator<<;  // table rows print by name

// One row of the table for ScalePlace(): a colour and the words expected for it.
struct PlaceCase {
  // The third argument of INSTANTIATE_TEST_SUITE_P takes the test's name from the row, and
  // GoogleTest accepts only letters, digits and underscores there, each name once in its suite.
  const char* name;
  TColor colour;
  // A stop's bare name is expected only for the exact colour: 0x00FFFE00 is one green step short
  // of cyan and still reads "between blue and cyan". Empty means off the scale, and the top byte
  // counts here: 0x01FF0000 has blue's three low bytes, yet no place.
  const char* place;
};

class ScalePlaceOf : public testing::TestWithParam<PlaceCase> {};

TEST_P(ScalePlaceOf, Colour) { EXPECT_EQ(ScalePlace(GetParam().colour), GetParam().place); }

// Every stop, a colour inside each band, a ramp's last step before the next stop, and
// colours the scale never makes.
INSTANTIATE_TEST_SUITE_P(
    Colours, ScalePlaceOf,
    testing::Values(PlaceCase{"Blue", 0x00FF0000, "blue"}, PlaceCase{"Cyan", 0x00FFFF00, "cyan"},
                    PlaceCase{"Green", 0x0000FF00, "green"},
                    PlaceCase{"Yellow", 0x0000FFFF, "yellow"}, PlaceCase{"Red", 0x000000FF, "red"},
                    PlaceCase{"Band0", 0x00FF7F00, "between blue and cyan"},
                    PlaceCase{"Band1", 0x007FFF00, "between cyan and green"},
                    PlaceCase{"Band2", 0x0000FF7F, "between green and yellow"},
                    PlaceCase{"Band3", 0x00007FFF, "between yellow and red"},
                    PlaceCase{"AlmostCyan", 0x00FFFE00, "between blue and cyan"},
                    PlaceCase{"AlmostRed", 0x000001FF, "between yellow and red"},
                    PlaceCase{"White", 0x00FFFFFF, ""}, PlaceCase{"Black", 0x00000000, ""},
                    PlaceCase{"Grey", 0x00808080, ""}, PlaceCase{"TopByteSet", 0x01FF0000, ""}),
    CaseName());

struct HexCase {
  const char* name;
  TColor colour;
  // Two upper-case digits a channel, leading zeros kept: 0x00030201 holds red 01, green 02 and
  // blue 03, so it reads "#010203".
  const char* hex;
};

class HexColourOf : public testing::TestWithParam<HexCase> {};

// Red first, as web pages write it, from TColor's 0x00BBGGRR; a top byte changes nothing.
TEST_P(HexColourOf, Colour) {
  EXPECT_EQ(HexColour(GetParam().colour), GetParam().hex);
  // Starts from a string that is not empty, so that an append which overwrote or cleared its
  // target would fail.
  std::string out = "x ";
  AppendHexColour(out, GetParam().colour);
  EXPECT_EQ(out, std::string("x ") + GetParam().hex) << "appended after what is there";
}

INSTANTIATE_TEST_SUITE_P(Colours, HexColourOf,
                         testing::Values(HexCase{"Red", 0x000000FF, "#FF0000"},
                                         HexCase{"Green", 0x0000FF00, "#00FF00"},
                                         HexCase{"Blue", 0x00FF0000, "#0000FF"},
                                         HexCase{"EveryDigit", 0x00EFCDAB, "#ABCDEF"},
                                         HexCase{"LowNibbles", 0x00030201, "#010203"},
                                         HexCase{"Black", 0x00000000, "#000000"},
                                         HexCase{"TopByteSet", 0xFF123456, "#563412"}),
                         CaseName());

// A grid and the whole sentence expected for it, so the wording, the node counts and the places
// are all pinned together.
struct GridCase {
  const char* name;
  Grid grid;
  // The count and "first at" appear only when several nodes share the extreme; a lone one is given
  // just its column and row.
  const char* words;
};

class FieldExtremesOf : public testing::TestWithParam<GridCase> {};

TEST_P(FieldExtremesOf, Grid) {
  EXPECT_EQ(FieldExtremes(GetParam().grid.View()), GetParam().words);
}

// ColumnsOf takes one inner list per column, so in FourByTwo the value -4 stands at column 2, row
// 2 and at column 4, row 1. Row 1 is read first, hence "first at column 4, row 1". In SignedZeros
// the number and the place come from different nodes: "-0" is the zero in column 1, while the
// place is that of the 0.0 in column 2.
INSTANTIATE_TEST_SUITE_P(
    Grids, FieldExtremesOf,
    testing::Values(
        GridCase{"StartGrid", LoadGrid(kStartGrid),
                 "lowest 440 at 4 nodes, first at column 2, row 1; highest 470 at column 2, row 2"},
        // Reading order is row by row: column 3 row 1 comes before column 1 row 2.
        GridCase{"FirstInReadingOrder", ColumnsOf({{5, -1.5, 5}, {5, 5, 5}, {-1.5, 5, 9}}),
                 "lowest -1.5 at 2 nodes, first at column 3, row 1; highest 9 at column 3, row 3"},
        GridCase{"Fractions", ColumnsOf({{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 1e300}}),
                 "lowest 0.1 at column 1, row 1; highest 1e+300 at column 3, row 3"},
        GridCase{"AllEqual", ColumnsOf({{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}),
                 "lowest 7 at 9 nodes, first at column 1, row 1; highest 7 at 9 nodes, first at "
                 "column 1, row 1"},
        // The lowest is the first zero column by column; both zeros stand at it.
        GridCase{"SignedZeros", ColumnsOf({{1, -0.0, 1}, {0.0, 1, 1}, {1, 1, 1}}),
                 "lowest -0 at 2 nodes, first at column 2, row 1; highest 1 at 7 nodes, first at "
                 "column 1, row 1"},
        // Any shape: four columns, two rows.
        GridCase{"FourByTwo", ColumnsOf({{3, 2}, {8, -4}, {8, 0}, {-4, 1}}),
                 "lowest -4 at 2 nodes, first at column 4, row 1; highest 8 at 2 nodes, first at "
                 "column 2, row 1"}),
    CaseName());

struct HeardCase {
  const char* name;
  // The resolution is the step that must stay visible: 441.98 at 0.02 needs two decimals, so five
  // digits are kept instead of four. Zero asks for nothing beyond the four.
  double value, resolution;
  const char* heard;
};

class HeardNumberOf : public testing::TestWithParam<HeardCase> {};

// At least four significant digits, more where the resolution asks; never "-0".
TEST_P(HeardNumberOf, Value) {
  EXPECT_EQ(HeardNumber(GetParam().value, GetParam().resolution), GetParam().heard);
}

// A coarse resolution never cuts below four digits: 123456.7 at 1000 gives 123500, not 123000.
// Trailing zeros are dropped after rounding, so 9.99996 at 0.001 becomes "10" and 0.00131 does not
// end in a zero.
INSTANTIATE_TEST_SUITE_P(
    Values, HeardNumberOf,
    testing::Values(HeardCase{"FourDigits", 469.4838709677, 0.3, "469.5"},
                    HeardCase{"NeighboursAHundredthApart", 441.98, 0.02, "441.98"},
                    HeardCase{"SmallValue", 0.0013100000000000002, 0.00008, "0.00131"},
                    HeardCase{"NarrowRange", 1000000.3548, 0.01, "1000000.35"},
                    HeardCase{"LargeValueWholeDigits", 123456.7, 1000, "123500"},
                    HeardCase{"NoResolution", 3.14159, 0, "3.142"},
                    HeardCase{"LastBit", 1.0000000000000002, 2.220446049250313e-16,
                              "1.0000000000000002"},
                    HeardCase{"RoundsUpAPowerOfTen", 9.99996, 0.001, "10"},
                    HeardCase{"Negative", -0.000123456, 1e-7, "-0.0001235"},
                    HeardCase{"NegativeZero", -0.0, 1, "0"},
                    HeardCase{"Huge", 1.2345678e300, 1e290, "1.2345678e+300"}),
    CaseName());

struct OutsideCase {
  const char* name;
  // Min may be greater than max, which is a reversed scale and not an error.
  double min, max, value;
  // Names the bound that was passed, by its role and not its size: with min 100 and max 0, the
  // value 101 is "above Min" and -1 is "below Max". Both bounds count as inside, which gives an
  // empty string.
  const char* words;
};

class OutsideWordsOf : public testing::TestWithParam<OutsideCase> {};

TEST_P(OutsideWordsOf, Value) {
  EXPECT_EQ(OutsideWords(GetParam().min, GetParam().max, GetParam().value), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(Values, OutsideWordsOf,
                         testing::Values(OutsideCase{"Inside", 0, 100, 50, ""},
                                         OutsideCase{"AtMax", 0, 100, 100, ""},
                                         OutsideCase{"AtMin", 0, 100, 0, ""},
                                         OutsideCase{"AboveMax", 0, 100, 101, "above Max"},
                                         OutsideCase{"BelowMin", 0, 100, -1, "below Min"},
                                         OutsideCase{"ReversedAboveMin", 100, 0, 101, "above Min"},
                                         OutsideCase{"ReversedBelowMax", 100, 0, -1, "below Max"},
                                         OutsideCase{"ReversedInside", 100, 0, 7, ""}),
                         CaseName());

}  // namespace
