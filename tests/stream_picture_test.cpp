// Pictures streamed in strips: the window's pixels for the window's grid, every pixel of
// other grids and spacings as the pixel-by-pixel computation gives it, the same bytes on
// any number of threads, and the first error a single thread meets.
#include "io/stream_picture.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "runtime/errors.h"
#include "tests/named_case.h"
#include "tests/support.h"

namespace {

struct Streamed {
  std::string bytes;
  std::string error;  // the message it stopped with, empty when whole
};

Streamed Stream(const FieldLayout& field, double Min, double Max, StreamFormat format, int threads,
                bool legend = false, const std::string& separator = ".") {
  Streamed out;
  StreamOptions options;
  options.threads = threads;
  options.legend = legend;
  options.decimalSeparator = separator;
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

TEST(StreamPicture, WindowGridGivesTheWindowsPictureInEveryFormat) {
  const Grid start = LoadGrid(kStartGrid);
  const QImage window = RenderPicture(FieldLayout{start.View()}, {440, 470});
  for (StreamFormat format : {StreamFormat::Png, StreamFormat::Ppm, StreamFormat::Bmp}) {
    const Streamed s = Stream(FieldLayout{start.View()}, 440, 470, format, 2);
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
  GridRange range = RangeOf(c.grid.View());
  if (!std::isnan(c.Min)) range = {c.Min, c.Max};
  const FieldLayout field{c.grid.View(), c.spacing};
  const QImage expected = PixelByPixelPicture(field, range);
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
        ShapeCase{"TwoByTwoOnePixelApart", ColumnsOf(2, 2, {0, 1, 2, 3}), 1, kNaN, kNaN},
        ShapeCase{"FourColumnsThreeRowsSpacing7",
                  ColumnsOf(4, 3, {5, -2, 9, 0, 0, 0, 1e-3, 7, -7, 3, 3, 8}), 7, kNaN, kNaN},
        ShapeCase{"TallNarrowSpacing3", ColumnsOf(2, 6, {1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 2, 1}), 3,
                  kNaN, kNaN},
        ShapeCase{"FixedRangeInsideTheData", ColumnsOf(3, 2, {0, 10, 20, 30, 40, 50}), 13, 15, 35},
        ShapeCase{"FixedRangeReversed", ColumnsOf(3, 2, {0, 10, 20, 30, 40, 50}), 5, 60, -10},
        ShapeCase{"TinyValues", ColumnsOf(2, 3, {1e-310, 2e-310, -1e-310, 0, 5e-324, 1e-309}), 11,
                  kNaN, kNaN},
        ShapeCase{"WideEnoughForManyStrips", ColumnsOf(5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 400,
                  kNaN, kNaN}),
    CaseName());

TEST(StreamPicture, SameBytesOnAnyNumberOfThreads) {
  const Grid grid = ColumnsOf(4, 4, {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3});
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
  const Grid grid = ColumnsOf(2, 4, {0, 1, -1.7e308, 1.7e308, 0, 1, 2, 3});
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

// The key goes below the field and leaves every pixel of the field as it was: a bar from
// blue at the left edge to red at the right, and labels in the locale's notation.
TEST(StreamPicture, LegendBelowLeavesTheFieldAlone) {
  const Grid grid = ColumnsOf(3, 2, {0.5, 10, 20, 30, 40, 50});
  const FieldLayout field{grid.View(), 150};
  const QImage plain = Decoded(Stream(field, 0.5, 50, StreamFormat::Png, 2).bytes);
  const QImage keyed = Decoded(Stream(field, 0.5, 50, StreamFormat::Png, 2, true).bytes);
  ASSERT_GT(keyed.height(), plain.height() + 20);
  ASSERT_EQ(keyed.width(), plain.width());
  EXPECT_EQ(keyed.copy(0, 0, plain.width(), plain.height()), plain);
  // The bar: the first row below the field whose left pixel is not the background.
  int bar = plain.height();
  while (bar < keyed.height() && keyed.pixel(0, bar) == qRgb(255, 255, 255)) ++bar;
  ASSERT_LT(bar, keyed.height());
  EXPECT_EQ(keyed.pixel(0, bar), ToQRgb(kBlue));
  EXPECT_EQ(keyed.pixel(keyed.width() - 1, bar), ToQRgb(kRed));
  // The middle stop, x = 149 of 0 to 299: its value from Min to Max.
  const double middle = static_cast<double>(0.5L + 49.5L * 149 / 299);
  EXPECT_EQ(keyed.pixel(149, bar), ToQRgb(ValueToColor(0.5, 50, middle)));
  // Labels: ink below the bar; "0.5" and "0,5" differ.
  const QImage comma = Decoded(Stream(field, 0.5, 50, StreamFormat::Png, 2, true, ",").bytes);
  const QRect labels(0, bar + 20, keyed.width(), keyed.height() - bar - 20);
  EXPECT_NE(keyed.copy(labels), comma.copy(labels));
  int ink = 0;
  for (int y = labels.top(); y <= labels.bottom(); ++y)
    for (int x = 0; x < keyed.width(); ++x) ink += keyed.pixel(x, y) == qRgb(0, 0, 0);
  EXPECT_GT(ink, 100);
}

TEST(StreamPicture, RefusesWhatNoFileCanHoldBeforeWritingAnything) {
  const Grid grid = ColumnsOf(2, 2, {0, 1, 2, 3});
  const Streamed wide = Stream(FieldLayout{grid.View(), 10000000}, 0, 3, StreamFormat::Png, 1);
  EXPECT_NE(wide.error.find("at most"), std::string::npos) << wide.error;
  EXPECT_EQ(wide.bytes, "");
  const Grid tall = ColumnsOf(2, 50, std::vector<double>(100, 1.0));
  const Streamed bmp = Stream(FieldLayout{tall.View(), 10000}, 0, 3, StreamFormat::Bmp, 1);
  EXPECT_NE(bmp.error.find("BMP"), std::string::npos) << bmp.error;
  EXPECT_EQ(bmp.bytes, "");
}

}  // namespace
