// Pictures made in pieces: the window's pixels for the window's grid, every pixel of other
// grids and spacings as the pixel-by-pixel computation gives it, rows wider than a piece cut
// in parts, the same bytes on any number of threads, the first error a single thread meets;
// the ordered pipeline within its budget; each format's limits, told before any byte.
#include "io/stream_picture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "io/deflate_join.h"
#include "io/output_file.h"
#include "io/pipeline.h"
#include "picture/picture.h"
#include "picture/write_picture.h"
#include "runtime/errors.h"
#include "tests/named_case.h"
#include "tests/support.h"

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

// ---- Pieces ----------------------------------------------------------------------------

// Pieces tile the picture in file order: whole rows while a row fits a piece, else each row
// in equal parts; no piece holds more than kPieceBytes of pixels.
TEST(PictureCut, TilesThePictureInOrderWithinThePieceSize) {
  for (const auto& [width, height] : {std::pair<long long, long long>{1, 1},
                                      {1, 1000000},
                                      {2000, 3},
                                      {349525, 5},
                                      {349526, 3},
                                      {599700, 300},
                                      {4194304, 2}}) {
    const PictureCut cut(width, height);
    long long x = 0, y = 0;
    for (long long i = 0; i < cut.Count(); ++i) {
      const Piece piece = cut.At(i);
      ASSERT_EQ(piece.firstRow, y) << width << " x " << height << ", piece " << i;
      ASSERT_EQ(piece.firstColumn, x) << width << " x " << height << ", piece " << i;
      ASSERT_TRUE((piece.firstColumn == 0 && piece.columns == width) || piece.rows == 1);
      ASSERT_LE(3LL * piece.columns * piece.rows, kPieceBytes);
      ASSERT_EQ(piece.last, i + 1 == cut.Count());
      x += piece.columns;
      if (x == width) {
        x = 0;
        y += piece.rows;
      }
    }
    EXPECT_EQ(y, height) << width << " x " << height;
    // A row that fits is never cut; one that does not is cut in as few parts as fit.
    const Piece first = cut.At(0);
    if (3 * width <= kPieceBytes) {
      EXPECT_EQ(first.columns, width);
    } else {
      EXPECT_LT(3 * (width - first.columns), kPieceBytes * (width / first.columns));
    }
  }
}

// A picture's pixels from PNG (through Qt), PPM or BMP bytes, top row first.
std::vector<TColor> PixelsOf(StreamFormat format, const std::string& bytes, long long width,
                             long long height) {
  std::vector<TColor> pixels;
  pixels.reserve(std::size_t(width * height));
  if (format == StreamFormat::Png) {
    const QImage image = Decoded(bytes);
    if (image.width() != width || image.height() != height) return {};
    for (int y = 0; y < height; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < width; ++x) pixels.push_back(FromQRgb(line[x]));
    }
    return pixels;
  }
  const std::string header = format == StreamFormat::Ppm ? "P6\n" + std::to_string(width) + " " +
                                                               std::to_string(height) + "\n255\n"
                                                         : bytes.substr(0, 54);
  const long long stride = format == StreamFormat::Ppm ? 3 * width : (3 * width + 3) / 4 * 4;
  if (bytes.size() != header.size() + std::size_t(stride * height)) return {};
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data() + header.size());
  const int red = format == StreamFormat::Ppm ? 0 : 2, blue = 2 - red;
  for (long long y = 0; y < height; ++y, at += stride)
    for (long long x = 0; x < width; ++x)
      pixels.push_back(TColor(at[3 * x + red]) | TColor(at[3 * x + 1]) << 8 |
                       TColor(at[3 * x + blue]) << 16);
  return pixels;
}

// Rows of 400,001 pixels, more than a piece holds, cut in two parts that meet inside a
// segment between nodes: every pixel as computed one by one, the same bytes on one thread
// and on three, in every format.
TEST(StreamPicture, RowsWiderThanAPieceAreCutInParts) {
  Grid grid(57144, 2);
  for (int c = 0; c < grid.Columns(); ++c) {
    grid(c, 0) = (c * 37 % 101) / 7.0;
    grid(c, 1) = (c * 53 % 97) / 3.0;
  }
  const FieldLayout field{grid.View(), 7};
  const GridRange range = RangeOf(grid.View());
  const long long width = field.Width(), height = field.Height();
  ASSERT_GT(3 * width, kPieceBytes);
  ASSERT_NE(PictureCut(width, height).At(1).firstColumn % 7, 0) << "the parts meet at a node";
  std::vector<TColor> expected;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      expected.push_back(ValueToColor(range.Min, range.Max, SampleField(field, x, y)));
  for (StreamFormat format : {StreamFormat::Png, StreamFormat::Ppm, StreamFormat::Bmp}) {
    const Streamed one = Stream(field, range.Min, range.Max, format, 1);
    ASSERT_EQ(one.error, "");
    EXPECT_TRUE(Stream(field, range.Min, range.Max, format, 3).bytes == one.bytes) << int(format);
    EXPECT_TRUE(PixelsOf(format, one.bytes, width, height) == expected) << int(format);
  }
}

// ---- The PNG's one zlib stream -------------------------------------------------------------

// A picture from a formula, every byte of every pixel changing, no-data (where asked) at a
// sprinkling of pixels.
class PatternSource : public PictureSource {
 public:
  PatternSource(long long width, long long height, bool noData)
      : width_(width), height_(height), noData_(noData) {}
  long long Width() const override { return width_; }
  long long Height() const override { return height_; }
  void Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
            int columns) const override {
    std::vector<TColor> run(std::size_t(columns), 0);  // one a drawn row, as sources do
    for (int y = firstRow; y < firstRow + rows; ++y) {
      for (int x = 0; x < columns; ++x) run[std::size_t(x)] = At(firstColumn + x, y);
      target.SetPixels(firstColumn, y, run.data(), columns);
    }
  }
  TColor At(long long x, long long y) const {
    if (noData_ && (x + 3 * y) % 17 == 0) return kNoDataColour;
    return TColor((x / 5 + y) & 0xFF) | TColor((x * y / 97) & 0xFF) << 8 |
           TColor(((x ^ y) / 3) & 0xFF) << 16;
  }

 private:
  long long width_, height_;
  bool noData_;
};

// The image data of a PNG, its chunks' CRCs checked and its IDAT chunks joined; empty where a
// chunk is cut short or a CRC is wrong.
std::string ImageData(const std::string& png) {
  std::string data;
  const auto word = [&](std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(png.data() + at);
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
  };
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t size = word(at);
    if (at + 12 + size > png.size()) return {};
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), uInt(size + 4));
    if (crc != word(at + 8 + size)) return {};
    if (png.compare(at + 4, 4, "IDAT") == 0) data.append(png, at + 8, size);
    at += 12 + size;
  }
  return data;
}

struct ZlibStreamCase {
  const char* name;
  long long width, height;
  bool alpha;  // RGBA, with no-data pixels
};
using ::operator<<;

class PngZlibStream : public testing::TestWithParam<ZlibStreamCase> {};

// The pieces join into one zlib stream that zlib itself inflates to the end and no further (a
// piece ending its stream early would leave bytes over; its check is the whole's), to rows
// that unfilter to every pixel; the same bytes on 1, 2 and 7 threads.
TEST_P(PngZlibStream, InflatesWithZlibToEveryPixel) {
  const ZlibStreamCase& c = GetParam();
  const PatternSource source(c.width, c.height, c.alpha);
  StreamOptions options;
  options.noDataAlpha = c.alpha;
  std::string png;
  for (int threads : {1, 2, 7}) {
    options.threads = threads;
    std::string bytes;
    EncodePicture(
        source, StreamFormat::Png,
        [&](const char* data, std::size_t size) { bytes.append(data, size); }, options);
    if (threads == 1) png = bytes;
    EXPECT_TRUE(bytes == png) << threads << " threads";
  }
  const long long pieces = PictureCut(c.width, c.height).Count();
  const std::string data = ImageData(png);
  ASSERT_FALSE(data.empty());

  const int pixelBytes = c.alpha ? 4 : 3;
  const std::size_t rowBytes = 1 + std::size_t(pixelBytes * c.width);
  std::string raw(rowBytes * std::size_t(c.height) + 1, '\0');
  z_stream z{};
  ASSERT_EQ(inflateInit(&z), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(raw.data());
  z.avail_out = uInt(raw.size());
  const int status = inflate(&z, Z_FINISH);
  const uLong made = z.total_out;
  const uInt left = z.avail_in;
  inflateEnd(&z);
  ASSERT_EQ(status, Z_STREAM_END) << pieces << " pieces";
  EXPECT_EQ(left, 0u);
  ASSERT_EQ(made, raw.size() - 1);

  for (long long y = 0; y < c.height; ++y) {
    const auto* row =
        reinterpret_cast<const unsigned char*>(raw.data()) + std::size_t(y) * rowBytes;
    ASSERT_EQ(row[0], 1) << "row " << y << " is not Sub-filtered";
    unsigned char left[4] = {0, 0, 0, 0};
    for (long long x = 0; x < c.width; ++x) {
      unsigned char pixel[4];
      for (int k = 0; k < pixelBytes; ++k)
        left[k] = pixel[k] = static_cast<unsigned char>(row[1 + pixelBytes * x + k] + left[k]);
      const TColor want = source.At(x, y);
      const TColor got = TColor(pixel[0]) | TColor(pixel[1]) << 8 | TColor(pixel[2]) << 16;
      if (c.alpha && want == kNoDataColour) {
        ASSERT_EQ(got | TColor(pixel[3]) << 24, 0u) << x << ", " << y;
      } else {
        ASSERT_EQ(got, want) << x << ", " << y;
        if (c.alpha) {
          ASSERT_EQ(pixel[3], 255) << x << ", " << y;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, PngZlibStream,
                         testing::Values(ZlibStreamCase{"OnePixel", 1, 1, false},
                                         ZlibStreamCase{"OnePixelNoData", 1, 1, true},
                                         ZlibStreamCase{"OneRow", 5, 1, false},
                                         ZlibStreamCase{"OneColumn", 1, 9, true},
                                         ZlibStreamCase{"OnePiece", 300, 200, false},
                                         ZlibStreamCase{"ManyPieces", 700, 1700, false},
                                         ZlibStreamCase{"ManyPiecesWithAlpha", 700, 1700, true},
                                         ZlibStreamCase{"RowsInParts", 400001, 3, false},
                                         ZlibStreamCase{"RowsInPartsWithAlpha", 400001, 3, true}),
                         CaseName());

// ---- The joiner of deflate streams --------------------------------------------------------

// A stored block, final: the joiner clears its final bit and writes the empty stored block after
// it, on the next byte boundary.
TEST(DeflateJoiner, MakesAFinalStoredBlockJoinable) {
  std::string stream(
      "\x01\x03\x00\xFC\xFF"
      "abc",
      8);
  stream.resize(8 + kJoinBytes);
  DeflateJoiner joiner;
  auto* data = reinterpret_cast<unsigned char*>(stream.data());
  const std::size_t size = joiner.JoinableEnd(data, 8, stream.size());
  EXPECT_EQ(stream.substr(0, size), std::string("\x00\x03\x00\xFC\xFF"
                                                "abc\x00\x00\x00\xFF\xFF",
                                                13));
}

struct RefusedStreamCase {
  const char* name;
  std::string bytes;
};
using ::operator<<;

class DeflateJoinerRefuses : public testing::TestWithParam<RefusedStreamCase> {};

// What is not one whole deflate stream is refused, not walked past its end.
TEST_P(DeflateJoinerRefuses, WhatIsNotOneWholeStream) {
  std::string bytes = GetParam().bytes;
  const std::size_t size = bytes.size();
  bytes.resize(size + kJoinBytes);
  DeflateJoiner joiner;
  EXPECT_THROW(
      joiner.JoinableEnd(reinterpret_cast<unsigned char*>(bytes.data()), size, bytes.size()),
      Exception);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DeflateJoinerRefuses,
    testing::Values(RefusedStreamCase{"Empty", ""},
                    RefusedStreamCase{"StoredBlockCutShort", std::string("\x01\x03\x00\xFC\xFF"
                                                                         "ab",
                                                                         7)},
                    RefusedStreamCase{"BytesAfterTheEnd", std::string("\x01\x01\x00\xFE\xFF"
                                                                      "a\x00",
                                                                      7)},
                    RefusedStreamCase{"StoredLengthUnchecked", std::string("\x01\x01\x00\x00\x00"
                                                                           "a",
                                                                           6)},
                    RefusedStreamCase{"ReservedBlockType", std::string("\x07", 1)},
                    // Fixed codes, not final, and nothing after: the stream never ends.
                    RefusedStreamCase{"NoFinalBlock", std::string("\x02\x00", 2)},
                    // Fixed codes, final, the literal 'a' and no end-of-block code.
                    RefusedStreamCase{"NoEndOfBlock", std::string("\x4B\x04", 2)}),
    CaseName());

// ---- No-data ------------------------------------------------------------------------------

std::string StreamWith(const FieldLayout& field, double Min, double Max, StreamFormat format,
                       const StreamOptions& options) {
  std::string bytes;
  StreamPicture(
      field, Min, Max, format,
      [&](const char* data, std::size_t size) { bytes.append(data, size); }, options);
  return bytes;
}

// The wide grid above with no-data nodes strewn over both rows (a few side by side): every
// pixel as SampleField makes it, in rows cut in parts.
TEST(StreamPicture, NoDataIsTransparentInPngAndTheColourElsewhere) {
  Grid grid(57144, 2);
  for (int c = 0; c < grid.Columns(); ++c) {
    grid(c, 0) = c % 997 < 3 ? NAN : (c * 37 % 101) / 7.0;
    grid(c, 1) = c % 1499 == 5 ? NAN : (c * 53 % 97) / 3.0;
  }
  const FieldLayout field{grid.View(), 7};
  const long long width = field.Width(), height = field.Height();
  ASSERT_GT(3 * width, kPieceBytes);
  std::vector<TColor> expected;  // kNoDataColour for no-data
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double value = SampleField(field, x, y);
      expected.push_back(std::isnan(value) ? kNoDataColour : ValueToColor(0, 30, value));
    }
  }
  ASSERT_NE(std::count(expected.begin(), expected.end(), kNoDataColour), 0);
  {
    const std::vector<TColor>& all = expected;
    const long long rows = height;
    StreamOptions options;
    options.noDataAlpha = true;
    options.threads = 1;
    const std::string png = StreamWith(field, 0, 30, StreamFormat::Png, options);
    options.threads = 3;
    EXPECT_TRUE(StreamWith(field, 0, 30, StreamFormat::Png, options) == png);
    const QImage image =
        QImage::fromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()))
            .convertToFormat(QImage::Format_ARGB32);
    ASSERT_TRUE(image.hasAlphaChannel());
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), rows);
    for (int y = 0; y < rows; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < width; ++x) {
        const TColor want = all[std::size_t(y * width + x)];
        const QRgb wantRgb = want == kNoDataColour ? 0x00000000u : ToQRgb(want);
        ASSERT_EQ(line[x], wantRgb) << " pixel " << x << ", " << y;
      }
    }
    // Without alpha, every format shows no-data in the colour asked (white unless asked).
    for (const TColor colour : {kDefaultNoDataColour, TColor{0x00563412}}) {
      std::vector<TColor> shown = all;
      std::replace(shown.begin(), shown.end(), kNoDataColour, colour);
      options.noDataAlpha = false;
      if (colour != kDefaultNoDataColour) options.noDataColour = colour;  // else as by default
      for (StreamFormat format : {StreamFormat::Png, StreamFormat::Ppm, StreamFormat::Bmp}) {
        if (colour == kDefaultNoDataColour && format != StreamFormat::Ppm) continue;
        const std::string bytes = StreamWith(field, 0, 30, format, options);
        EXPECT_TRUE(PixelsOf(format, bytes, width, rows) == shown) << int(format);
      }
    }
  }
}

// Where no pixel is no-data, what no-data would look like changes no byte of a file without
// alpha: the same bytes as before there was no-data.
TEST(StreamPicture, NoDataColourLeavesPicturesWithoutNoDataAlone) {
  const Grid start = LoadGrid(kStartGrid);
  StreamOptions plain, coloured;
  coloured.noDataColour = 0x00123456;
  for (StreamFormat format : {StreamFormat::Png, StreamFormat::Ppm, StreamFormat::Bmp}) {
    EXPECT_TRUE(StreamWith(FieldLayout{start.View(), 3}, 440, 470, format, plain) ==
                StreamWith(FieldLayout{start.View(), 3}, 440, 470, format, coloured))
        << int(format);
  }
  // The PNG is RGB, colour type 2, without alpha.
  EXPECT_EQ(StreamWith(FieldLayout{start.View(), 3}, 440, 470, StreamFormat::Png, plain)[25], 2);
}

struct SplitErrorCase {
  const char* name;
  int x, y;  // the pixel where the whole render stops
};
using ::operator<<;

class SplitRowErrors : public testing::TestWithParam<SplitErrorCase> {};

// Rows of 400,000 pixels in two parts, an overflow at one pixel: every thread count stops
// there with the same error, every piece before the one holding it handed over whole, none
// after. A part's first difference needs the pixel on its left: where that pixel fails, the
// part before fails first.
TEST_P(SplitRowErrors, StopWhereOneThreadStops) {
  const SplitErrorCase& c = GetParam();
  // Spacing 1: node column k's line down is made at pixel k - 1 of each row.
  Grid grid(400000, 3);
  for (int k = 0; k < grid.Columns(); ++k) grid(k, 2) = k % 10;
  grid(int(c.x) + 1, int(c.y)) = 1.7e308;
  grid(int(c.x) + 1, int(c.y) + 1) = -1.7e308;
  const FieldLayout field{grid.View(), 1};
  const PictureCut cut(field.Width(), field.Height());
  long long stop = 0;  // the pixels before the piece that holds the failing one
  while (!(cut.At(stop).firstRow + cut.At(stop).rows > c.y &&
           (cut.At(stop).firstRow < c.y || cut.At(stop).firstColumn + cut.At(stop).columns > c.x)))
    ++stop;
  const Piece piece = cut.At(stop);
  const long long before = piece.firstRow * field.Width() + piece.firstColumn;
  std::string expected = "P6\n400000 3\n255\n";
  for (long long p = 0; p < before; ++p) {
    const TColor colour =
        ValueToColor(0, 10, SampleField(field, int(p % field.Width()), int(p / field.Width())));
    expected += char(colour);
    expected += char(colour >> 8);
    expected += char(colour >> 16);
  }
  for (int threads : {1, 2, 7}) {
    const Streamed s = Stream(field, 0, 10, StreamFormat::Ppm, threads);
    EXPECT_EQ(s.error, "Floating point overflow") << threads << " threads";
    EXPECT_TRUE(s.bytes == expected)
        << threads << " threads: " << s.bytes.size() << " bytes for " << expected.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Pixels, SplitRowErrors,
                         testing::Values(SplitErrorCase{"InTheFirstPart", 150000, 0},
                                         SplitErrorCase{"AtTheFirstPixelOfTheSecondPart", 200000,
                                                        0},
                                         SplitErrorCase{"LeftOfTheSecondPart", 199999, 0},
                                         SplitErrorCase{"InsideTheSecondPart", 300000, 0},
                                         SplitErrorCase{"InTheSecondRow", 250000, 1}),
                         CaseName());

// Keeps each pixel at its place, and the order the pixels came in.
class Canvas : public PixelTarget {
 public:
  Canvas(long long width, long long height)
      : pixels(static_cast<std::size_t>(width * height)), width_(width) {}
  void SetPixel(int x, int y, TColor colour) override {
    pixels[std::size_t(y * width_ + x)] = colour;
    order.push_back(y * width_ + x);
  }
  std::vector<TColor> pixels;
  std::vector<long long> order;

 private:
  long long width_;
};

// Any part of the field, rendered alone, gives the whole render's pixels; rows cut anywhere
// into parts and rendered in order stop at the pixel and with the error where the whole
// render stops.
TEST(RenderFieldParts, GiveTheWholeRendersPixelsAndStop) {
  std::mt19937 random(22);
  const double extremes[] = {0, 1, -1, 1e-300, 1.7e308, -1.7e308, 8.98e307, 3};
  for (int round = 0; round < 300; ++round) {
    const int columns = 2 + int(random() % 5), rows = 2 + int(random() % 4);
    const int spacing = 1 + int(random() % 9);
    Grid grid(columns, rows);
    for (int c = 0; c < columns; ++c) {
      for (int r = 0; r < rows; ++r)
        grid(c, r) =
            random() % 4 == 0 ? extremes[random() % 8] : double(int(random() % 2001) - 1000) / 8;
    }
    const FieldLayout field{grid.View(), spacing};
    const GridRange range = round % 3 ? RangeOf(grid.View()) : GridRange{-100, 100};
    const long long width = field.Width(), height = field.Height();
    Canvas whole(width, height);
    std::string wholeError;
    try {
      RenderField(field, range.Min, range.Max, whole, 0, int(height));
    } catch (const Exception& e) {
      wholeError = e.Message();
    }
    // Any rectangle gives the whole render's pixels, wherever that render got to.
    const int top = int(random() % height), left = int(random() % width);
    const int down = 1 + int(random() % (height - top)),
              across = 1 + int(random() % (width - left));
    Canvas part(width, height);
    try {
      RenderField(field, range.Min, range.Max, part, top, down, left, across);
    } catch (const Exception&) {
    }
    for (long long p : part.order) {
      if (p < static_cast<long long>(whole.order.size())) {
        ASSERT_EQ(part.pixels[std::size_t(p)], whole.pixels[std::size_t(p)]) << round;
      }
    }
    // Rows cut at random columns, in order, until the first error.
    Canvas parts(width, height);
    std::string partsError;
    try {
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width;) {
          const int count = 1 + int(random() % (width - x));
          RenderField(field, range.Min, range.Max, parts, y, 1, x, count);
          x += count;
        }
      }
    } catch (const Exception& e) {
      partsError = e.Message();
    }
    ASSERT_EQ(partsError, wholeError) << round;
    ASSERT_EQ(parts.order, whole.order) << round;
    ASSERT_EQ(parts.pixels, whole.pixels) << round;
  }
}

// ---- The pipeline ------------------------------------------------------------------------

// Pieces are written in order, from the slot they were made in, with never more pieces made
// and unwritten than there are slots, and never more at work than there are workers.
TEST(OrderedPipeline, WritesInOrderWithinItsSlotsAndWorkers) {
  for (const PipelineShape shape :
       {PipelineShape{1, 1}, PipelineShape{2, 3}, PipelineShape{5, 7}}) {
    std::vector<long long> made(static_cast<std::size_t>(shape.inFlight), -1), written;
    std::atomic<int> unwritten = 0, working = 0, mostUnwritten = 0, mostWorking = 0;
    const auto raise = [](std::atomic<int>& most, int value) {
      for (int seen = most; value > seen && !most.compare_exchange_weak(seen, value);) {
      }
    };
    OrderedPipeline(shape).Run(
        200,
        [&](long long index, int worker, int slot) {
          EXPECT_LT(worker, shape.workers);
          raise(mostUnwritten, ++unwritten);
          raise(mostWorking, ++working);
          made[std::size_t(slot)] = index;
          --working;
        },
        [&](long long index, int slot) {
          EXPECT_EQ(made[std::size_t(slot)], index);
          written.push_back(index);
          --unwritten;
        });
    ASSERT_EQ(written.size(), 200u);
    for (long long i = 0; i < 200; ++i) EXPECT_EQ(written[std::size_t(i)], i);
    EXPECT_LE(mostUnwritten, shape.inFlight);
    EXPECT_LE(mostWorking, shape.workers);
  }
}

// Piece 5 fails after piece 6 has failed: piece 5's error is the one thrown, after pieces 0
// to 4 were written and none after.
TEST(OrderedPipeline, TheFirstErrorInOrderWins) {
  std::mutex mutex;
  std::condition_variable changed;
  bool sixFailed = false;
  std::vector<long long> written;
  std::string error;
  try {
    OrderedPipeline(PipelineShape{2, 3})
        .Run(
            50,
            [&](long long index, int, int) {
              if (index == 6) {
                {
                  std::lock_guard lock(mutex);
                  sixFailed = true;
                }
                changed.notify_all();
                throw Exception("six");
              }
              if (index == 5) {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return sixFailed; });
                throw Exception("five");
              }
            },
            [&](long long index, int) { written.push_back(index); });
  } catch (const Exception& e) {
    error = e.Message();
  }
  EXPECT_EQ(error, "five");
  EXPECT_EQ(written, (std::vector<long long>{0, 1, 2, 3, 4}));
}

TEST(OrderedPipeline, AFailedWriteStopsIt) {
  std::atomic<long long> made = 0;
  std::string error;
  try {
    OrderedPipeline(PipelineShape{3, 5})
        .Run(
            1000, [&](long long, int, int) { ++made; },
            [&](long long index, int) {
              if (index == 10) throw Exception("disk full");
            });
  } catch (const Exception& e) {
    error = e.Message();
  }
  EXPECT_EQ(error, "disk full");
  EXPECT_LE(made, 10 + 5);
}

// Whatever the threads asked for, the workers and slots fit the budget (or one worker does
// everything on the calling thread), and one worker more would not have fitted.
TEST(PipelineShape, TheMostWorkersThatFitTheBudget) {
  constexpr std::size_t kMiB = 1 << 20;
  for (const std::size_t budget : {2 * kMiB, 6 * kMiB, 8 * kMiB, 64 * kMiB}) {
    for (const int threads : {1, 2, 3, 16, 1024}) {
      const std::size_t piece = kMiB + kMiB / 7, worker = kMiB / 2;
      const PipelineShape shape = PipelineShape::Within(budget, threads, 1000, piece, worker);
      const std::string row = std::to_string(budget / kMiB) + " MiB, " + std::to_string(threads);
      EXPECT_LE(shape.workers, std::max(1, std::min(threads, 16))) << row;
      if (shape.workers == 1) {
        EXPECT_EQ(shape.inFlight, 1) << row;
      } else {
        EXPECT_LE(shape.Bytes(piece, worker), budget) << row;
        EXPECT_GT(shape.inFlight, shape.workers) << row;
      }
      const PipelineShape more{shape.workers + 1, shape.workers + 2};
      if (shape.workers < std::min(threads, 16)) {
        EXPECT_GT(more.Bytes(piece, worker), budget) << row;
      }
    }
  }
  EXPECT_EQ(PipelineShape::Within(64 << 20, 16, 3, 1 << 20, 0).workers, 3) << "one a piece";
}

// ---- Limits ------------------------------------------------------------------------------

struct SizeCase {
  const char* name;
  const char* path;
  const char* format;
  long long width, height;
  const char* refusal;  // empty: the picture can be written
};

class PictureSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(PictureSizes, EveryFormatWritesItsSizesOrNamesItsLimit) {
  const SizeCase& c = GetParam();
  std::string refusal;
  try {
    CheckPictureSize(c.path, c.format, c.width, c.height);
  } catch (const Exception& e) {
    refusal = e.Message();
  }
  EXPECT_EQ(refusal, c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PictureSizes,
    testing::Values(
        SizeCase{"IconAtItsLimit", "x.ico", "ico", 256, 256, ""},
        SizeCase{"IconTooWide", "x.ico", "ico", 4190, 20,
                 "Cannot save x.ico: ico holds at most 256 pixels a side; this picture is 4190 x "
                 "20"},
        SizeCase{"CursorTooTall", "x.cur", "cur", 200, 294,
                 "Cannot save x.cur: cur holds at most 256 pixels a side; this picture is 200 x "
                 "294"},
        SizeCase{"IconRefusedOnItsWidthAlone", "x.ico", "ico", 300, 0,
                 "Cannot save x.ico: ico holds at most 256 pixels a side; this picture is 300 "
                 "pixels wide"},
        SizeCase{"WholeFormatAtQtsSide", "x.jpg", "jpg", 32767, 128, ""},
        SizeCase{"WholeFormatWiderThanQtReads", "x.jpg", "jpg", 40000, 2,
                 "Cannot save x.jpg: jpg holds at most 32767 pixels a side; this picture is 40000 "
                 "x 2 (PNG, PPM, BMP: any size)"},
        SizeCase{"WholeFormatTallerThanQtReads", "x.xpm", "xpm", 2, 32768,
                 "Cannot save x.xpm: xpm holds at most 32767 pixels a side; this picture is 2 x "
                 "32768 (PNG, PPM, BMP: any size)"},
        SizeCase{"WholeFormatTooManyPixels", "x.xpm", "xpm", 3000, 3000,
                 "Cannot save x.xpm: xpm is written whole, at most 4194304 pixels (PNG, PPM, BMP: "
                 "any size)"},
        SizeCase{"PngAtItsLimits", "-", "png", 4194304, 2147483647, ""},
        SizeCase{"PngTooWideBeforeTheHeightIsKnown", "-", "png", 4194305, 0,
                 "Cannot save standard output: the picture would be 4194305 pixels wide; at most "
                 "4194304 wide and 2147483647 high can be made"},
        SizeCase{"PpmTooHigh", "x.ppm", "ppm", 10, 2147483684,
                 "Cannot save x.ppm: the picture would be 10 x 2147483684 pixels; at most 4194304 "
                 "wide and 2147483647 high can be made"},
        SizeCase{"BmpOverFourGiB", "x.bmp", "bmp", 40000, 40000,
                 "Cannot save x.bmp: a BMP file holds at most 4 GiB; this picture needs more "
                 "(use PNG)"},
        SizeCase{"BmpWidestWhileTheHeightIsUnknown", "x.bmp", "bmp", 4194304, 0, ""}),
    CaseName());

struct PipeRefusalCase {
  const char* name;
  const char* format;
  int columns, spacing;  // of a grid two nodes high
};

class RefusedOnAPipe : public testing::TestWithParam<PipeRefusalCase> {};

// A size the format cannot hold is refused before the first byte, even where nothing
// written could be taken back.
TEST_P(RefusedOnAPipe, BeforeTheFirstByte) {
  const PipeRefusalCase& c = GetParam();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  const Grid grid(c.columns, 2, std::vector<double>(std::size_t(c.columns) * 2, 1.0));
  const FieldLayout field{grid.View(), c.spacing};
  const std::string path = "/dev/fd/" + std::to_string(fds[1]);
  std::string refusal;
  try {
    OutputFile file(path);
    WritePicture(field, 0, 2, path, c.format, StreamOptions{}, file);
    file.Commit();
  } catch (const Exception& e) {
    refusal = e.Message();
  }
  EXPECT_TRUE(refusal.starts_with("Cannot save " + path + ": ")) << refusal;
  char byte;
  EXPECT_EQ(read(fds[0], &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(fds[0]);
  close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Formats, RefusedOnAPipe,
                         testing::Values(PipeRefusalCase{"IconOfManyNodes", "ico", 420, 10},
                                         PipeRefusalCase{"JpegWiderThanQtReads", "jpeg", 4001, 10},
                                         PipeRefusalCase{"PngTooWide", "png", 2, 4194305},
                                         PipeRefusalCase{"BmpOverFourGiB", "bmp", 2, 40000}),
                         CaseName());

// The window's picture saved: the sizes of the icon formats are told, not shrunk.
TEST(SavePicture, RefusesAnIconLargerThanItsFormat) {
  QImage image(300, 20, QImage::Format_RGB32);
  image.fill(Qt::blue);
  const std::string path = testing::TempDir() + "/too_wide.ico";
  std::string refusal;
  try {
    SavePicture(image, path);
  } catch (const Exception& e) {
    refusal = e.Message();
  }
  EXPECT_EQ(refusal, "Cannot save " + path +
                         ": ico holds at most 256 pixels a side; this picture is 300 x 20");
  EXPECT_FALSE(std::ifstream(path).good());
}

#if !defined(__SANITIZE_ADDRESS__)
// With no memory left for zlib, the message says what failed, not "std::bad_alloc".
TEST(StreamPictureDeathTest, CompressorWithoutMemorySaysSo) {
  const Grid grid = ColumnsOf(2, 2, {0, 1, 2, 3});
  const auto run = [&] {
    // The address space as it is, and a little: far less than a compressor needs.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    const rlim_t size = pages * rlim_t(sysconf(_SC_PAGESIZE)) + (64 << 10);
    const rlimit limit{size, size};
    setrlimit(RLIMIT_AS, &limit);
    const Streamed s = Stream(FieldLayout{grid.View(), 100}, 0, 3, StreamFormat::Png, 1);
    std::fprintf(stderr, "%s\n", s.error.c_str());
    std::_Exit(3);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(3), "^Cannot compress the PNG: not enough memory\n");
}
#endif

}  // namespace
