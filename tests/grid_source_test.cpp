// Grids read as pictures need them: the survey before drawing (range without no-data, the
// first infinity in column order), the picture drawn from blocks of a source against the
// picture drawn from the whole grid, and grid files told apart by their bytes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "io/grid_file.h"
#include "io/grid_survey.h"
#include "io/node_source.h"
#include "io/picture_source.h"
#include "runtime/errors.h"
#include "tests/named_case.h"

namespace {

using ::operator<<;

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// ---- The survey ----------------------------------------------------------------------------

struct SurveyCase {
  const char* name;
  int columns, rows;
  std::vector<double> values;  // row by row
  double min, max;             // bit for bit
  long long noData, innerNoData;
  std::string error;  // or the message it fails with
};

class Survey : public testing::TestWithParam<SurveyCase> {};

TEST_P(Survey, FindsTheRangeWithoutNoDataAndTheFirstInfinityInColumnOrder) {
  const SurveyCase& c = GetParam();
  const Grid grid(c.columns, c.rows, c.values);
  const GridSource source(grid);
  if (!c.error.empty()) {
    try {
      SurveyGrid(source);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    return;
  }
  const GridSurvey survey = SurveyGrid(source);
  EXPECT_EQ(Bits(survey.range.Min), Bits(c.min)) << survey.range.Min;
  EXPECT_EQ(Bits(survey.range.Max), Bits(c.max)) << survey.range.Max;
  EXPECT_EQ(survey.noData, c.noData);
  EXPECT_EQ(survey.innerNoData, c.innerNoData);
  EXPECT_EQ(survey.values, c.columns * c.rows - c.noData);
}

INSTANTIATE_TEST_SUITE_P(
    Grids, Survey,
    testing::Values(
        SurveyCase{"Plain", 3, 2, {1, 5, -2, 4, 0, 3}, -2, 5, 0, 0, ""},
        SurveyCase{"NoDataLeftOut", 2, 2, {kNan, 7, 9, kNan}, 7, 9, 2, 1, ""},
        SurveyCase{"LastRowAndColumnNotInner",
                   3,
                   3,
                   {0, 1, kNan, 2, 3, kNan, kNan, kNan, 4},
                   0,
                   4,
                   4,
                   0,
                   ""},
        SurveyCase{"AllNoData", 2, 2, {kNan, kNan, kNan, kNan}, 0, 0, 4, 1, ""},
        // Of 0 and -0 the first in column order stands, as the window's RangeOf keeps it:
        // column 0 (rows 0, 1) comes before column 1.
        SurveyCase{
            "SignedZeroFirstInColumnOrder", 2, 2, {0.0, -0.0, -0.0, 0.0}, 0.0, 0.0, 0, 0, ""},
        SurveyCase{"SignedZeroDownTheFirstColumn", 2, 2, {1, -1, -0.0, 0.0}, -1, 1, 0, 0, ""},
        SurveyCase{"InfinityRefused",
                   2,
                   2,
                   {1, 2, kInf, 3},
                   0,
                   0,
                   0,
                   0,
                   "row 2, column 1: inf is not a finite number"},
        // Row 1, column 3 is later in column order than row 2, column 2.
        SurveyCase{"FirstInfinityInColumnOrder",
                   3,
                   2,
                   {1, 2, -kInf, 4, -kInf, 6},
                   0,
                   0,
                   0,
                   0,
                   "row 2, column 2: -inf is not a finite number"}),
    CaseName());

TEST(Survey, MatchesTheWindowsRangeOnAnyGridAcrossBlocks) {
  // Wider than one block of the survey: rows are read in parts. Values repeat, with zeros of
  // both signs, so that which of equal values stands is tested.
  std::mt19937_64 random(7);
  const int columns = 700000, rows = 2;
  std::vector<double> values(std::size_t(columns) * rows);
  for (double& v : values)
    v = double(int(random() % 5) - 2) * ((random() & 1) ? 0.0 : 1.0) *
        ((random() & 1) ? -1.0 : 1.0);
  const Grid grid(columns, rows, values);
  const GridRange expected = RangeOf(grid.View());
  const GridSurvey survey = SurveyGrid(GridSource(grid));
  EXPECT_EQ(Bits(survey.range.Min), Bits(expected.Min));
  EXPECT_EQ(Bits(survey.range.Max), Bits(expected.Max));
  // Where the extremes stand, in the words of the window's grid (which reads it whole).
  EXPECT_EQ(ExtremesWords(survey.lowest, survey.highest), FieldExtremes(grid.View()));
  for (const auto& [columns, rows, sequence] : {std::tuple{3, 3, 1}, {7, 5, 2}, {40, 30, 3}}) {
    std::mt19937_64 draws(sequence);
    std::vector<double> some(std::size_t(columns) * rows);
    for (double& v : some) v = double(int(draws() % 4) - 1) * ((draws() & 1) ? -1.0 : 1.0);
    const Grid smallGrid(columns, rows, some);
    const GridSurvey smallSurvey = SurveyGrid(GridSource(smallGrid));
    EXPECT_EQ(ExtremesWords(smallSurvey.lowest, smallSurvey.highest),
              FieldExtremes(smallGrid.View()))
        << columns << " x " << rows;
  }
  // Zeros only: the sign of the first node in column order decides both ends.
  std::vector<double> zeros(std::size_t(columns) * rows, 0.0);
  zeros[std::size_t(columns) + 0] = -0.0;  // row 1, column 0: before row 0, column 1
  const Grid zeroGrid(columns, rows, zeros);
  EXPECT_EQ(Bits(SurveyGrid(GridSource(zeroGrid)).range.Min), Bits(RangeOf(zeroGrid.View()).Min));
}

TEST(Survey, CheckTellsGridsApart) {
  const Grid a(2, 2, {1, 2, 3, 4}), same(2, 2, {1, 2, 3, 4}), changed(2, 2, {1, 2, 3, 5}),
      swapped(2, 2, {2, 1, 3, 4}), noData(2, 2, {1, 2, 3, kNan});
  const auto check = [](const Grid& g) { return SurveyGrid(GridSource(g)).check; };
  EXPECT_EQ(check(a), check(same));
  EXPECT_NE(check(a), check(changed));
  EXPECT_NE(check(a), check(swapped));
  EXPECT_NE(check(a), check(noData));
}

// Progress is told after each band, rows in parts where one is wider than a band: the nodes
// surveyed so far, rising to all of them; what it throws stops the survey there.
TEST(Survey, TellsProgressAndStopsWhereItThrows) {
  const struct {
    int columns, rows;
    std::vector<long long> told;  // after each band
  } cases[] = {
      {3, 2, {6}},
      {1000, 1100, {524000, 1048000, 1100000}},         // bands of 524 rows
      {700000, 2, {524288, 700000, 1224288, 1400000}},  // each row in two parts
  };
  for (const auto& c : cases) {
    const Grid grid(c.columns, c.rows, std::vector<double>(std::size_t(c.columns) * c.rows, 1.5));
    std::vector<long long> told;
    const GridSurvey survey =
        SurveyGrid(GridSource(grid), [&](long long surveyed, long long nodes) {
          EXPECT_EQ(nodes, (long long)c.columns * c.rows);
          told.push_back(surveyed);
        });
    EXPECT_EQ(told, c.told) << c.columns << " x " << c.rows;
    EXPECT_EQ(survey.values, (long long)c.columns * c.rows);
    struct Stopped {};
    int calls = 0;
    EXPECT_THROW(SurveyGrid(GridSource(grid),
                            [&](long long, long long) {
                              ++calls;
                              throw Stopped();
                            }),
                 Stopped);
    EXPECT_EQ(calls, 1);
  }
}

// ---- Pictures from blocks ------------------------------------------------------------------

// Every pixel written, by place.
class Recorder : public PixelTarget {
 public:
  Recorder(long long width, long long height)
      : width_(width), pixels_(std::size_t(width * height), 0x12345678u) {}
  void SetPixel(int x, int y, TColor colour) override {
    pixels_[std::size_t(y * width_ + x)] = colour;
  }
  const std::vector<TColor>& Pixels() const { return pixels_; }

 private:
  long long width_;
  std::vector<TColor> pixels_;
};

TEST(BlockPicture, DrawsEveryPieceAsTheWholeGridDoes) {
  std::mt19937_64 random(11);
  const int columns = 9, rows = 7;
  std::vector<double> values(std::size_t(columns) * rows);
  for (double& v : values) v = double(random() % 2001) / 10 - 100;
  const Grid grid(columns, rows, values);
  const GridSource source(grid);
  // Spacings, sizes that do not divide evenly, and fewer pixels than nodes (where a piece
  // reads the two node rows of each pixel row).
  const std::pair<long long, long long> sizes[] = {{9, 7},   {17, 13}, {25, 19},
                                                   {81, 61}, {23, 17}, {5, 3}};
  for (const auto& [width, height] : sizes) {
    const FieldAxis x(columns, width), y(rows, height);
    const FieldPicture whole(FieldLayout{grid.View(), x, y}, -100, 100);
    const FieldPicture blocks(source, x, y, -100, 100);
    ASSERT_EQ(whole.Width(), blocks.Width());
    ASSERT_EQ(whole.Height(), blocks.Height());
    // Pieces of every shape: whole rows, parts of rows, single pixels.
    for (int trial = 0; trial < 40; ++trial) {
      const int top = int(random() % whole.Height()), left = int(random() % whole.Width());
      const int h = 1 + int(random() % (whole.Height() - top));
      const int w = 1 + int(random() % (whole.Width() - left));
      Recorder expected(whole.Width(), whole.Height()), got(whole.Width(), whole.Height());
      whole.Draw(expected, top, h, left, w);
      blocks.Draw(got, top, h, left, w);
      ASSERT_EQ(got.Pixels(), expected.Pixels()) << width << " x " << height << ", rows " << top
                                                 << "+" << h << ", columns " << left << "+" << w;
    }
  }
}

// The first row at the bottom: a flipped source reads as the grid with its rows reversed,
// any block of it.
TEST(FlippedRows, ReadsTheRowsLastFirst) {
  const int columns = 4, rows = 5;
  std::vector<double> values(std::size_t(columns) * rows), reversed(values.size());
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      values[std::size_t(r * columns + c)] = r * 10 + c;
      reversed[std::size_t((rows - 1 - r) * columns + c)] = r * 10 + c;
    }
  }
  const Grid grid(columns, rows, values), flippedGrid(columns, rows, reversed);
  const GridSource source(grid), expected(flippedGrid);
  const FlippedRows flipped(source);
  for (const auto& [top, count, left, width] : {std::tuple{0, 5, 0, 4}, std::tuple{1, 3, 1, 2},
                                                std::tuple{4, 1, 3, 1}, std::tuple{0, 2, 0, 4}}) {
    std::vector<double> got(std::size_t(count * width)), want(got.size());
    flipped.Read(top, count, left, width, got.data());
    expected.Read(top, count, left, width, want.data());
    EXPECT_EQ(got, want) << top << "+" << count << ", " << left << "+" << width;
  }
}

// ---- Files told apart by their bytes -------------------------------------------------------

struct FileCase {
  const char* name;
  std::string bytes;
  std::vector<double> values;  // row by row, 2 columns; or
  std::string error;           // the message ({} stands for the file's path)
  std::string noData = "";     // --nodata as typed
};

class OpenGridFile : public testing::TestWithParam<FileCase> {};

TEST_P(OpenGridFile, ByItsBytes) {
  const FileCase& c = GetParam();
  const std::filesystem::path path =
      std::filesystem::path(testing::TempDir()) / (std::string(c.name) + ".grid");
  std::ofstream(path, std::ios::binary) << c.bytes;
  GridRequest request;
  request.path = path.string();
  if (!c.noData.empty()) request.noData = std::stod(c.noData);
  try {
    const auto source = OpenGrid(request);
    ASSERT_TRUE(c.error.empty()) << "no error";
    const Grid grid = ReadWhole(*source);
    ASSERT_EQ(grid.Columns(), 2);
    ASSERT_EQ(grid.Values().size(), c.values.size());
    for (std::size_t i = 0; i < c.values.size(); ++i)
      EXPECT_EQ(Bits(grid.Values()[i]), Bits(c.values[i])) << "node " << i;
  } catch (const Exception& e) {
    std::string expected = c.error;
    if (const auto at = expected.find("{}"); at != std::string::npos)
      expected.replace(at, 2, path.string());
    EXPECT_EQ(e.what(), expected);
  }
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenGridFile,
    testing::Values(
        FileCase{"Text", "1 2\n3 4\n", {1, 2, 3, 4}, ""},
        FileCase{"NoDataValue", "1 -9999\n3 4\n", {1, kNan, 3, 4}, "", "-9999"},
        // A typo in the first row is still text: the text reader names the cell.
        FileCase{"TypoInTheFirstRow",
                 "1 x\n3 4\n",
                 {},
                 "row 1, column 2: 'x' is not a valid floating point value"},
        FileCase{"WordsAreNoGrid",
                 "hello world\n",
                 {},
                 "{} is not a grid: not text, .npy, .npz or a raster GDAL reads"},
        FileCase{"BinaryIsNoGrid",
                 std::string("\x01\x00\xff\x10 binary", 10),
                 {},
                 "{} is not a grid: not text, .npy, .npz or a raster GDAL reads"},
        FileCase{"EmptyFile", "", {}, "no numbers: a grid needs at least 2 rows and 2 columns"}),
    CaseName());

}  // namespace
