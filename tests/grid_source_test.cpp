// Grids read as pictures need them: the survey before drawing (range without no-data, the
// first infinity in column order), the picture drawn from blocks of a source against the
// picture drawn from the whole grid, and grid files told apart by their bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "io/grid_file.h"
#include "io/grid_survey.h"
#include "io/input.h"
#include "io/node_source.h"
#include "io/picture_source.h"
#include "runtime/errors.h"
#include "tests/named_case.h"
#include "tests/rewrite_in_place.h"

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

// What the arithmetic throws is told at its pixel, whatever the piece drawn: every pixel of
// the piece before it (top row first, each row left to right) written, that one not.
TEST(PixelNamedPicture, TellsThePixelWhereDrawingStopped) {
  constexpr double kMax = 1.7976931348623157e308;
  // Node column 1 spans the whole double range between node rows 1 and 2.
  const Grid grid(3, 3, {0, 0, 0, 0, kMax, 0, 0, -kMax, 0});
  const GridSource source(grid);
  const FieldAxis x(3, 9), y(3, 9);
  const FieldPicture field(source, x, y, -kMax, kMax);
  const PixelNamedPicture named(field);
  std::mt19937_64 random(5);
  int failed = 0, drawn = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const int top = int(random() % 9), left = int(random() % 9);
    const int h = 1 + int(random() % (9 - top)), w = 1 + int(random() % (9 - left));
    Recorder plain(9, 9), got(9, 9);
    bool plainFailed = false;
    try {
      field.Draw(plain, top, h, left, w);
    } catch (const EOverflow&) {
      plainFailed = true;
    }
    try {
      named.Draw(got, top, h, left, w);
      EXPECT_FALSE(plainFailed);
      ++drawn;
    } catch (const PixelError& e) {
      ++failed;
      EXPECT_TRUE(plainFailed);
      EXPECT_EQ(e.Message(), "pixel (" + std::to_string(e.X()) + ", " + std::to_string(e.Y()) +
                                 "): Floating point overflow");
      ASSERT_TRUE(e.X() >= left && e.X() < left + w && e.Y() >= top && e.Y() < top + h)
          << e.Message() << " outside rows " << top << "+" << h << ", columns " << left << "+" << w;
      for (long long py = top; py <= e.Y(); ++py) {
        for (long long px = left; px < (py < e.Y() ? left + w : e.X()); ++px)
          EXPECT_NE(got.Pixels()[std::size_t(py * 9 + px)], 0x12345678u) << px << ", " << py;
      }
      EXPECT_EQ(got.Pixels()[std::size_t(e.Y() * 9 + e.X())], 0x12345678u) << e.Message();
    }
    EXPECT_EQ(got.Pixels(), plain.Pixels());
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(drawn, 0);
}

// What reading the nodes throws passes on as it was thrown, told at no pixel.
TEST(PixelNamedPicture, PassesReadErrorsOn) {
  class Unreadable : public NodeSource {
   public:
    int Columns() const override { return 2; }
    int Rows() const override { return 2; }
    void Read(int, int, int, int, double*) const override {
      throw GridError(GridError::Worded{}, "g.npy", "Cannot read g.npy: Input/output error");
    }
    std::size_t HeldBytes() const override { return 0; }
  } unreadable;
  const FieldPicture field(unreadable, FieldAxis(2, 3), FieldAxis(2, 3), 0, 1);
  Recorder got(3, 3);
  try {
    PixelNamedPicture(field).Draw(got, 0, 3, 0, 3);
    ADD_FAILURE() << "drawn";
  } catch (const GridError& e) {
    EXPECT_EQ(e.Grid(), "g.npy");
    EXPECT_EQ(e.Message(), "Cannot read g.npy: Input/output error");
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
  int band = 1;                // --band
};

// A 2 x 2 float64 .npy of 1, 2, 3, 4, as numpy writes it: the header padded to 128 bytes.
std::string Npy2x2() {
  std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 2), }";
  header.resize(128 - 10 - 1, ' ');
  std::string bytes =
      std::string("\x93NUMPY\x01\x00", 8) + char(header.size() + 1) + '\0' + header + '\n';
  for (const double value : {1.0, 2.0, 3.0, 4.0})
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);  // little-endian here
  return bytes;
}

class OpenGridFile : public testing::TestWithParam<FileCase> {};

TEST_P(OpenGridFile, ByItsBytes) {
  const FileCase& c = GetParam();
  const std::filesystem::path path =
      std::filesystem::path(testing::TempDir()) / (std::string(c.name) + ".grid");
  std::ofstream(path, std::ios::binary) << c.bytes;
  GridRequest request;
  request.path = path.string();
  if (!c.noData.empty()) request.noData = std::stod(c.noData);
  request.band = c.band;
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
    const auto at = expected.find("{}");
    if (at != std::string::npos) expected.replace(at, 2, path.string());
    EXPECT_EQ(e.what(), expected);
    // A message in the reader's words that names the file carries the name as data, for the
    // command line and the window to pass on; the rest they name.
    const auto* named = dynamic_cast<const GridError*>(&e);
    EXPECT_EQ(named != nullptr, at != std::string::npos) << e.what();
    if (named != nullptr) {
      EXPECT_EQ(named->Grid(), path.string());
    }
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
        // Three wide, GDAL's XYZ driver would take the first row for its header: with one row
        // after it, it fails ("Couldn't determine X spacing"); with more, it reads points.
        FileCase{"TypoInTheFirstRowOfThree",
                 "1 2 x\n3 4 5\n",
                 {},
                 "row 1, column 3: 'x' is not a valid floating point value"},
        FileCase{"TypoInTheFirstRowOfThreeAndMoreRows",
                 "1 2 x\n0 0 5\n1 0 6\n0 1 7\n1 1 8\n",
                 {},
                 "row 1, column 3: 'x' is not a valid floating point value"},
        FileCase{"TypoInTheFirstRowOfCsv",
                 "# a comment\n\n1,x,3\n\n4,5,6\n",
                 {},
                 "row 1, column 2: 'x' is not a valid floating point value"},
        // A raster whose header's rows hold a word and a number is still GDAL's.
        FileCase{"EsriAsciiGrid",
                 "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n3 4\n",
                 {1, 2, 3, 4},
                 ""},
        FileCase{"GrassAsciiGrid",
                 "north: 2\nsouth: 0\neast: 2\nwest: 0\nrows: 2\ncols: 2\n1 2\n3 4\n",
                 {1, 2, 3, 4},
                 ""},
        FileCase{"WordsAreNoGrid",
                 "hello world\n",
                 {},
                 "{} is not a grid: not text, .npy, .npz or a raster GDAL reads"},
        FileCase{"BinaryIsNoGrid",
                 std::string("\x01\x00\xff\x10 binary", 10),
                 {},
                 "{} is not a grid: not text, .npy, .npz or a raster GDAL reads"},
        FileCase{"EmptyFile", "", {}, "no numbers: a grid needs at least 2 rows and 2 columns"},
        // Band 1 is every grid's; only a raster has more.
        FileCase{"TextBandOne", "1 2\n3 4\n", {1, 2, 3, 4}, "", "", 1},
        FileCase{
            "TextBandTwo", "1 2\n3 4\n", {}, "--band 2: {} is text, which has one band", "", 2},
        FileCase{"NpyBandOne", Npy2x2(), {1, 2, 3, 4}, "", "", 1},
        FileCase{"NpyBandThree",
                 Npy2x2(),
                 {},
                 "--band 3: {} is an .npy array, which has one band",
                 "",
                 3},
        // Told by its first bytes, before the archive is read.
        FileCase{"NpzBandTwo",
                 std::string("PK\x03\x04", 4) + std::string(60, '\0'),
                 {},
                 "--band 2: {} is an .npz archive, whose arrays have one band",
                 "",
                 2}),
    CaseName());

// ---- A file rewritten while it is read -----------------------------------------------------

// A folder of this process's own: the cases run in processes of their own, at once.
std::filesystem::path OwnFolder() {
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / ("rewritten" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  return folder;
}

// The same .npy as the one member of an .npz, stored or deflated (by Python's zipfile, with a
// fixed date: the archive's bytes are the array's alone).
std::string Npz(double first, bool deflated) {
  const std::filesystem::path npy = OwnFolder() / "member.npy", npz = OwnFolder() / "member.npz";
  std::ofstream(npy, std::ios::binary) << Npy3x3(first, false);
  const std::string command =
      std::string("/usr/bin/python3 -c \"import sys, zipfile\n") +
      "entry = zipfile.ZipInfo('grid.npy', (2020, 1, 1, 0, 0, 0))\n" +
      "entry.compress_type = zipfile." + (deflated ? "ZIP_DEFLATED" : "ZIP_STORED") + "\n" +
      "with zipfile.ZipFile(sys.argv[2], 'w') as z: z.writestr(entry, open(sys.argv[1], "
      "'rb').read())\" '" +
      npy.string() + "' '" + npz.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(npz, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(npy);
  std::filesystem::remove(npz);
  return bytes.str();
}

// An ESRI ASCII grid, which GDAL reads: its nodes from first up, printed at the same width.
std::string Ascii(double first, bool) {
  std::string text = "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
  for (int i = 0; i < 9; ++i) text += std::to_string(int(first) + i) + (i % 3 == 2 ? "\n" : " ");
  return text;
}

std::string Text(double first, bool) {
  std::string text;
  for (int i = 0; i < 9; ++i) text += std::to_string(int(first) + i) + (i % 3 == 2 ? "\n" : " ");
  return text;
}

struct RewriteCase {
  const char* name;
  const char* file;                                // its name (.asc: offered to GDAL)
  std::string (*bytes)(double first, bool other);  // the file, its nodes from first up
  bool other;                                      // passed on: Fortran order, deflated
  bool whileOpened;   // rewritten while it is opened; else after the survey
  bool keepModified;  // the modification time put back
  bool readAgain;     // its nodes read from the file after the survey; else kept as read
};

class RewrittenWhileRead : public testing::TestWithParam<RewriteCase> {};

// Nodes of one version of the file or none: a file read where it lies, rewritten since it was
// opened, fails the next read with its name; one kept as read gives what was read.
TEST_P(RewrittenWhileRead, NodesOfOneVersionOrNone) {
  const RewriteCase& c = GetParam();
  const std::filesystem::path path = OwnFolder() / c.file;
  std::ofstream(path, std::ios::binary) << c.bytes(1, c.other);
  const std::string rewritten = c.bytes(101, c.other);
  GridRequest request;
  request.path = path.string();
  if (c.whileOpened) {
    request.limits.onShape = [&](long long, long long) {
      RewriteInPlace(path, rewritten, c.keepModified);
    };
  }
  const std::string changed = path.string() + " changed while it was read";
  try {
    const auto source = OpenGrid(request);
    ASSERT_FALSE(c.whileOpened) << "no error";
    EXPECT_EQ(SurveyGrid(*source).range.Max, 9);
    RewriteInPlace(path, rewritten, c.keepModified);
    const Grid grid = ReadWhole(*source);
    ASSERT_FALSE(c.readAgain) << "no error; the first node read " << grid.Values()[0];
    for (int i = 0; i < 9; ++i) EXPECT_EQ(grid.Values()[std::size_t(i)], i + 1) << "node " << i;
  } catch (const Exception& e) {
    EXPECT_EQ(e.what(), changed);
  }
  std::filesystem::remove_all(OwnFolder());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RewrittenWhileRead,
    testing::Values(
        RewriteCase{"NpyAfterTheSurvey", "a.npy", Npy3x3, false, false, false, true},
        RewriteCase{"FortranNpyAfterTheSurvey", "f.npy", Npy3x3, true, false, false, true},
        RewriteCase{"NpyWithItsTimePutBack", "t.npy", Npy3x3, false, false, true, true},
        RewriteCase{"NpyWhileItsHeaderIsRead", "h.npy", Npy3x3, false, true, false, true},
        RewriteCase{"StoredNpzAfterTheSurvey", "s.npz", Npz, false, false, false, true},
        RewriteCase{"DeflatedNpzKeptAsRead", "d.npz", Npz, true, false, false, false},
        RewriteCase{"RasterAfterTheSurvey", "r.asc", Ascii, false, false, false, true},
        RewriteCase{"TextKeptAsRead", "k.txt", Text, false, false, false, false},
        RewriteCase{"TextWhileItIsRead", "w.txt", Text, false, true, false, false}),
    CaseName());

// A file replaced by renaming another over it (as an atomic writer saves), or unlinked, keeps
// the bytes it had: what was opened reads on as it was, and is no change of what was read.
TEST(ReplacedWhileRead, ReadsOnAsOpened) {
  for (const auto& [file, bytes] :
       {std::pair{"a.npy", &Npy3x3}, std::pair{"s.npz", &Npz}, std::pair{"r.asc", &Ascii}}) {
    for (const bool unlinked : {false, true}) {
      const std::filesystem::path path = OwnFolder() / file, next = OwnFolder() / "next";
      std::ofstream(path, std::ios::binary) << bytes(1, false);
      GridRequest request;
      request.path = path.string();
      const auto source = OpenGrid(request);
      EXPECT_EQ(SurveyGrid(*source).range.Max, 9) << file;
      if (unlinked) {
        std::filesystem::remove(path);
      } else {
        std::ofstream(next, std::ios::binary) << bytes(101, false);
        std::filesystem::rename(next, path);
      }
      try {
        const Grid grid = ReadWhole(*source);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(grid.Values()[std::size_t(i)], i + 1) << file;
      } catch (const Exception& e) {
        ADD_FAILURE() << file << (unlinked ? " unlinked: " : " renamed over: ") << e.what();
      }
      std::filesystem::remove_all(OwnFolder());
    }
  }
}

// ---- Opening never waits --------------------------------------------------------------------

// What OpenGrid says of path within a generous time, or that it waits: a writer is let in
// then (opening the pipe is all it takes), so that a test that fails does not hang.
std::string OpenedSays(const GridRequest& request) {
  auto opened = std::async(std::launch::async, [&]() -> std::string {
    try {
      return "opened " + std::to_string(OpenGrid(request)->Columns()) + " columns";
    } catch (const Exception& e) {
      return e.what();
    }
  });
  if (opened.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return opened.get();
  const int fd = ::open(request.path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
  return "waits (" + opened.get() + ")";
}

// A FIFO or a device is read only as a stream where the caller asks for streams (the command
// line); elsewhere (a window) it is refused at once, as a FIFO without a writer would hold the
// open without end.
TEST(OpenGridFile, StreamsNamedAreRefusedUnlessAskedFor) {
  const std::filesystem::path fifo = OwnFolder() / "grid.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  GridRequest request;
  request.path = fifo.string();
  EXPECT_EQ(OpenedSays(request),
            "Cannot read " + fifo.string() + ": it is a named pipe, not a file");
  request.path = "/dev/zero";
  EXPECT_EQ(OpenedSays(request), "Cannot read /dev/zero: it is a device, not a file");

  // Asked for, a FIFO is read as standard input is, its writer let in by the open.
  request.path = fifo.string();
  request.streams = true;
  std::thread writer([&] { std::ofstream(fifo) << "1 2 3\n4 5 6\n"; });
  EXPECT_EQ(OpenedSays(request), "opened 3 columns");
  writer.join();
  std::filesystem::remove_all(OwnFolder());
}

}  // namespace
