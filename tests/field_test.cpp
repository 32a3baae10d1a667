#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "colour/render.h"
#include "tests/support.h"

namespace {

using ::operator<<;  // table rows print by name

GridTexts Filled(const std::string& text) {
  GridTexts cells;
  for (auto& column : cells) column.fill(text);
  return cells;
}

TEST(LoadGrid, StoresTheCellsByColumnAndRow) {
  const Grid grid = LoadGrid(kStartGrid);
  ASSERT_EQ(grid.Columns(), 3);
  ASSERT_EQ(grid.Rows(), 3);
  const double rows[3][3] = {{442, 440, 440}, {452, 470, 440}, {463, 448, 440}};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) EXPECT_EQ(grid(c, r), rows[r][c]) << c << ", " << r;
  }
  // Row by row in memory, top row first.
  EXPECT_EQ(grid.Values(), std::vector<double>({442, 440, 440, 452, 470, 440, 463, 448, 440}));
  const GridRange range = RangeOf(grid.View());
  EXPECT_EQ(range.Min, 440);
  EXPECT_EQ(range.Max, 470);
}

TEST(RangeOf, ANegativeGridEndsAtItsLargestValue) {
  const GridRange range =
      RangeOf(LoadGrid({{{"-9", "-8", "-7"}, {"-6", "-1", "-5"}, {"-4", "-3", "-2"}}}).View());
  EXPECT_EQ(range.Min, -9);
  EXPECT_EQ(range.Max, -1);
  const GridRange flat = RangeOf(LoadGrid(Filled("-5")).View());
  EXPECT_EQ(flat.Min, -5);
  EXPECT_EQ(flat.Max, -5);
}

// Of two equal extremes the first met stays, column by column from the first node: which
// zero is the lowest shows in the words ("lowest -0").
TEST(RangeOf, KeepsTheFirstOfEqualExtremesInColumnOrder) {
  // Column by column, -0 (column 1, row 2) comes before 0 (column 2, row 1); row by row the
  // other way round.
  const Grid zeros = ColumnsOf({{1, -0.0, 1}, {0.0, 1, 1}, {1, 1, 1}});
  EXPECT_EQ(Bits(RangeOf(zeros.View()).Min), Bits(-0.0));
  const Grid ones = ColumnsOf({{-0.0, 1, 1}, {0.0, 1, 1}, {1, 1, 1}});
  EXPECT_EQ(Bits(RangeOf(ones.View()).Min), Bits(-0.0)) << "the first node starts both ends";
  // The same nodes in another layout give the same range: a view's strides change nothing.
  const double byColumn[] = {1, -0.0, 1, 0.0, 1, 1, 1, 1, 1};
  EXPECT_EQ(Bits(RangeOf(GridView(byColumn, 3, 3)).Min), Bits(-0.0));
}

struct BadGrid {
  const char* name;
  GridTexts cells;
  const char* message;
  int column, row;  // of the first bad cell
};

class LoadGridRejects : public testing::TestWithParam<BadGrid> {};

TEST_P(LoadGridRejects, TheFirstBadCellInColumnOrder) {
  const BadGrid& c = GetParam();
  EXPECT_THROW_MSG(LoadGrid(c.cells), ECellConvertError, c.message);
  try {
    LoadGrid(c.cells);
  } catch (const ECellConvertError& e) {
    EXPECT_EQ(e.column, c.column);
    EXPECT_EQ(e.row, c.row);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, LoadGridRejects,
    testing::Values(BadGrid{"FirstCell",
                            {{{"abc", "1", "2"}, {"3", "4", "5"}, {"6", "7", "8"}}},
                            "'abc' is not a valid floating point value",
                            0,
                            0},
                    // Column 0 row 2 comes before column 1 row 0.
                    BadGrid{"ColumnBeforeRow",
                            {{{"1", "2", "x"}, {"y", "4", "5"}, {"6", "7", "8"}}},
                            "'x' is not a valid floating point value",
                            0,
                            2},
                    BadGrid{"LastCell",
                            {{{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9 9"}}},
                            "'9 9' is not a valid floating point value",
                            2,
                            2},
                    BadGrid{"EmptyCell",
                            {{{"1", "2", "3"}, {"4", "", "6"}, {"7", "8", "9"}}},
                            "'' is not a valid floating point value",
                            1,
                            1}),
    CaseName());

struct InterpolateCase {
  const char* name;
  double y1, y0, x;
  double expected;
};

class InterpolateGives : public testing::TestWithParam<InterpolateCase> {};

TEST_P(InterpolateGives, TheRoundedBlend) {
  const InterpolateCase& c = GetParam();
  EXPECT_EQ(Interpolate(c.y1, c.y0, 0, 100, c.x), c.expected);
}

// The last three were worked out by exact rational arithmetic with 64-bit intermediates;
// plain double arithmetic gives 17.300000000000004, 0.7233333333333334 and 0.3640000000000001.
INSTANTIATE_TEST_SUITE_P(
    Blends, InterpolateGives,
    testing::Values(InterpolateCase{"AtStart", 470, 442, 0, 442},
                    InterpolateCase{"Halfway", 470, 440, 50, 455},
                    InterpolateCase{"Falling", 440, 470, 25, 462.5},
                    InterpolateCase{"Flat", -5, -5, 99, -5},
                    InterpolateCase{"ExtendedRising", 24.3, -3.7, 75, 17.3},
                    InterpolateCase{"ExtendedThirds", 1.3333333333333333, 0.3333333333333333, 39,
                                    0.7233333333333333},
                    InterpolateCase{"ExtendedSmall", 0.4, 0.1, 88, 0.36400000000000005}),
    CaseName());

struct InterpolateError {
  const char* name;
  double y1, y0, x0, x1, x;
  Error error;
};

class InterpolateFails : public testing::TestWithParam<InterpolateError> {};

TEST_P(InterpolateFails, OnOverflowAndOnAnEmptySpan) {
  const InterpolateError& c = GetParam();
  EXPECT_THROW_ERROR(Interpolate(c.y1, c.y0, c.x0, c.x1, c.x), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Blends, InterpolateFails,
    testing::Values(
        InterpolateError{"Overflow",
                         DBL_MAX,
                         -DBL_MAX,
                         0,
                         100,
                         1,
                         {KindOf<EOverflow>(), "Floating point overflow"}},
        InterpolateError{
            "EmptySpan", 2, 1, 5, 5, 1, {KindOf<EZeroDivide>(), "Floating point division by zero"}},
        InterpolateError{"EmptySpanNoRise",
                         1,
                         1,
                         5,
                         5,
                         1,
                         {KindOf<EInvalidOp>(), "Invalid floating point operation"}}),
    CaseName());

TEST(SampleField, CarriesNodeValuesExactlyAndBlendsBetween) {
  const Grid nodes = ColumnsOf({{0.1, 0.2, 0.3}, {1e-300, -7.25, 1e300}, {3, 4, 5}});
  for (int x : {0, 100}) {
    for (int y : {0, 100}) {
      EXPECT_EQ(Bits(SampleField(FieldLayout{nodes.View()}, x, y)), Bits(nodes(x / 100, y / 100)))
          << x << ", " << y;
    }
  }
  const Grid start = LoadGrid(kStartGrid);
  const FieldLayout field{start.View()};
  EXPECT_EQ(SampleField(field, 0, 0), 442);
  EXPECT_EQ(SampleField(field, 0, 50), 447);   // halfway down column 0
  EXPECT_EQ(SampleField(field, 50, 0), 441);   // halfway across row 0
  EXPECT_EQ(SampleField(field, 150, 0), 440);  // row 0 is flat from column 1 on
  // The corner before node [2][2] blends with weight 0.99 and does not reach it.
  const Grid corner = ColumnsOf({{0, 0, 0}, {0, 0, 0}, {0, 0, 100}});
  EXPECT_GT(SampleField(FieldLayout{corner.View()}, 199, 199), 0);
  EXPECT_LT(SampleField(FieldLayout{corner.View()}, 199, 199), 100);
  // The last row and column are drawn: node [2][2] at (200, 200), the last column blended
  // down its own nodes alone, the last row across its own.
  EXPECT_EQ(SampleField(FieldLayout{corner.View()}, 200, 200), 100);
  EXPECT_EQ(SampleField(FieldLayout{corner.View()}, 200, 150), 50);
  EXPECT_EQ(SampleField(FieldLayout{corner.View()}, 150, 200), 50);
  EXPECT_EQ(SampleField(FieldLayout{corner.View()}, 200, 50), 0);
  // Any spacing: the same nodes and halfway points at 2 pixels a node.
  const FieldLayout small{start.View(), 2};
  EXPECT_EQ(SampleField(small, 2, 2), 470);
  EXPECT_EQ(SampleField(small, 0, 1), 447);
  EXPECT_EQ(SampleField(small, 3, 0), 440);
  EXPECT_EQ(SampleField(small, 4, 4), 440);  // the last node
  // Any size: 3 pixels over 3 nodes are the nodes; 2 pixels, the first and the last.
  const FieldLayout nodesOnly{start.View(), FieldAxis(3, 3), FieldAxis(3, 2)};
  EXPECT_EQ(SampleField(nodesOnly, 1, 0), 440);
  EXPECT_EQ(SampleField(nodesOnly, 1, 1), 448);
  EXPECT_EQ(SampleField(nodesOnly, 2, 1), 440);
}

struct AxisCase {
  const char* name;
  int nodes;
  long long pixels;
  std::vector<std::pair<int, long long>> placed;  // pixel by pixel: node and offset
  long long span;                                 // out of which the offsets count
};

class FieldAxisPlaces : public testing::TestWithParam<AxisCase> {};

// Pixel i at node position i (nodes - 1) / (pixels - 1), in lowest terms.
TEST_P(FieldAxisPlaces, EachPixelAtItsNodePosition) {
  const AxisCase& c = GetParam();
  const FieldAxis axis(c.nodes, c.pixels);
  EXPECT_EQ(axis.Span(), c.span);
  ASSERT_EQ(c.placed.size(), std::size_t(c.pixels));
  for (long long i = 0; i < c.pixels; ++i) {
    EXPECT_EQ(axis.NodeOf(i), c.placed[std::size_t(i)].first) << i;
    EXPECT_EQ(axis.OffsetOf(i), c.placed[std::size_t(i)].second) << i;
    EXPECT_LE(axis.FirstPixel(axis.NodeOf(i)), i) << i;
    if (axis.NodeOf(i) + 1 < c.nodes) {
      EXPECT_GT(axis.FirstPixel(axis.NodeOf(i) + 1), i) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Axes, FieldAxisPlaces,
    testing::Values(AxisCase{"TwoPixelsANode", 3, 5, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}}, 2},
                    AxisCase{"OneAPixel", 4, 4, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 1},
                    AxisCase{"FewerPixelsThanNodes", 5, 3, {{0, 0}, {2, 0}, {4, 0}}, 1},
                    AxisCase{
                        "ThreeFifths", 4, 6, {{0, 0}, {0, 3}, {1, 1}, {1, 4}, {2, 2}, {3, 0}}, 5},
                    AxisCase{"SkippingNodes", 6, 4, {{0, 0}, {1, 2}, {3, 1}, {5, 0}}, 3}),
    CaseName());

TEST(FieldAxis, SpacedIsTheSizeItMakes) {
  for (int spacing : {1, 2, 7, 100}) {
    EXPECT_EQ(FieldAxis::Spaced(5, spacing), FieldAxis(5, 4LL * spacing + 1));
    EXPECT_EQ(FieldAxis::Spaced(5, spacing).Span(), spacing);
  }
  EXPECT_THROW(FieldAxis(1, 5), std::invalid_argument);
  EXPECT_THROW(FieldAxis(3, 1), std::invalid_argument);
  EXPECT_THROW(FieldAxis(3, 1LL << 31), std::invalid_argument);
}

class RenderFieldTest : public testing::Test {
 protected:
  void Render(const GridTexts& cells) {
    const Grid grid = LoadGrid(cells);
    const GridRange range = RangeOf(grid.View());
    // The window's picture: the top-left 200 x 200 of the 201 x 201 field.
    RenderField(FieldLayout{grid.View()}, range.Min, range.Max, target, 0, kFieldSize, 0,
                kFieldSize);
  }
  RecordingTarget target;
};

TEST_F(RenderFieldTest, StartGridIsWrittenWholeInOrder) {
  Render(kStartGrid);
  ASSERT_EQ(target.writes.size(), 40000u);
  for (std::size_t i = 0; i < target.writes.size(); ++i) {
    ASSERT_EQ(target.writes[i].x, int(i % kFieldSize));
    ASSERT_EQ(target.writes[i].y, int(i / kFieldSize));
  }
  EXPECT_EQ(target.At(100, 100), kRed);     // 470, the largest value
  EXPECT_EQ(target.At(100, 0), kBlue);      // 440, the smallest
  EXPECT_EQ(target.At(0, 0), 0x00FF4400u);  // 442 of 440..470: blue towards cyan
  // Every colour against an exact rational model of the arithmetic (tests/exact_model.py).
  EXPECT_EQ(Digest(target), kStartGridDigest);
}

TEST_F(RenderFieldTest, RenderingTwiceGivesTheSamePicture) {
  Render(kStartGrid);
  const std::uint64_t first = Digest(target);
  target.writes.clear();
  Render(kStartGrid);
  EXPECT_EQ(Digest(target), first);
}

TEST_F(RenderFieldTest, NegativeGridReachesRedAtItsLargestValue) {
  Render({{{"-9", "-8", "-7"}, {"-6", "-1", "-5"}, {"-4", "-3", "-2"}}});
  EXPECT_EQ(target.At(0, 0), kBlue);
  EXPECT_EQ(target.At(100, 100), kRed);
}

TEST_F(RenderFieldTest, NodeColourNeedsExtendedPrecision) {
  // 2^-50 against -255..765: plain double arithmetic would show pure cyan here.
  Render({{{"-255", "0", "0"}, {"8.881784197001252e-16", "0", "0"}, {"765", "0", "0"}}});
  EXPECT_EQ(target.At(100, 0), 0x00FEFF00u);
}

TEST_F(RenderFieldTest, FlatGridIsAnEmptyRangeAndWritesNothing) {
  for (const char* value : {"7", "0", "-5"}) {
    target.writes.clear();
    EXPECT_THROW_MSG(Render(Filled(value)), EInvalidOp, "Invalid floating point operation")
        << value;
    EXPECT_TRUE(target.writes.empty()) << value;
  }
}

TEST_F(RenderFieldTest, OverflowStopsAtThePixelWhereItArises) {
  // Node column 2 spans the whole double range between rows 1 and 2: its blend overflows
  // first at (100, 100), where that span is first sampled.
  EXPECT_THROW_MSG(Render({{{"0", "0", "0"},
                            {"0", "0", "0"},
                            {"0", "1.7976931348623157e308", "-1.7976931348623157e308"}}}),
                   EOverflow, "Floating point overflow");
  ASSERT_EQ(target.writes.size(), 100u * kFieldSize + 100u);
  EXPECT_EQ(target.writes.back().x, 99);
  EXPECT_EQ(target.writes.back().y, 100);
}

// The render works out per row what does not change along it; it must still write exactly
// ValueToColor(Min, Max, SampleField(x, y)) at every pixel and stop at the same pixel with
// the same error as that pixel-by-pixel computation.
// Renders the grid both ways; the same pixels, the same error (or none), pixel for pixel.
// At 100 pixels a node, or width x height pixels where given.
void ExpectSameAsPixelByPixel(const GridTexts& cells, long long width = 0, long long height = 0) {
  const Grid nodes = LoadGrid(cells);
  const FieldLayout field =
      width > 0 ? FieldLayout{nodes.View(), FieldAxis(3, width), FieldAxis(3, height)}
                : FieldLayout{nodes.View()};
  const GridRange range = RangeOf(field.grid);
  RecordingTarget expected, target;
  std::string expectedError, error;
  try {
    RenderPixelByPixel(field, range.Min, range.Max, expected);
  } catch (const Exception& e) {
    expectedError = e.what();
  }
  try {
    RenderField(field, range.Min, range.Max, target, 0, int(field.Height()));
  } catch (const Exception& e) {
    error = e.what();
  }
  std::string grid = std::to_string(field.Width()) + " x " + std::to_string(field.Height()) + ": ";
  for (const auto& column : cells) {
    for (const auto& cell : column) grid += cell + " ";
  }
  EXPECT_EQ(error, expectedError) << grid;
  ASSERT_EQ(target.writes.size(), expected.writes.size()) << grid;
  for (std::size_t i = 0; i < expected.writes.size(); ++i) {
    ASSERT_EQ(target.writes[i].colour, expected.writes[i].colour) << grid << "pixel " << i;
  }
}

TEST(RenderField, MatchesThePixelByPixelComputationOnRandomGrids) {
  std::mt19937_64 random(20261215);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::uniform_int_distribution<int> exponent(-30, 30), kind(0, 3), small(-5, 5), side(2, 260);
  char text[64];
  for (int n = 0; n < 160; ++n) {
    GridTexts cells;
    const double base = unit(random) * std::ldexp(1, exponent(random));
    const double spread = std::ldexp(1, exponent(random));
    const int k = kind(random);
    for (auto& column : cells) {
      for (auto& cell : column) {
        double v = 0;
        switch (k) {
          case 0: v = small(random); break;                                // small integers
          case 1: v = base + spread * unit(random); break;                 // anything
          case 2: v = base + base * 0x1p-40 * small(random); break;        // nearly equal
          default: v = std::ldexp(unit(random), exponent(random)); break;  // mixed magnitudes
        }
        std::snprintf(text, sizeof text, "%.17g", v);
        cell = text;
      }
    }
    // Every other grid at a size that does not divide evenly, now and then below a pixel a
    // node.
    if (n % 2 == 0) {
      ExpectSameAsPixelByPixel(cells);
    } else {
      ExpectSameAsPixelByPixel(cells, side(random), side(random));
    }
  }
}

TEST(RenderField, MatchesThePixelByPixelComputationOnChosenGrids) {
  const GridTexts grids[] = {
      kStartGrid,
      {{{"0.1", "-0.7", "1e-3"}, {"3.3", "2.9", "-1.2"}, {"0.3", "0.30000000000000004", "7"}}},
      {{{"1e300", "-1e300", "5"}, {"1e-300", "0", "-5e-324"}, {"1.7e308", "-1.7e308", "1"}}},
      {{{"1", "1.0000000000000002", "1"}, {"1", "1", "1.0000000000000004"}, {"1", "1", "1"}}},
      {{{"-255", "765", "8.881784197001252e-16"}, {"0", "1", "2"}, {"3", "4", "5"}}},
      {{{"0", "0", "0"},
        {"0", "0", "0"},
        {"0", "1.7976931348623157e308", "-1.7976931348623157e308"}}},
      {{{"-1.7976931348623157e308", "1.7976931348623157e308", "0"},
        {"0", "0", "0"},
        {"0", "0", "0"}}},
      {{{"24.3", "-3.7", "1"},
        {"1.3333333333333333", "0.3333333333333333", "0.4"},
        {"0.1", "2", "3"}}},
  };
  for (const GridTexts& cells : grids) ExpectSameAsPixelByPixel(cells);
}

// Grids chosen to hurt the render's fast path: pixels exactly on band limits and channel
// steps, values a few ulps apart, mixed magnitudes, subnormals, and overflow part way.
TEST(RenderField, MatchesThePixelByPixelComputationWhereTheShortcutIsHardest) {
  std::mt19937_64 random(13);
  char text[64];
  const auto Grid = [&](auto&& value) {
    GridTexts cells;
    for (auto& column : cells) {
      for (auto& cell : column) {
        std::snprintf(text, sizeof text, "%.17g", value());
        cell = text;
      }
    }
    return cells;
  };
  std::vector<GridTexts> grids;
  for (int span : {1, 2, 4, 8, 17, 255, 1020}) {  // integers on narrow spans, either way round
    std::uniform_int_distribution<int> integer(0, span);
    for (int n = 0; n < 4; ++n) grids.push_back(Grid([&] { return double(integer(random)); }));
    grids.push_back(Grid([&] { return -double(integer(random)); }));
  }
  std::uniform_int_distribution<int> ulps(-4, 4), exponent(-1074, 1023), tiny(-1074, -1000);
  for (double base : {1.0, 440.0, 1e-300, 3e300}) {  // a few ulps apart
    grids.push_back(Grid([&] {
      double v = base;
      for (int k = ulps(random); k != 0; k += k > 0 ? -1 : 1)
        v = std::nextafter(v, k > 0 ? INFINITY : -INFINITY);
      return v;
    }));
  }
  for (int n = 0; n < 6; ++n) {  // mixed magnitudes, subnormals
    grids.push_back(Grid([&] { return std::ldexp(ulps(random), exponent(random)); }));
    grids.push_back(Grid([&] { return std::ldexp(ulps(random), tiny(random)); }));
  }
  for (double big : {1e300, 1e307, 8.9e307, 1.7976931348623157e308}) {  // overflow part way
    std::uniform_int_distribution<int> sign(-1, 1);
    grids.push_back(Grid([&] { return big * sign(random); }));
  }
  for (const GridTexts& cells : grids) ExpectSameAsPixelByPixel(cells);
}

// ---- No-data nodes (NaN) ----------------------------------------------------------------

constexpr double kNaN = NAN;

// A pixel's node weights, worked out apart from the render: whether node (c, r) carries
// weight in the blend at (x, y) with nodes n pixels apart.
bool CarriesWeight(int c, int r, int x, int y, const FieldLayout& field) {
  const auto weighs = [](int node, const FieldAxis& axis, int i) {
    return node == axis.NodeOf(i) || (node == axis.NodeOf(i) + 1 && axis.OffsetOf(i) != 0);
  };
  return weighs(c, field.x, x) && weighs(r, field.y, y);
}

struct NoDataPixel {
  const char* name;
  int x, y;
  bool noData;
  double value;  // where it is not no-data
};

class SampleFieldWithNoData : public testing::TestWithParam<NoDataPixel> {};

// Columns 0, 4, 8 down every column but the middle one, whose middle node is no-data;
// nodes 4 pixels apart, so that every blend here is exact. Pixels inside the 8 x 8 picture.
TEST_P(SampleFieldWithNoData, BlendsOnlyTheNodesThatCarryWeight) {
  const Grid nodes = ColumnsOf({{0, 4, 8}, {0, kNaN, 8}, {0, 4, 8}});
  const NoDataPixel& p = GetParam();
  const double value = SampleField(FieldLayout{nodes.View(), 4}, p.x, p.y);
  EXPECT_EQ(std::isnan(value), p.noData) << value;
  if (!p.noData) {
    EXPECT_EQ(value, p.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Pixels, SampleFieldWithNoData,
                         testing::Values(NoDataPixel{"AtTheNoDataNode", 4, 4, true, 0},
                                         NoDataPixel{"AtANodeBesideIt", 0, 4, false, 4},
                                         NoDataPixel{"AtANodeDiagonalToIt", 0, 0, false, 0},
                                         NoDataPixel{"DownTheLeftColumnOfItsCell", 0, 2, false, 2},
                                         NoDataPixel{"DownItsColumnAbove", 4, 2, true, 0},
                                         NoDataPixel{"DownTheLeftColumnBelowIt", 0, 6, false, 6},
                                         NoDataPixel{"AlongTheRowAboveIt", 2, 0, false, 0},
                                         NoDataPixel{"AlongItsRow", 2, 4, true, 0},
                                         NoDataPixel{"AlongTheRowAboveItsRightCell", 6, 0, false,
                                                     0},
                                         NoDataPixel{"InsideACellOfIt", 1, 1, true, 0},
                                         NoDataPixel{"InsideTheCellDiagonal", 5, 5, true, 0}),
                         CaseName());

// ValueToColor(SampleField) at each pixel, and kNoDataColour where SampleField is no-data:
// the reference for RenderField over grids with no-data, one pixel at a time, in order.
void RenderPixelByPixelWithNoData(const FieldLayout& field, double min, double max,
                                  PixelTarget& target) {
  for (int y = 0; y < field.Height(); ++y) {
    for (int x = 0; x < field.Width(); ++x) {
      const double value = SampleField(field, x, y);
      target.SetPixel(x, y, std::isnan(value) ? kNoDataColour : ValueToColor(min, max, value));
    }
  }
}

// Renders nodes both ways, whole and in column parts of width part (0: none), and expects
// the same pixels and the same error (or none); every pixel's no-data as the weights say.
void ExpectNoDataAsPixelByPixel(const FieldLayout& field, GridRange range, int part,
                                const std::string& name) {
  const GridView& nodes = field.grid;
  const int width = int(field.Width()), height = int(field.Height());
  RecordingTarget expected(width), target(width);
  std::string expectedError, error;
  try {
    RenderPixelByPixelWithNoData(field, range.Min, range.Max, expected);
  } catch (const Exception& e) {
    expectedError = e.what();
  }
  try {
    if (part == 0) {
      RenderField(field, range.Min, range.Max, target, 0, height);
    } else {
      // Row by row, each row in parts: the pixels in the same order as the whole.
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += part)
          RenderField(field, range.Min, range.Max, target, y, 1, x, std::min(part, width - x));
      }
    }
  } catch (const Exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, expectedError) << name;
  ASSERT_EQ(target.writes.size(), expected.writes.size()) << name;
  for (std::size_t i = 0; i < expected.writes.size(); ++i) {
    const auto& w = expected.writes[i];
    ASSERT_EQ(target.writes[i].colour, w.colour) << name << " pixel " << w.x << ", " << w.y;
    bool weightedNoData = false;
    for (int c = 0; c < nodes.columns; ++c) {
      for (int r = 0; r < nodes.rows; ++r)
        weightedNoData |= std::isnan(nodes(c, r)) && CarriesWeight(c, r, w.x, w.y, field);
    }
    ASSERT_EQ(w.colour == kNoDataColour, weightedNoData) << name << " pixel " << w.x << ", " << w.y;
  }
}

TEST(RenderField, NoDataPixelsAreExactlyTheOnesWeightedByANoDataNode) {
  std::mt19937_64 random(23);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::uniform_int_distribution<int> share(0, 5), spacingOf(1, 16), side(2, 5), partOf(0, 7);
  for (int n = 0; n < 150; ++n) {
    const int columns = side(random), rows = side(random), spacing = spacingOf(random);
    Grid nodes(columns, rows);
    const int nanShare = share(random);  // of 8: from none to most nodes
    for (int c = 0; c < columns; ++c) {
      for (int r = 0; r < rows; ++r)
        nodes(c, r) = int(random() % 8) < nanShare ? kNaN : std::round(unit(random) * 50);
    }
    const int part = partOf(random);
    // Every third at a size of its own, fewer pixels than nodes included.
    const FieldLayout field =
        n % 3 == 0 ? FieldLayout{nodes.View(), FieldAxis(columns, side(random) + spacing),
                                 FieldAxis(rows, 2 * side(random) + spacing - 2)}
                   : FieldLayout{nodes.View(), spacing};
    ExpectNoDataAsPixelByPixel(field, {-40, 40}, part,
                               "grid " + std::to_string(n) + ", " + std::to_string(field.Width()) +
                                   " x " + std::to_string(field.Height()) + ", part " +
                                   std::to_string(part));
  }
}

// Every node is drawn: a lone no-data node anywhere, the last row and column included, shows
// in the pixel on it, at one pixel a node and at three.
TEST(RenderField, DrawsEveryNode) {
  for (int spacing : {1, 3}) {
    for (int c = 0; c < 3; ++c) {
      for (int r = 0; r < 3; ++r) {
        Grid nodes = ColumnsOf({{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
        nodes(c, r) = kNaN;
        const FieldLayout field{nodes.View(), spacing};
        EXPECT_EQ(field.Width(), 2 * spacing + 1);
        EXPECT_TRUE(std::isnan(SampleField(field, c * spacing, r * spacing)))
            << c << ", " << r << " spacing " << spacing;
      }
    }
  }
}

struct NoDataGrid {
  const char* name;
  std::vector<double> values;  // column by column, 3 x 3
  int spacing;
};

class RenderFieldWithNoData : public testing::TestWithParam<NoDataGrid> {};

TEST_P(RenderFieldWithNoData, MatchesThePixelByPixelComputation) {
  const NoDataGrid& g = GetParam();
  const Grid nodes = ColumnsOf(3, 3, g.values);
  for (int part : {0, 1, 3})
    ExpectNoDataAsPixelByPixel(FieldLayout{nodes.View(), g.spacing}, {-5, 5}, part, g.name);
}

constexpr double kHuge = 1.7976931348623157e308;

INSTANTIATE_TEST_SUITE_P(
    Grids, RenderFieldWithNoData,
    testing::Values(NoDataGrid{"TopLeftCorner", {kNaN, 1, 2, 3, 4, 5, 6, 7, 8}, 4},
                    NoDataGrid{"BottomRightCorner", {0, 1, 2, 3, 4, 5, 6, 7, kNaN}, 5},
                    NoDataGrid{"RightEdge", {0, 1, 2, 3, 4, 5, 6, kNaN, 8}, 3},
                    NoDataGrid{"BottomEdge", {0, 1, 2, 3, 4, kNaN, 6, 7, 8}, 4},
                    NoDataGrid{"LoneInTheMiddle", {0, 1, 2, 3, kNaN, 5, 6, 7, 8}, 4},
                    NoDataGrid{"LoneInTheMiddleLinesKept", {0, 1, 2, 3, kNaN, 5, 6, 7, 8}, 13},
                    NoDataGrid{"TwoByTwo", {kNaN, kNaN, 2, kNaN, kNaN, 5, 6, 7, 8}, 3},
                    NoDataGrid{"AllButOne", {kNaN, kNaN, kNaN, kNaN, 4, kNaN, kNaN, kNaN, kNaN}, 3},
                    NoDataGrid{"OnePixelANode", {0, 1, kNaN, 3, kNaN, 5, 6, 7, 8}, 1},
                    // Beside no-data, a column spanning the double range: its blend overflows only
                    // where it carries weight (below the node row), never on the row itself.
                    NoDataGrid{"OverflowBesideNoData", {kHuge, -kHuge, 0, kNaN, 0, 0, 0, 0, 0}, 4},
                    NoDataGrid{
                        "OverflowAcrossBesideNoData", {kHuge, 0, 0, -kHuge, kNaN, 0, 0, 0, 0}, 4}),
    CaseName());

// A no-data node below a node row takes no weight on that row: the row is blended from the
// row's nodes alone, and nothing is made from the no-data node (the column's line would be
// an invalid operation, and the overflow of the column beside it does not arise there).
TEST(RenderField, ANodeRowBesideNoDataIsItsOwnNodesBlend) {
  const Grid nodes = ColumnsOf({{0, kHuge}, {4, kNaN}});  // the left column spans too far
  const FieldLayout field{nodes.View(), 4};
  RecordingTarget target(5);
  EXPECT_THROW_MSG(RenderField(field, 0, 4, target, 0, 5), EOverflow, "Floating point overflow");
  // Row 0 whole, its last node too, then the overflow at (0, 1): the first pixel weighted by
  // the left column.
  ASSERT_EQ(target.writes.size(), 5u);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(target.At(x, 0), ValueToColor(0, 4, x)) << x;
}

// The vectorised pass decides every estimate as TryColour does, one by one: the same
// estimates settled, with the same colours. Ranges either way round, slopes of every size
// and sign, starts on limits and steps.
TEST(FastColourScale, TryColoursDecidesEachEstimateAsTryColour) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_int_distribution<int> grid(0, 1024), exponent(-60, 4);
  const GridRange ranges[] = {{0, 1024}, {1024, 0}, {440, 470}, {-3, 1}, {0, 1e-300}, {1, 1}};
  for (const GridRange& range : ranges) {
    const FastColourScale scale(range.Min, range.Max);
    const double span = range.Max - range.Min;
    for (int n = 0; n < 2000; ++n) {
      // Starts on the 1/1024 lattice of the range half of the time: limits and steps.
      const double start =
          range.Min + span * (n % 2 ? grid(random) / 1024.0 : unit(random) * 1.2 - 0.1);
      const double slope = (n % 3 ? 1 : -1) * span * std::ldexp(unit(random), exponent(random));
      TColor colours[100];
      const int unsure = scale.TryColours(start, slope, 100, colours);
      int counted = 0;
      for (int i = 0; i < 100; ++i) {
        TColor expected = 0;
        const bool settled = scale.TryColour(start + slope * i, expected);
        ASSERT_EQ(!FastColourScale::IsUnsure(colours[i]), settled)
            << start << " " << slope << " " << i;
        if (settled) {
          ASSERT_EQ(colours[i], expected) << start << " " << slope << " " << i;
        }
        counted += !settled;
      }
      ASSERT_EQ(unsure, counted);
    }
  }
}

}  // namespace
