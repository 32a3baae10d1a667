// The C++ library against the program's own computation: the same colours and pixels, bit for
// bit, whatever the numbers' type and layout; its errors as the library's, with their places.
#include <colourfield/colourfield.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "colour/render.h"
#include "tests/named_case.h"

namespace {

using ::operator<<;
using colourfield::Array;
using colourfield::Error;
using colourfield::NumberType;
using colourfield::PixelFormat;

// kNaN is unequal to every number, itself included, so the tests check what it leads to (an
// error's text, a no-data colour) and do not compare it with a result.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Packs three bytes with the first one lowest, so that a pixel can be compared with a TColor: the
// bytes 0, 255, 0 give 0x00FF00. A fourth byte, the alpha of an RGBA pixel, is not read and needs
// its own check.
std::uint32_t RgbOf(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16; }

// What the program's scale says of value: its colour, or the message of its error.
std::string Expected(double min, double max, double value) {
  // Colour and error both come back as text, the colour in decimal, so one string comparison tells
  // whether the library agrees with the program in either outcome.
  try {
    return std::to_string(ValueToColor(min, max, value));
  } catch (const Exception& e) {
    return e.Message();
  }
}

// Values that sit on, beside and between the band limits of a range, and far beyond it.
std::vector<double> HardValues(double min, double max) {
  // The last four lie outside the range: one full range above max and one below min (200 and -100
  // for 0 to 100), then two so far off that a narrow range overflows on them. The zeros of both
  // signs and the two subnormal numbers test values around zero.
  std::vector<double> values = {
      min, max, -0.0, 0.0, 1e-310, -1e-310, 2 * max - min, min - (max - min), 1e300, -1e300};
  const ColourScale scale(min, max);
  for (int i = 0; i < 5; ++i) {
    // Each limit goes in with its nearest double on either side, since a limit rounded differently
    // by one unit in the last place would change the colour of just these values.
    const double limit = scale.Limit(i);
    values.push_back(limit);
    values.push_back(std::nextafter(limit, kInf));
    values.push_back(std::nextafter(limit, -kInf));
  }
  // Both ends are included, 1021 values evenly spaced: for 0 to 100, k = 510 gives 50.
  for (int k = 0; k <= 1020; ++k) values.push_back(min + (max - min) * (k / 1020.0));
  return values;
}

// The two ends as handed to both scales. min may be the greater one, for a scale that runs
// downwards.
struct RangeCase {
  const char* name;
  double min, max;
};

// The instantiated suite carries the prefix Ranges/, which keeps it apart from the plain tests
// that use the same suite name further down. Those have no parameter to ask for.
class ScaleColours : public testing::TestWithParam<RangeCase> {};

TEST_P(ScaleColours, AreTheProgramsColoursBitForBit) {
  const RangeCase& range = GetParam();
  std::vector<double> values = HardValues(range.min, range.max);
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> spread(range.min - (range.max - range.min) / 8,
                                                range.max + (range.max - range.min) / 8);
  for (int i = 0; i < 20000; ++i) values.push_back(spread(random));
  const colourfield::Scale scale(range.min, range.max);
  // One at a time, errors included; then all that have a colour in one array.
  std::vector<double> coloured;
  // The single calls do two jobs: they compare each outcome with the program's, and they sort out
  // the values that have a colour. The array calls below need such a list, because a value without
  // a colour ends a call with an error.
  for (const double value : values) {
    std::string got;
    try {
      got = std::to_string(RgbOf(scale.Colour(value).data()));
      // Reached when Colour has not thrown, so coloured holds no value that would stop the array
      // calls.
      coloured.push_back(value);
    } catch (const Error& e) {
      got = e.what();
    }
    ASSERT_EQ(got, Expected(range.min, range.max, value)) << "value " << value;
  }
  std::vector<std::uint8_t> out(coloured.size() * 3);
  scale.Colours(Array::Of(coloured.data(), std::ptrdiff_t(coloured.size())), out.data(),
                out.size());
  // A fresh comparison with the program, not with the single calls, so the array path is held to
  // the same reference.
  for (std::size_t i = 0; i < coloured.size(); ++i) {
    ASSERT_EQ(RgbOf(&out[3 * i]), ValueToColor(range.min, range.max, coloured[i]))
        << "value " << coloured[i];
  }
  // Many values in one call (coloured from a table of buckets over the range): the same.
  std::vector<double> many;
  // Whole copies of coloured are appended until there are at least 262144 values. With 21046
  // values, the count if none fails, that takes 13 copies. Cutting the last copy short would do no
  // harm, but the order within each must stay, as the check below relies on it.
  while (many.size() < (std::size_t{1} << 18))
    many.insert(many.end(), coloured.begin(), coloured.end());
  std::vector<std::uint8_t> manyOut(many.size() * 3);
  scale.Colours(Array::Of(many.data(), std::ptrdiff_t(many.size())), manyOut.data(),
                manyOut.size());
  // Value i is a repeat of value i % coloured.size(), whose colour in out has already been checked
  // against the program, so comparing with out is enough.
  for (std::size_t i = 0; i < many.size(); ++i) {
    ASSERT_EQ(RgbOf(&manyOut[3 * i]), RgbOf(&out[3 * (i % coloured.size())]))
        << "value " << many[i];
  }
}

// The odd ranges strain the arithmetic in different ways. Tiny is so narrow that a far value such
// as 1e300 overflows when scaled to it, Huge has ends near the limit of a double, and the whole of
// Subnormal is smaller than the smallest normal double.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ScaleColours,
    testing::Values(RangeCase{"Percent", 0, 100}, RangeCase{"Reversed", 100, 0},
                    RangeCase{"Awkward", 10, 990}, RangeCase{"Negative", -7.25, -3.5},
                    RangeCase{"Tiny", 1, 1 + 1e-12}, RangeCase{"Huge", -1e307, 1e307},
                    RangeCase{"Subnormal", 0, 1e-310}),
    CaseName());

// Every number type, either byte order, in a layout that is not contiguous: the colours of
// the doubles numpy's astype(float64) makes.
template <typename T>
std::vector<char> Stored(const std::vector<double>& values, bool swapped, int gap) {
  // Elements start gap element sizes apart: with gap 3, a double begins every 24 bytes. The bytes
  // between them stay zero, so a reader that ignores the stride picks up zeros in place of values.
  std::vector<char> bytes(values.size() * sizeof(T) * gap);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The value must fit T, since converting a double to an integer type that cannot hold it is
    // undefined in C++. The callers' values of 0 to 100 fit even a signed byte.
    const T v = static_cast<T>(values[i]);
    char raw[sizeof(T)];
    // Copying through raw bytes avoids writing a T at an address in a char buffer that may not be
    // aligned for it.
    std::memcpy(raw, &v, sizeof(T));
    // Swapped means the reverse of the host's own order, whichever that is. For the one-byte types
    // this changes nothing.
    if (swapped) std::reverse(raw, raw + sizeof(T));
    std::memcpy(&bytes[i * sizeof(T) * gap], raw, sizeof(T));
  }
  return bytes;
}

// The three parts that describe the type must agree: bytes is the size of one element of type, and
// store must be the Stored of the matching C++ type. The test computes its strides from bytes,
// while store uses sizeof(T).
struct TypeCase {
  const char* name;
  NumberType type;
  int bytes;
  std::vector<char> (*store)(const std::vector<double>&, bool, int);
};

class TypedColours : public testing::TestWithParam<TypeCase> {};

TEST_P(TypedColours, ReadEachTypeInEitherByteOrderAndAnyStride) {
  const TypeCase& t = GetParam();
  // Whole numbers every type holds (the unsigned ones only from 0).
  std::vector<double> values;
  for (int v = 0; v <= 100; ++v) values.push_back(v);
  for (const bool swapped : {false, true}) {
    // Any gap above 1 makes the array non-contiguous. The array below starts at the last element
    // and steps back, by 24 bytes a time for doubles.
    const int gap = 3;
    const std::vector<char> bytes = t.store(values, swapped, gap);
    // As a 1-d array read backwards through a negative stride.
    Array array{bytes.data() + (values.size() - 1) * t.bytes * gap,
                t.type,
                swapped,
                {std::ptrdiff_t(values.size())},
                {-std::ptrdiff_t(t.bytes) * gap}};
    std::vector<std::uint8_t> out(values.size() * 3);
    // The range 3 to 97 is narrower than the values 0 to 100, so values beyond both ends are read
    // and coloured as well.
    colourfield::Scale(3, 97).Colours(array, out.data(), out.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The negative stride reverses the order, so the expected value is counted from the end:
      // element 0 is values[100], which is 100, and element 100 is 0.
      ASSERT_EQ(std::to_string(RgbOf(&out[3 * i])), Expected(3, 97, values[values.size() - 1 - i]))
          << "element " << i << (swapped ? " swapped" : "");
    }
  }
}

// Each row pairs a NumberType with its element size and the Stored that writes it. A new number
// type needs a row here to be tested in both byte orders.
INSTANTIATE_TEST_SUITE_P(
    Types, TypedColours,
    testing::Values(TypeCase{"Float64", NumberType::kFloat64, 8, Stored<double>},
                    TypeCase{"Float32", NumberType::kFloat32, 4, Stored<float>},
                    TypeCase{"Int8", NumberType::kInt8, 1, Stored<std::int8_t>},
                    TypeCase{"Int16", NumberType::kInt16, 2, Stored<std::int16_t>},
                    TypeCase{"Int32", NumberType::kInt32, 4, Stored<std::int32_t>},
                    TypeCase{"Int64", NumberType::kInt64, 8, Stored<std::int64_t>},
                    TypeCase{"UInt8", NumberType::kUInt8, 1, Stored<std::uint8_t>},
                    TypeCase{"UInt16", NumberType::kUInt16, 2, Stored<std::uint16_t>},
                    TypeCase{"UInt32", NumberType::kUInt32, 4, Stored<std::uint32_t>},
                    TypeCase{"UInt64", NumberType::kUInt64, 8, Stored<std::uint64_t>}),
    CaseName());

TEST(ScaleColours, FollowCOrderThroughATransposedArray) {
  // A 3 x 4 array stored column by column (Fortran order): element (i, j) at j * 3 + i.
  std::vector<double> stored(12);
  // Twelve different values, 0 to 88 in steps of 8, so that an element taken from the wrong place
  // shows up as a different value.
  for (int k = 0; k < 12; ++k) stored[k] = k * 8;
  // Strides are in bytes: one step down a row moves 8, one step along a column index moves 3 * 8 =
  // 24. Element (1, 2) is thus at byte 8 + 48 = 56, which is stored[7].
  const Array array{stored.data(), NumberType::kFloat64, false, {3, 4}, {8, 24}};
  std::vector<std::uint8_t> out(12 * 4);
  colourfield::Scale(0, 88).Colours(array, out.data(), out.size(), PixelFormat::kRgba);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      // The output runs row by row whatever the layout of the input. Element (1, 2) becomes pixel
      // 1 * 4 + 2 = 6, though it was stored at index 7.
      const std::uint8_t* p = &out[(i * 4 + j) * 4];
      EXPECT_EQ(RgbOf(p), ValueToColor(0, 88, stored[j * 3 + i])) << i << ", " << j;
      // A value with a colour is fully opaque. RgbOf leaves this byte out, hence the separate
      // check.
      EXPECT_EQ(p[3], 255);
    }
  }
}

TEST(ScaleColours, ShowNoDataAsAsked) {
  const std::vector<double> values = {kNaN, 50, -9999};
  // Two marks are set together, and either is enough: NaN through the nan flag and -9999 through
  // value. Without the flag a NaN is an error, as the ScaleErrors cases show.
  colourfield::NoData noData;
  noData.nan = true;
  noData.value = -9999;
  noData.colour = {1, 2, 3};
  std::vector<std::uint8_t> rgb(9), rgba(12);
  const colourfield::Scale scale(0, 100);
  scale.Colours(Array::Of(values.data(), 3), rgb.data(), rgb.size(), PixelFormat::kRgb, noData);
  scale.Colours(Array::Of(values.data(), 3), rgba.data(), rgba.size(), PixelFormat::kRgba, noData);
  // In RGB both no-data elements take the chosen colour 1, 2, 3. The 50 between them, halfway from
  // 0 to 100, is green.
  EXPECT_EQ(rgb, std::vector<std::uint8_t>({1, 2, 3, 0, 255, 0, 1, 2, 3}));
  // In RGBA the chosen colour is not used: no data is four zero bytes, fully transparent.
  EXPECT_EQ(rgba, std::vector<std::uint8_t>({0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0}));
}

// One array that fails part way through. The shape decides how the message names the place:
// several indices in brackets, one bare index, or none at all for the empty shape, which is an
// array of a single value.
struct ErrorCase {
  const char* name;
  double min, max;
  std::vector<double> values;
  std::vector<std::ptrdiff_t> shape;
  Error::Kind kind;
  const char* message;
  std::size_t written;  // colours written before the error
};

class ScaleErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ScaleErrors, NameTheElementAndKeepTheColoursBeforeIt) {
  const ErrorCase& c = GetParam();
  const colourfield::Scale scale(c.min, c.max);
  // The 7s mark bytes that nothing has written, so the loop at the end can tell an untouched
  // colour from a written one.
  std::vector<std::uint8_t> out(c.values.size() * 3, 7);
  // Empty strides stand for contiguous elements in C order, so the values can be listed as they
  // lie.
  const Array array{c.values.data(), NumberType::kFloat64, false, c.shape, {}};
  try {
    scale.Colours(array, out.data(), out.size());
    // Records the failure and leaves the test, so the output is not examined when no error came.
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_STREQ(e.what(), c.message);
  }
  // Colours before the failing element must be complete and right; those from it onwards must
  // still be 7, 7, 7, which RgbOf reads as 0x070707.
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    if (i < c.written) {
      EXPECT_EQ(RgbOf(&out[3 * i]), ValueToColor(c.min, c.max, c.values[i])) << i;
    } else {
      EXPECT_EQ(RgbOf(&out[3 * i]), 0x070707u) << i;
    }
  }
}

// In shape 2 x 3 the NaN at position 5 is index (1, 2), as 1 * 3 + 2 = 5, counted from 0. With min
// and max both 5, the value 5 gives an invalid operation and 6 a division by zero, just as 0/0 and
// 1/0 differ. In Overflow, a distance of about 1e300 over a range of about 1e-12 would be near
// 1e312, past the largest double.
INSTANTIATE_TEST_SUITE_P(Cases, ScaleErrors,
                         testing::Values(ErrorCase{"NaN",
                                                   0,
                                                   100,
                                                   {1, 2, 3, 4, 5, kNaN},
                                                   {2, 3},
                                                   Error::Kind::kInvalidArgument,
                                                   "index (1, 2): nan is not a finite number",
                                                   5},
                                         ErrorCase{"Infinity",
                                                   0,
                                                   100,
                                                   {1, -kInf},
                                                   {2},
                                                   Error::Kind::kInvalidArgument,
                                                   "index 1: -inf is not a finite number",
                                                   1},
                                         ErrorCase{"EmptyRange",
                                                   5,
                                                   5,
                                                   {5, 6},
                                                   {2},
                                                   Error::Kind::kInvalidOp,
                                                   "index 0: Invalid floating point operation",
                                                   0},
                                         ErrorCase{"EmptyRangeAwayFromIt",
                                                   5,
                                                   5,
                                                   {6, 5},
                                                   {2},
                                                   Error::Kind::kZeroDivide,
                                                   "index 0: Floating point division by zero",
                                                   0},
                                         ErrorCase{"OneValue",
                                                   5,
                                                   5,
                                                   {6},
                                                   {},
                                                   Error::Kind::kZeroDivide,
                                                   "Floating point division by zero",
                                                   0},
                                         ErrorCase{"Overflow",
                                                   1,
                                                   1 + 1e-12,
                                                   {1, 1e300},
                                                   {2},
                                                   Error::Kind::kOverflow,
                                                   "index 1: Floating point overflow",
                                                   1}),
                         CaseName());

TEST(ScaleErrors, RefuseWhatCannotBeRead) {
  const colourfield::Scale scale(0, 1);
  const double values[4] = {0, 0.25, 0.5, 1};
  std::uint8_t out[12];
  // Gives the text of the error, not its kind. The byte count is passed separately from out so
  // that a size smaller than the real buffer can be claimed.
  const auto kindOf = [&](const Array& array, std::size_t bytes) {
    try {
      scale.Colours(array, out, bytes);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // Four colours need 12 bytes, so 11 is one short.
  EXPECT_EQ(kindOf(Array::Of(values, 4), 11), "a buffer of 11 bytes for 4 colours of 3 bytes");
  // Strides may be left out altogether, but if given there must be one for each dimension.
  EXPECT_EQ(kindOf(Array{values, NumberType::kFloat64, false, {2, 2}, {8}}, 12),
            "an array with 2 dimensions and 1 strides");
  EXPECT_EQ(kindOf(Array{values, NumberType::kFloat64, false, {-1}, {}}, 12),
            "an array's shape holds a negative size");
  EXPECT_EQ(kindOf(Array{values, static_cast<NumberType>(99), false, {4}, {}}, 12),
            "unknown number type 99");
  // A size of 0 in the shape leaves no elements to read, so a null data pointer and an output of 0
  // bytes are accepted.
  EXPECT_EQ(kindOf(Array{nullptr, NumberType::kFloat64, false, {0, 5}, {}}, 0), "no error");
}

// A range end that is not finite is refused as such, not met later as an overflow.
TEST(ScaleErrors, RefuseARangeEndThatIsNotFinite) {
  // Puts the kind's number before the message, so that one comparison checks both. The kind
  // matters here, since an infinite end must count as an invalid argument and not as an overflow.
  const auto errorOf = [](auto make) {
    try {
      make();
    } catch (const Error& e) {
      return std::to_string(static_cast<int>(e.kind())) + " " + e.what();
    }
    return std::string("no error");
  };
  const std::string invalid = std::to_string(static_cast<int>(Error::Kind::kInvalidArgument));
  // Nothing is coloured: the constructor itself must throw. The message names the end at fault,
  // Min or Max.
  EXPECT_EQ(errorOf([] { colourfield::Scale(kNaN, 1); }),
            invalid + " Min: nan is not a finite number");
  EXPECT_EQ(errorOf([] { colourfield::Scale(0, -kInf); }),
            invalid + " Max: -inf is not a finite number");
  const double grid[4] = {1, 2, 3, 4};
  colourfield::FieldOptions options;
  options.min = 0;
  options.max = kInf;
  // The grid's own values are fine, so the error can come from the options alone.
  EXPECT_EQ(errorOf([&] { colourfield::Field(Array::Grid(grid, 2, 2), options); }),
            invalid + " Max: inf is not a finite number");
}

// A grid of rows x columns with some NaN, its values as the program's Grid holds them.
std::vector<double> RandomGrid(std::mt19937_64& random, int rows, int columns, int nans) {
  std::uniform_real_distribution<double> value(-50, 50);
  std::vector<double> grid(std::size_t(rows) * columns);
  for (double& v : grid) v = value(random);
  // The same node may be drawn twice, so there are at most nans NaN nodes, yet at least one
  // whenever nans is above 0. The caller's HasNoData check depends on that. Its grids have 4 nodes
  // or more and at most 2 NaN, so some values are left.
  for (int k = 0; k < nans; ++k) grid[random() % grid.size()] = kNaN;
  return grid;
}

// The program's render of the same grid, as colours with no-data marked.
std::vector<TColor> ProgramPixels(const std::vector<double>& values, int rows, int columns,
                                  long long width, long long height, double min, double max,
                                  bool lower) {
  // Row 0 is at the top in the program's picture. For a lower origin the rows are therefore copied
  // in reverse order first: with 3 rows, row 0 goes to row 2 and row 1 stays.
  std::vector<double> drawn = values;
  if (lower) {
    for (int r = 0; r < rows; ++r)
      std::copy_n(&values[std::size_t(rows - 1 - r) * columns], columns,
                  &drawn[std::size_t(r) * columns]);
  }
  // Grid takes the columns before the rows, the reverse of this function's own parameters.
  const Grid grid(columns, rows, drawn);
  const FieldLayout field(grid.View(), FieldAxis(columns, width), FieldAxis(rows, height));
  // Collects what RenderField draws in one row-by-row array, so that pixel (x, y) is at y * width
  // + x, the order in which the library's output is compared.
  struct Target : PixelTarget {
    std::vector<TColor> pixels;
    long long width;
    void SetPixel(int x, int y, TColor c) override { pixels[y * width + x] = c; }
  } target;
  target.width = width;
  // The filler has a nonzero top byte, which RgbOf never produces, so a pixel left undrawn cannot
  // pass for a colour.
  target.pixels.assign(width * height, 0x12345678);
  RenderField(field, min, max, target, 0, static_cast<int>(height));
  return target.pixels;
}

TEST(FieldRender, IsTheProgramsPictureInAnyPartsAndThreads) {
  std::mt19937_64 random(25);
  for (int trial = 0; trial < 24; ++trial) {
    // Sides of 2 to 10 nodes; 2 is the least that a grid may have.
    const int rows = 2 + random() % 9, columns = 2 + random() % 9;
    const std::vector<double> values = RandomGrid(random, rows, columns, trial % 3);
    colourfield::FieldOptions options;
    // The remainder by 4 selects how the picture's size is set: 0 leaves the defaults, 1 gives a
    // cell size, 2 the width alone, 3 width and height. The remainders by 3, 5 and 2 choose the
    // NaN count, the range and the origin, so the settings meet in changing combinations.
    if (trial % 4 == 1) options.cellX = 1 + random() % 7;
    if (trial % 4 == 2) options.width = 2 + random() % 60;
    if (trial % 4 == 3) {
      options.width = 2 + random() % 60;
      options.height = 2 + random() % 60;
    }
    // A fixed range of -20 to 30 leaves some of the values, drawn from -50 to 50, outside it. In
    // the other trials the range comes from the data.
    if (trial % 5 == 0) {
      options.min = -20;
      options.max = 30;
    }
    options.origin = trial % 2 ? colourfield::Origin::kLower : colourfield::Origin::kUpper;
    const colourfield::Field field(Array::Grid(values.data(), rows, columns), options);
    // Size and range are taken from the field and handed to the program, so this test compares the
    // pixels for a given size and range. It does not check how the field arrives at those four
    // numbers.
    const long long w = field.Width(), h = field.Height();
    const std::vector<TColor> expected =
        ProgramPixels(values, rows, columns, w, h, field.Min(), field.Max(), trial % 2);
    EXPECT_EQ(field.HasNoData(), trial % 3 != 0);
    // The whole, as RGBA; then RGB in strips of a few rows and columns on two threads.
    std::vector<std::uint8_t> rgba(w * h * 4), rgb(w * h * 3, 0);
    field.Render(rgba.data(), rgba.size(), w * 4, PixelFormat::kRgba, 0, h);
    // Each call to strips draws bands of 3 rows and skips the next 3. Started at 0 it covers rows
    // 0 to 2, 6 to 8 and so on; started at 3, rows 3 to 5, 9 to 11. The two threads thus share the
    // field but write to no common byte.
    const auto strips = [&](long long first) {
      for (long long y = first; y < h; y += 6) {
        const long long rowsHere = std::min(3LL, h - y);
        for (long long x = 0; x < w; x += 5) {
          const long long columnsHere = std::min(5LL, w - x);
          // The pointer is to the part's first pixel, and the size is what remains of the buffer
          // from there. The stride remains that of the whole picture: with w = 12, the part at x =
          // 5, y = 3 starts at byte (3 * 12 + 5) * 3 = 123.
          field.Render(&rgb[(y * w + x) * 3], rgb.size() - (y * w + x) * 3, w * 3,
                       PixelFormat::kRgb, y, rowsHere, x, columnsHere);
        }
      }
    };
    std::thread other(strips, 3);
    strips(0);
    // Both halves must be finished before rgb is read.
    other.join();
    for (long long i = 0; i < w * h; ++i) {
      // The program marks no data with a colour of its own. The library is expected to give
      // transparent zeros in RGBA and white, its default no-data colour, in RGB.
      const bool noData = expected[i] == kNoDataColour;
      ASSERT_EQ(RgbOf(&rgba[i * 4]), noData ? 0u : expected[i])
          << "trial " << trial << " pixel " << i;
      ASSERT_EQ(rgba[i * 4 + 3], noData ? 0 : 255);
      ASSERT_EQ(RgbOf(&rgb[i * 3]), noData ? 0xFFFFFFu : expected[i]) << "trial " << trial;
    }
  }
}

TEST(FieldRender, ReadsAnyTypeAndLayoutWithItsNoDataValue) {
  // int16, big-endian, transposed (Fortran order), -1 marking no data.
  const int rows = 3, columns = 4;
  const std::int16_t grid[rows][columns] = {{0, 10, 20, 30}, {40, -1, 60, 70}, {80, 90, 100, 110}};
  std::vector<char> stored(rows * columns * 2);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      // Going through the unsigned type makes the bytes of -1 well defined, 0xFF and 0xFF, before
      // the shift.
      const std::uint16_t v = static_cast<std::uint16_t>(grid[r][c]);
      // The high byte is written first. The array below calls this swapped, which holds on a
      // little-endian host. Node (r, c) is at element c * 3 + r.
      stored[(c * rows + r) * 2] = static_cast<char>(v >> 8);
      stored[(c * rows + r) * 2 + 1] = static_cast<char>(v);
    }
  colourfield::FieldOptions options;
  options.noData = -1;
  options.cellX = 3;
  // One row down is 2 bytes and one column along is 3 * 2 = 6. Node (1, 2) is at 2 + 12 = 14
  // bytes, where the loop above put it.
  const colourfield::Field field(
      Array{stored.data(), NumberType::kInt16, true, {rows, columns}, {2, rows * 2}}, options);
  std::vector<double> doubles;
  // The program's grid knows no-data only as NaN, so -1 is replaced for the reference picture.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) doubles.push_back(grid[r][c] == -1 ? kNaN : grid[r][c]);
  // The minimum is 0 and not -1: nodes marked as no data take no part in finding the range.
  EXPECT_EQ(field.Min(), 0);
  EXPECT_EQ(field.Max(), 110);
  const long long w = field.Width(), h = field.Height();
  // A cell of 3 pixels lies between neighbouring nodes, with one more pixel for the last node: (4
  // - 1) * 3 + 1 = 10 wide and (3 - 1) * 3 + 1 = 7 high. cellY was not given and follows cellX.
  ASSERT_EQ(w, 10);
  ASSERT_EQ(h, 7);
  const std::vector<TColor> expected = ProgramPixels(doubles, rows, columns, w, h, 0, 110, false);
  std::vector<std::uint8_t> rgb(w * h * 3);
  field.Render(rgb.data(), rgb.size(), w * 3, PixelFormat::kRgb, 0, h);
  for (long long i = 0; i < w * h; ++i)
    EXPECT_EQ(RgbOf(&rgb[i * 3]), expected[i] == kNoDataColour ? 0xFFFFFFu : expected[i]) << i;
}

std::string FieldError(const std::vector<double>& values, std::vector<std::ptrdiff_t> shape,
                       const colourfield::FieldOptions& options = {}) {
  // Building and drawing share one try block, because some errors are found when the grid is read
  // and others, such as an overflowing blend, when a pixel is drawn.
  try {
    const colourfield::Field field(
        Array{values.data(), NumberType::kFloat64, false, std::move(shape), {}}, options);
    std::vector<std::uint8_t> out(field.Width() * field.Height() * 3, 0);
    field.Render(out.data(), out.size(), field.Width() * 3, PixelFormat::kRgb, 0, field.Height());
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(FieldErrors, NameThePlace) {
  colourfield::FieldOptions cell1;
  cell1.cellX = 1;
  colourfield::FieldOptions halfRange;
  halfRange.min = 0;
  EXPECT_EQ(FieldError({1, 2, 3, 4}, {4}), "a grid has 2 dimensions (rows, columns), not 1");
  EXPECT_EQ(FieldError({1, 2, 3}, {1, 3}),
            "a grid of 1 x 3 nodes; it needs at least 2 x 2, at most 2147483647 a side");
  // Places in a grid are counted from 1, unlike the indices in a Scale's messages: the third value
  // of a 2 x 2 grid is row 2, column 1.
  EXPECT_EQ(FieldError({1, 2, kInf, 4}, {2, 2}), "row 2, column 1: inf is not a finite number");
  EXPECT_EQ(FieldError({kNaN, kNaN, kNaN, kNaN}, {2, 2}),
            "the grid holds no values: every node is no-data");
  // Equal values span no range, so one cannot be taken from the data and the caller has to give
  // it.
  EXPECT_EQ(FieldError({440, 440, 440, 440}, {2, 2}),
            "every value is 440; give the range, Min and Max");
  EXPECT_EQ(FieldError({1, 2, 3, 4}, {2, 2}, halfRange), "a range needs both Min and Max");
}

// The first pixel in order, top row first, whose blend or colour leaves the double range, as
// the program's SampleField and ValueToColor find it.
std::string FirstFailingPixel(const std::vector<double>& values, int rows, int columns, int cell,
                              double min, double max) {
  // Tries every pixel in the order in which the message is expected to name them, left to right
  // within a row. SampleField and ValueToColor can each throw, and the first to do so decides the
  // text. Unlike grid nodes, pixels are counted from 0, and x comes before y.
  const Grid grid(columns, rows, values);
  const FieldLayout field(grid.View(), cell);
  for (long long y = 0; y < field.Height(); ++y) {
    for (long long x = 0; x < field.Width(); ++x) {
      try {
        ValueToColor(min, max, SampleField(field, x, y));
      } catch (const Exception& e) {
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): " + e.Message();
      }
    }
  }
  return "no error";
}

TEST(FieldErrors, NameThePixelWhereTheBlendOverflows) {
  // Every value is finite, so each grid passes when it is read. Trouble starts between nodes: from
  // -1.5e308 to 1.5e308 is a difference of 3e308, while a double ends near 1.8e308.
  const struct {
    std::vector<double> values;
    int rows, columns, cell;
  } cases[] = {{{-1.5e308, 1.5e308, 0, 0}, 2, 2, 1},
               {{0, 0, 0, 0, -1.5e308, 1.5e308}, 2, 3, 2},
               {{0, 1.7e308, 0, -1.7e308, 0, 0, 0, 0, 0}, 3, 3, 5}};
  for (const auto& c : cases) {
    colourfield::FieldOptions options;
    options.cellX = c.cell;
    options.min = -1;
    options.max = 1;
    const std::string expected = FirstFailingPixel(c.values, c.rows, c.columns, c.cell, -1, 1);
    // Makes sure the case does overflow. If neither side failed, both would say "no error" and the
    // comparison would prove nothing.
    ASSERT_NE(expected, "no error");
    EXPECT_EQ(FieldError(c.values, {c.rows, c.columns}, options), expected);
  }
}

TEST(FieldErrors, RefuseABufferOrPartThatDoesNotFit) {
  const std::vector<double> values = {0, 1, 2, 3};
  colourfield::FieldOptions options;
  // Two nodes a side with a cell of 4 make a picture of 4 + 1 = 5 pixels a side, so a full RGB row
  // is 15 bytes and the whole 75.
  options.cellX = 4;
  const colourfield::Field field(Array::Grid(values.data(), 2, 2), options);
  std::vector<std::uint8_t> out(5 * 5 * 3);
  const auto message = [&](std::size_t bytes, std::ptrdiff_t stride, long long y, long long rows,
                           long long x, long long columns) {
    try {
      field.Render(out.data(), bytes, stride, PixelFormat::kRgb, y, rows, x, columns);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(out.size(), 15, 0, 5, 0, 5), "no error");
  // One byte short of the 5 * 15 = 75 needed.
  EXPECT_EQ(message(out.size() - 1, 15, 0, 5, 0, 5),
            "a buffer of 74 bytes, 15 a row, for 5 rows of 15 bytes");
  // A row of 15 bytes does not fit a stride of 14, even though the total size is enough.
  EXPECT_EQ(message(out.size(), 14, 0, 5, 0, 5),
            "a buffer of 75 bytes, 14 a row, for 5 rows of 15 bytes");
  // The end of a part is exclusive: 3 rows from row 3 end at 6, past the picture's 5.
  EXPECT_EQ(message(out.size(), 15, 3, 3, 0, 5),
            "rows 3 to 6, columns 0 to 5 of a picture of 5 x 5 pixels");
  EXPECT_EQ(message(out.size(), 15, 0, 1, -1, 2),
            "rows 0 to 1, columns -1 to 1 of a picture of 5 x 5 pixels");
}

// What a caller may hand over by mistake: each refused with Error, never a crash.
struct MisuseCase {
  const char* name;
  std::function<void()> call;
  const char* message;  // "" where the call is fine
};

class Misuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(Misuse, IsRefusedWithTheLibrarysError) {
  const MisuseCase& c = GetParam();
  // Stays empty when the call returns normally, which is what the cases with an empty message
  // expect.
  std::string got = "";
  try {
    c.call();
  } catch (const Error& e) {
    // Misuse has one kind for all cases. An exception of another type is not caught here and fails
    // the test.
    EXPECT_EQ(e.kind(), Error::Kind::kInvalidArgument);
    got = e.what();
  }
  EXPECT_EQ(got, c.message);
}

// Also serves as a 2 x 2 grid with rows 0, 1 and 2, 3, so its values run from 0 to 3.
const double kFour[4] = {0, 1, 2, 3};

colourfield::Field FieldOf(const colourfield::FieldOptions& options = {}) {
  return colourfield::Field(Array::Grid(kFour, 2, 2), options);
}

// The options with one change made by set.
colourfield::FieldOptions With(void (*set)(colourfield::FieldOptions&)) {
  // Starts from the defaults, so a case differs from a plain field in just what set changes. As
  // set is a plain function pointer, a lambda passed here cannot capture.
  colourfield::FieldOptions options;
  set(options);
  return options;
}

// A Scale or Field whose state went to another, by construction or by assignment.
template <typename T>
T MovedFrom(T object) {
  // The state moves into other and ends with it. Returning object moves it once more, so a Scale
  // or Field already moved from must allow another move without an error; the refusal is due when
  // it is used.
  const T other(std::move(object));
  return object;
}
template <typename T>
T MovedFrom(T object, T other) {
  // Here other already has a state, which the assignment replaces. The number of arguments selects
  // between this overload and the one above.
  other = std::move(object);
  return object;
}

// A null buffer is refused where there is something to write, and accepted for no colours or no
// rows. The message gives the bytes of the part asked for: 303 for a full row of 101 RGB pixels,
// the default width for this grid, but 12 for 3 RGBA pixels.
INSTANTIATE_TEST_SUITE_P(
    Cases, Misuse,
    testing::Values(
        MisuseCase{"ColoursIntoNull",
                   [] {
                     std::uint8_t* none = nullptr;
                     colourfield::Scale(0, 3).Colours(Array::Of(kFour, 4), none, 12);
                   },
                   "a null buffer for 4 colours of 3 bytes"},
        MisuseCase{"NoColoursIntoNull",
                   [] { colourfield::Scale(0, 3).Colours(Array::Of(kFour, 0), nullptr, 0); }, ""},
        MisuseCase{"RenderIntoNull",
                   [] { FieldOf().Render(nullptr, 1 << 20, 303, PixelFormat::kRgb, 0, 2); },
                   "a null buffer for 2 rows of 303 bytes"},
        MisuseCase{"RenderPartIntoNull",
                   [] { FieldOf().Render(nullptr, 1 << 20, 400, PixelFormat::kRgba, 5, 2, 7, 3); },
                   "a null buffer for 2 rows of 12 bytes"},
        MisuseCase{"RenderNothingIntoNull",
                   [] { FieldOf().Render(nullptr, 0, 0, PixelFormat::kRgb, 0, 0); }, ""},
        MisuseCase{"MovedScaleColour", [] { MovedFrom(colourfield::Scale(0, 1)).Colour(0.5); },
                   "a Scale used after it was moved from"},
        MisuseCase{"MovedScaleColours",
                   [] {
                     std::uint8_t out[12];
                     MovedFrom(colourfield::Scale(0, 1), colourfield::Scale(2, 3))
                         .Colours(Array::Of(kFour, 4), out, sizeof out);
                   },
                   "a Scale used after it was moved from"},
        MisuseCase{"MovedScaleRange", [] { MovedFrom(colourfield::Scale(0, 1)).Max(); },
                   "a Scale used after it was moved from"},
        MisuseCase{"MovedFieldRender",
                   [] {
                     // Large enough for the full 101 x 101 picture, so the moved-from field is the
                     // one thing wrong with the call.
                     std::vector<std::uint8_t> out(303 * 101);
                     MovedFrom(FieldOf(), FieldOf())
                         .Render(out.data(), out.size(), 303, PixelFormat::kRgb, 0, 101, 0, 101);
                   },
                   "a Field used after it was moved from"},
        MisuseCase{"MovedFieldSize", [] { MovedFrom(FieldOf()).Width(); },
                   "a Field used after it was moved from"},
        MisuseCase{"MovedFieldNoData", [] { MovedFrom(FieldOf(), FieldOf()).HasNoData(); },
                   "a Field used after it was moved from"},
        MisuseCase{"UnknownOrigin",
                   [] {
                     FieldOf(With([](colourfield::FieldOptions& o) {
                       o.origin = static_cast<colourfield::Origin>(7);
                     }));
                   },
                   "unknown origin 7"},
        MisuseCase{"UnknownPixelFormat",
                   [] {
                     std::vector<std::uint8_t> out(1 << 16);
                     FieldOf().Render(out.data(), out.size(), 400, static_cast<PixelFormat>(2), 0,
                                      1);
                   },
                   "unknown pixel format"},
        MisuseCase{"CellYAlone",
                   [] { FieldOf(With([](colourfield::FieldOptions& o) { o.cellY = 5; })); },
                   "cellX is 0; it must be 1 or more where cellY is given"},
        MisuseCase{"CellXAlone",
                   [] {
                     const colourfield::Field field =
                         FieldOf(With([](colourfield::FieldOptions& o) { o.cellX = 5; }));
                     // A cell of 5 between 2 nodes gives 6 pixels, in height too, as cellX alone
                     // sets both. The exception is not the library's Error, so the test does not
                     // catch it and a wrong size fails the case.
                     if (field.Width() != 6 || field.Height() != 6) throw std::logic_error("size");
                   },
                   ""}),
    CaseName());

// A flag set from another thread stops a long call with kCancelled; a Field keeps no flag.
TEST(Cancel, StopsALongCallAndIsNotKept) {
  const auto errorOf = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const Error& e) {
      return std::to_string(static_cast<int>(e.kind())) + " " + e.what();
    }
    return std::string("no error");
  };
  const std::string cancelled =
      std::to_string(static_cast<int>(Error::Kind::kCancelled)) + " Cancelled";
  // Set before the calls begin, so even four values or a 2 x 2 grid must stop: the flag is looked
  // at however short the work is.
  std::atomic<bool> cancel{true};
  const colourfield::Scale scale(0, 3);
  std::uint8_t out[12] = {};
  EXPECT_EQ(errorOf([&] {
              scale.Colours(Array::Of(kFour, 4), out, sizeof out, PixelFormat::kRgb, {}, cancel);
            }),
            cancelled);
  EXPECT_EQ(errorOf([&] { colourfield::Field(Array::Grid(kFour, 2, 2), {}, cancel); }), cancelled);
  // A grid of a million million nodes, all one value where they lie (strides 0): the survey
  // alone would take hours.
  std::atomic<bool> later{false};
  // The pause lets the survey get under way before the flag changes, so this checks that the flag
  // is read again during the work and not just at the start.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    later = true;
  });
  const double one = 1;
  colourfield::FieldOptions range;
  // Every node is 1, which would be refused without a range, so one is given. The picture is kept
  // to 2 x 2 to leave the survey as the long part.
  range.min = 0;
  range.max = 2;
  range.width = range.height = 2;
  EXPECT_EQ(errorOf([&] {
              colourfield::Field(
                  Array{&one, NumberType::kFloat64, false, {1 << 20, 1 << 20}, {0, 0}}, range,
                  later);
            }),
            cancelled);
  // The thread writes to later, so it must end before that variable does; a std::thread destroyed
  // without a join would end the program.
  setter.join();
  // Built with a flag that is set afterwards, the field still draws.
  std::atomic<bool> afterwards{false};
  // The flag is clear while the field is built and set before it draws. Had the field kept it,
  // Render would report Cancelled.
  const colourfield::Field field(Array::Grid(kFour, 2, 2), range, afterwards);
  afterwards = true;
  EXPECT_EQ(errorOf([&] { field.Render(out, sizeof out, 6, PixelFormat::kRgb, 0, 2); }),
            "no error");
  // The first pixel is the node with value 0, the start of the range 0 to 2. Blue is the third
  // byte, hence the highest in this packing.
  EXPECT_EQ(RgbOf(out), 0xFF0000u) << "blue at the range's start";
  // A flag that is passed but stays clear must not affect the call.
  const std::atomic<bool> unset{false};
  scale.Colours(Array::Of(kFour, 4), out, sizeof out, PixelFormat::kRgb, {}, unset);
  // Each colour takes 3 bytes, so the fourth starts at byte 9. Its value is 3, the end of the
  // scale.
  EXPECT_EQ(RgbOf(out + 9), 0x0000FFu) << "red at its end";
}

}  // namespace
