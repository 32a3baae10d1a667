// Pictures streamed in strips: the window's pixels for the window's grid, every pixel of
// other grids and spacings as the pixel-by-pixel computation gives it, the same bytes on
// any number of threads, and the first error a single thread meets.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <string>
#include <vector>

#include "cli/stream_picture.h"
#include "picture/picture.h"
#include "runtime/errors.h"

namespace {

struct Streamed {
  std::string bytes;
  std::string error;  // the message it stopped with, empty when whole
};

Streamed Stream(const FieldLayout& field, double Min, double Max, StreamFormat format,
                int threads) {
  Streamed out;
  StreamOptions options;
  options.threads = threads;
  try {
    StreamPicture(
        field, Min, Max, format,
        [&](const char* data, std::size_t size) { out.bytes.append(data, size); }, options);
  } catch (const Exception& e) {
    out.error = e.Message();
  }
  return out;
}

QImage Decoded(const std::string& bytes) {
  return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()))
      .convertToFormat(QImage::Format_RGB32);
}

struct Grid {
  int columns, rows;
  std::vector<double> values;  // column by column
  GridView View() const { return {values.data(), columns, rows}; }
  GridRange Range() const {
    GridRange range{values[0], values[0]};
    for (double v : values) {
      if (v > range.Max) range.Max = v;
      if (v < range.Min) range.Min = v;
    }
    return range;
  }
};

// The field pixel by pixel, as the window's render is defined: ValueToColor of each
// SampleField, in the order the pixels are set.
QImage PixelByPixel(const FieldLayout& field, double Min, double Max) {
  QImage image(int(field.Width()), int(field.Height()), QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, ToQRgb(ValueToColor(Min, Max, SampleField(field, x, y))));
  return image;
}

TEST(StreamPicture, WindowGridGivesTheWindowsPictureInEveryFormat) {
  const double start[3][3] = {{442, 452, 463}, {440, 470, 448}, {440, 440, 440}};
  std::copy(&start[0][0], &start[0][0] + 9, &GridValues[0][0]);
  const QImage window = RenderPicture({440, 470});
  for (StreamFormat format : {StreamFormat::Png, StreamFormat::Ppm, StreamFormat::Bmp}) {
    const Streamed s = Stream(FieldLayout{View(start)}, 440, 470, format, 2);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(Decoded(s.bytes), window) << int(format);
  }
}

struct ShapeCase {
  const char* name;
  Grid grid;
  int spacing;
  double Min, Max;  // NaN: the grid's own range
};
using ::operator<<;

class StreamShapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(StreamShapes, EveryPixelAsComputedOneByOne) {
  const ShapeCase& c = GetParam();
  GridRange range = c.grid.Range();
  if (!std::isnan(c.Min)) range = {c.Min, c.Max};
  const FieldLayout field{c.grid.View(), c.spacing};
  const QImage expected = PixelByPixel(field, range.Min, range.Max);
  for (StreamFormat format : {StreamFormat::Png, StreamFormat::Bmp}) {
    const Streamed s = Stream(field, range.Min, range.Max, format, 3);
    ASSERT_EQ(s.error, "");
    const QImage got = Decoded(s.bytes);
    ASSERT_EQ(got.size(), expected.size());
    for (int y = 0; y < got.height(); ++y)
      for (int x = 0; x < got.width(); ++x)
        ASSERT_EQ(got.pixel(x, y), expected.pixel(x, y)) << x << ", " << y;
  }
}

const double kNaN = NAN;
INSTANTIATE_TEST_SUITE_P(
    Shapes, StreamShapes,
    testing::Values(
        ShapeCase{"TwoByTwoOnePixelApart", {2, 2, {0, 1, 2, 3}}, 1, kNaN, kNaN},
        ShapeCase{"FourColumnsThreeRowsSpacing7", {4, 3, {5, -2, 9, 0, 0, 0, 1e-3, 7, -7, 3, 3, 8}},
                  7, kNaN, kNaN},
        ShapeCase{"TallNarrowSpacing3", {2, 6, {1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 2, 1}}, 3, kNaN,
                  kNaN},
        ShapeCase{"FixedRangeInsideTheData", {3, 2, {0, 10, 20, 30, 40, 50}}, 13, 15, 35},
        ShapeCase{"FixedRangeReversed", {3, 2, {0, 10, 20, 30, 40, 50}}, 5, 60, -10},
        ShapeCase{"TinyValues", {2, 3, {1e-310, 2e-310, -1e-310, 0, 5e-324, 1e-309}}, 11, kNaN,
                  kNaN},
        ShapeCase{"WideEnoughForManyStrips", {5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, 400, kNaN,
                  kNaN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamPicture, SameBytesOnAnyNumberOfThreads) {
  const Grid grid{4, 4, {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3}};
  const FieldLayout field{grid.View(), 700};  // 2100 x 2100: many strips
  for (StreamFormat format : {StreamFormat::Png, StreamFormat::Ppm}) {
    const Streamed one = Stream(field, 1, 9, format, 1);
    ASSERT_EQ(one.error, "");
    for (int threads : {2, 7}) {
      const Streamed many = Stream(field, 1, 9, format, threads);
      EXPECT_EQ(many.error, "");
      EXPECT_TRUE(many.bytes == one.bytes) << threads << " threads";
    }
  }
}

// An overflow part way down: every thread count stops at the same pixel, with the strips
// before it handed over and nothing after.
TEST(StreamPicture, StopsAtTheFirstErrorOnAnyNumberOfThreads) {
  const Grid grid{2, 4, {0, 1, -1.7e308, 1.7e308, 0, 1, 2, 3}};
  const FieldLayout field{grid.View(), 1500};
  const Streamed one = Stream(field, -1.7e308, 3, StreamFormat::Ppm, 1);
  EXPECT_EQ(one.error, "Floating point overflow");
  EXPECT_GT(one.bytes.size(), 1000000u);  // the first row of cells came through
  for (int threads : {2, 7}) {
    const Streamed many = Stream(field, -1.7e308, 3, StreamFormat::Ppm, threads);
    EXPECT_EQ(many.error, one.error);
    EXPECT_TRUE(many.bytes == one.bytes) << threads << " threads";
  }
}

TEST(StreamPicture, RefusesWhatNoFileCanHoldBeforeWritingAnything) {
  const Grid grid{2, 2, {0, 1, 2, 3}};
  const Streamed wide = Stream(FieldLayout{grid.View(), 10000000}, 0, 3, StreamFormat::Png, 1);
  EXPECT_NE(wide.error.find("at most"), std::string::npos) << wide.error;
  EXPECT_EQ(wide.bytes, "");
  const Grid tall{2, 50, std::vector<double>(100, 1.0)};
  const Streamed bmp = Stream(FieldLayout{tall.View(), 10000}, 0, 3, StreamFormat::Bmp, 1);
  EXPECT_NE(bmp.error.find("BMP"), std::string::npos) << bmp.error;
  EXPECT_EQ(bmp.bytes, "");
}

}  // namespace
