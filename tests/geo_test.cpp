// Where pictures lie on the map: the picture's transform against each pixel's own node
// position, the axes' coordinates, --extent, world files, and GeoTIFFs written through the
// GDAL module and read back (their place by GDAL's reader, their pixels through the module).
#include "io/geo.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "io/output_file.h"
#include "io/raster.h"
#include "runtime/errors.h"
#include "tests/named_case.h"

extern char** environ;

namespace {

using ::operator<<;
namespace fs = std::filesystem;

// The map point of (column, row) under t, at extended precision.
struct Point {
  long double x, y;
};
Point At(const GeoTransform& t, long double column, long double row) {
  return {t[0] + column * t[1] + row * t[2], t[3] + column * t[4] + row * t[5]};
}

// Near to a few units in the last place of the coordinates' own size.
void ExpectNear(long double got, long double want, long double scale, const std::string& where) {
  EXPECT_LE(std::fabs(got - want), 1e-12L * std::max(1.0L, scale)) << where;
}

struct PlaceCase {
  const char* name;
  GeoTransform grid;
  int columns, rows;
  long long width, height;
  bool flipped;
};

const PlaceCase kPlaces[] = {
    {"NodePerPixel", {100, 2, 0, 50, 0, -3}, 4, 3, 4, 3, false},
    {"ThreePixelsANode", {100, 2, 0, 50, 0, -3}, 4, 3, 10, 7, false},
    {"SizeNotDividing", {100, 2, 0, 50, 0, -3}, 4, 5, 11, 6, false},
    {"Flipped", {100, 2, 0, 50, 0, -3}, 4, 5, 11, 9, true},
    {"SouthUpFlipped", {-180, 0.25, 0, -90, 0, 0.5}, 7, 6, 13, 16, true},
    {"SouthUpAsStored", {-180, 0.25, 0, -90, 0, 0.5}, 7, 6, 13, 16, false},
    {"Rotated", {1000, 3, 0.5, 2000, -0.25, -4}, 5, 4, 9, 7, false},
    {"RotatedFlipped", {1000, 3, 0.5, 2000, -0.25, -4}, 5, 4, 9, 7, true},
    {"Utm", {499980, 30, 0, 4600020, 0, -30}, 403, 344, 1000, 853, false},
};

class PictureTransform : public testing::TestWithParam<PlaceCase> {};

// Every pixel's centre under the picture's transform is the map point of the node position
// the pixel shows: i (C - 1) / (W - 1) across, j (R - 1) / (H - 1) down (from the last row
// when flipped), at that position's cell centre.
TEST_P(PictureTransform, EveryPixelCentreOnItsNodePosition) {
  const PlaceCase& c = GetParam();
  const GeoTransform picture =
      FieldTransform(c.grid, c.columns, c.rows, c.width, c.height, c.flipped);
  const long double scale = std::fabs(c.grid[0]) + std::fabs(c.grid[3]);
  for (long long j = 0; j < c.height; j += std::max(1LL, c.height / 40)) {
    for (long long i = 0; i < c.width; i += std::max(1LL, c.width / 40)) {
      const long double column = (long double)i * (c.columns - 1) / (c.width - 1);
      const long double down = (long double)j * (c.rows - 1) / (c.height - 1);
      const long double row = c.flipped ? (c.rows - 1) - down : down;
      const Point want = At(c.grid, column + 0.5L, row + 0.5L);
      const Point got = At(picture, i + 0.5L, j + 0.5L);
      const std::string where = "pixel (" + std::to_string(i) + ", " + std::to_string(j) + ")";
      ExpectNear(got.x, want.x, scale, where);
      ExpectNear(got.y, want.y, scale, where);
    }
  }
}

// The axes' coordinates are the centres of the first and last pixel columns and rows.
TEST_P(PictureTransform, AxesAtTheEdgePixelCentres) {
  const PlaceCase& c = GetParam();
  const std::optional<EdgeCentres> axes = AxesCoordinates(c.grid, c.columns, c.rows, c.flipped);
  if (c.grid[2] != 0 || c.grid[4] != 0) {
    EXPECT_FALSE(axes) << "a rotated grid has no axes along the picture's edges";
    return;
  }
  ASSERT_TRUE(axes);
  const GeoTransform picture =
      FieldTransform(c.grid, c.columns, c.rows, c.width, c.height, c.flipped);
  const long double scale = std::fabs(c.grid[0]) + std::fabs(c.grid[3]);
  ExpectNear(axes->left, At(picture, 0.5L, 0.5L).x, scale, "left");
  ExpectNear(axes->right, At(picture, c.width - 0.5L, 0.5L).x, scale, "right");
  ExpectNear(axes->top, At(picture, 0.5L, 0.5L).y, scale, "top");
  ExpectNear(axes->bottom, At(picture, 0.5L, c.height - 0.5L).y, scale, "bottom");
}

// A legend or a title around the field moves it: the picture's pixel (left + i, top + j) is
// the field's (i, j).
TEST_P(PictureTransform, ShiftedWithTheField) {
  const PlaceCase& c = GetParam();
  const GeoTransform field =
      FieldTransform(c.grid, c.columns, c.rows, c.width, c.height, c.flipped);
  const GeoTransform picture = ShiftedTransform(field, 37, 120);
  const long double scale = std::fabs(c.grid[0]) + std::fabs(c.grid[3]);
  for (const auto& [i, j] : {std::pair{0LL, 0LL}, {c.width - 1, 0LL}, {3LL, c.height - 1}}) {
    const Point want = At(field, i + 0.5L, j + 0.5L);
    const Point got = At(picture, 37 + i + 0.5L, 120 + j + 0.5L);
    ExpectNear(got.x, want.x, scale, "x");
    ExpectNear(got.y, want.y, scale, "y");
  }
}

INSTANTIATE_TEST_SUITE_P(Places, PictureTransform, testing::ValuesIn(kPlaces), CaseName());

struct FlipCase {
  const char* name;
  std::optional<GeoTransform> grid;
  RowOrigin origin;
  bool flipped;
};

const FlipCase kFlips[] = {
    {"NoPlaceAuto", std::nullopt, RowOrigin::kAuto, false},
    {"NoPlaceLower", std::nullopt, RowOrigin::kLower, true},
    {"NorthUpAuto", GeoTransform{0, 1, 0, 10, 0, -1}, RowOrigin::kAuto, false},
    {"SouthUpAuto", GeoTransform{0, 1, 0, -10, 0, 1}, RowOrigin::kAuto, true},
    {"SouthUpUpper", GeoTransform{0, 1, 0, -10, 0, 1}, RowOrigin::kUpper, false},
    {"NorthUpLower", GeoTransform{0, 1, 0, 10, 0, -1}, RowOrigin::kLower, true},
    {"RotatedSouthUpAuto", GeoTransform{0, 1, 0.1, -10, 0, 1}, RowOrigin::kAuto, false},
};

class Flip : public testing::TestWithParam<FlipCase> {};

TEST_P(Flip, AsAskedOrNorthUp) {
  const FlipCase& c = GetParam();
  std::optional<Georeference> place;
  if (c.grid) place = Georeference{*c.grid, ""};
  EXPECT_EQ(DrawnFlipped(place ? &*place : nullptr, c.origin), c.flipped);
}

INSTANTIATE_TEST_SUITE_P(Origins, Flip, testing::ValuesIn(kFlips), CaseName());

// matplotlib's extent: the cells' outer edges. At one pixel a node the picture covers the
// extent exactly, whichever row is drawn on top; node c's centre is X0 + (c + 0.5) dx.
TEST(Extent, CellsSpreadOverTheEdges) {
  const Extent extent = ParseExtent({"-10", "30", "5", "17"});
  for (const bool flipped : {false, true}) {
    const Georeference place = ExtentGeoreference(extent, 8, 6, flipped);
    EXPECT_EQ(place.crs, "");
    const Point firstNode = At(place.transform, 0.5, 0.5);
    EXPECT_DOUBLE_EQ(firstNode.x, -10 + 0.5 * 5);
    EXPECT_DOUBLE_EQ(firstNode.y, flipped ? 5 + 0.5 * 2 : 17 - 0.5 * 2);
    const GeoTransform picture = FieldTransform(place.transform, 8, 6, 8, 6, flipped);
    const Point topLeft = At(picture, 0, 0), bottomRight = At(picture, 8, 6);
    EXPECT_DOUBLE_EQ(topLeft.x, -10);
    EXPECT_DOUBLE_EQ(topLeft.y, 17) << "north up either way";
    EXPECT_DOUBLE_EQ(bottomRight.x, 30);
    EXPECT_DOUBLE_EQ(bottomRight.y, 5);
  }
}

struct ExtentCase {
  const char* name;
  std::array<std::string, 4> text;
  const char* message;
};

const ExtentCase kBadExtents[] = {
    {"EmptyWidth", {"1", "1", "0", "1"}, "--extent needs X0 < X1 and Y0 < Y1"},
    {"Reversed", {"2", "1", "0", "1"}, "--extent needs X0 < X1 and Y0 < Y1"},
    {"UpsideDown", {"0", "1", "1", "0"}, "--extent needs X0 < X1 and Y0 < Y1"},
    {"NotANumber", {"0", "x", "0", "1"}, "--extent: 'x' is not a valid floating point value"},
    {"Infinite", {"0", "inf", "0", "1"}, "--extent: 'inf' is not a valid floating point value"},
    {"BeyondDoubles",
     {"0", "1e999", "0", "1"},
     "--extent: '1e999' is not a valid floating point value"},
};

class BadExtent : public testing::TestWithParam<ExtentCase> {};

TEST_P(BadExtent, RefusedWithItsReason) {
  try {
    ParseExtent(GetParam().text);
    FAIL() << "accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(Extents, BadExtent, testing::ValuesIn(kBadExtents), CaseName());

TEST(WorldFile, SixNumbersPixelSizesThenTopLeftCentre) {
  EXPECT_EQ(WorldFileText({100, 2, 0, 50, 0, -3}), "2\n0\n0\n-3\n101\n48.5\n");
  EXPECT_EQ(WorldFileText({1000, 3, 0.5, 2000, -0.25, -4}),
            "3\n-0.25\n0.5\n-4\n1001.75\n1997.875\n");
  // Shortest text that reads back as the same double.
  EXPECT_EQ(WorldFileText({0.1, 0.1, 0, 0.3, 0, -0.1}),
            "0.1\n0\n0\n-0.1\n0.15000000000000002\n0.25\n");
}

struct WorldPathCase {
  const char* name;
  const char* path;
  const char* format;
  const char* world;
};

const WorldPathCase kWorldPaths[] = {
    {"Png", "out/map.png", "png", "out/map.pgw"},
    {"Jpeg", "map.jpeg", "jpeg", "map.jgw"},
    {"Jpg", "map.jpg", "jpg", "map.jgw"},
    {"QtTiff", "map.tif", "tif", "map.tfw"},
    {"Tiff", "map.tiff", "tiff", "map.tfw"},
    {"Bmp", "map.bmp", "bmp", "map.bpw"},
    {"Gif", "map.gif", "gif", "map.gfw"},
    {"UpperCase", "MAP.PNG", "png", "MAP.PGW"},
    {"DotsInFolders", "a.b/map", "png", "a.b/map.pgw"},
    {"StandardOutput", "-", "png", ""},
    {"NoneForPpm", "map.ppm", "ppm", ""},
};

class WorldPath : public testing::TestWithParam<WorldPathCase> {};

TEST_P(WorldPath, BesideThePicture) {
  EXPECT_EQ(WorldFilePath(GetParam().path, GetParam().format), GetParam().world);
}

INSTANTIATE_TEST_SUITE_P(Names, WorldPath, testing::ValuesIn(kWorldPaths), CaseName());

// ---- GeoTIFF through the module ----------------------------------------------------------------

// This process's own folder, removed when it ends.
const fs::path& Folder() {
  struct Owned {
    fs::path path;
    ~Owned() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static const Owned folder{[] {
    fs::path made = fs::path(COLOURFIELD_FIXTURE_DIR) / std::to_string(::getpid());
    fs::remove_all(made);
    fs::create_directories(made);
    return made;
  }()};
  return folder.path;
}

// A picture whose every pixel differs, one no-data pixel, and an error where asked.
class Pattern : public PictureSource {
 public:
  Pattern(long long width, long long height, int failingRow = -1)
      : width_(width), height_(height), failingRow_(failingRow) {}
  long long Width() const override { return width_; }
  long long Height() const override { return height_; }
  static TColor Colour(int x, int y) {
    if (x == 1 && y == 2) return kNoDataColour;
    return static_cast<TColor>((x * 37 + y * 11) & 0xFF) |
           static_cast<TColor>((x * 5 + y * 91) & 0xFF) << 8 |
           static_cast<TColor>((x + y) * 13 & 0xFF) << 16;
  }
  void Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
            int columns) const override {
    for (int y = firstRow; y < firstRow + rows; ++y) {
      if (y == failingRow_) throw EOverflow();
      for (int x = firstColumn; x < firstColumn + columns; ++x) target.SetPixel(x, y, Colour(x, y));
    }
  }

 private:
  long long width_, height_;
  int failingRow_;
};

bool HaveGdalTranslate() { return std::string(COLOURFIELD_GDAL_TRANSLATE).size() > 0; }

// The coordinate system GDAL gives a GeoTIFF made with srs (EPSG:4326, EPSG:32633).
std::string CrsOf(const std::string& srs) {
  const fs::path ascii = Folder() / "crs.asc";
  std::ofstream(ascii) << "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n3 4\n";
  const fs::path tiff = Folder() / ("crs" + std::to_string(srs.size()) + ".tif");
  std::vector<std::string> all{
      COLOURFIELD_GDAL_TRANSLATE, "-q", "-a_srs", srs, ascii.string(), tiff.string()};
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return "";
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::unique_ptr<NodeSource> made = OpenRaster(tiff.string(), RasterRequest{});
  return made && made->Place() ? made->Place()->crs : "";
}

struct TiffCase {
  const char* name;
  const char* srs;  // "" for none
  bool alpha;
  GeoTransform place;
};

const TiffCase kTiffs[] = {
    {"Utm", "EPSG:32633", false, {499980, 30, 0, 4600020, 0, -30}},
    {"LongitudeLatitudeWithAlpha", "EPSG:4326", true, {-12.5, 0.125, 0, 61.25, 0, -0.0625}},
    {"NoCoordinateSystem", "", true, {-10, 5, 0, 17, 0, -2}},
};

class GeoTiff : public testing::TestWithParam<TiffCase> {};

// Written, committed and read back: the same place, coordinate system and pixels; no-data
// clear where asked, otherwise in the no-data colour.
TEST_P(GeoTiff, ReadsBackAsWritten) {
  if (!HaveGdalTranslate()) GTEST_SKIP() << "gdal_translate missing (gdal-bin)";
  const TiffCase& c = GetParam();
  const std::string crs = *c.srs ? CrsOf(c.srs) : "";
  if (*c.srs) {
    ASSERT_NE(crs, "");
  }
  const fs::path path = Folder() / (std::string(c.name) + ".tif");
  const Pattern picture(7, 5);
  StreamOptions options;
  options.noDataAlpha = c.alpha;
  options.noDataColour = 0x00123456;
  long long reported = 0;
  options.progress = [&](long long done, long long total) {
    EXPECT_EQ(total, 5);
    reported = done;
  };
  {
    OutputFile file(path.string());
    WriteGeoTiff(picture, c.place, crs, options, file, path.string());
    file.Commit();
  }
  EXPECT_EQ(reported, 5);
  for (int band = 1; band <= (c.alpha ? 4 : 3); ++band) {
    RasterRequest request;
    request.band = band;
    const std::unique_ptr<NodeSource> back = OpenRaster(path.string(), request);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Columns(), 7);
    ASSERT_EQ(back->Rows(), 5);
    ASSERT_TRUE(back->Place());
    EXPECT_EQ(back->Place()->transform, c.place);
    EXPECT_EQ(back->Place()->crs, crs);
    std::vector<double> values(35);
    back->Read(0, 5, 0, 7, values.data());
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) {
        const TColor colour = Pattern::Colour(x, y);
        const bool clear = colour == kNoDataColour;
        const TColor shown = clear ? (c.alpha ? 0 : options.noDataColour) : colour;
        const double want = band == 4 ? (clear ? 0 : 255) : (shown >> 8 * (band - 1) & 0xFF);
        EXPECT_EQ(values[y * 7 + x], want)
            << "band " << band << ", pixel (" << x << ", " << y << ")";
      }
    }
  }
  // Nothing beside it: no side file of GDAL's, no temporary.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Folder()))
    if (entry.path().filename().string().starts_with(c.name))
      names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{std::string(c.name) + ".tif"});
}

INSTANTIATE_TEST_SUITE_P(Pictures, GeoTiff, testing::ValuesIn(kTiffs), CaseName());

// An error in the drawing comes out as itself, and the file is never put in place.
TEST(GeoTiffFailure, DrawingErrorLeavesNoFile) {
  const fs::path path = Folder() / "failed.tif";
  const Pattern picture(300, 4000, 3000);
  {
    OutputFile file(path.string());
    EXPECT_THROW(
        WriteGeoTiff(picture, {0, 1, 0, 0, 0, -1}, "", StreamOptions{}, file, path.string()),
        EOverflow);
  }
  EXPECT_FALSE(fs::exists(path));
}

// GDAL seeks in what it writes: a pipe is refused before any byte.
TEST(GeoTiffFailure, StreamRefused) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    OutputFile file("/dev/fd/" + std::to_string(ends[1]));
    try {
      WriteGeoTiff(Pattern(3, 3), {0, 1, 0, 0, 0, -1}, "", StreamOptions{}, file, "map.tif");
      ADD_FAILURE() << "written into a pipe";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(),
                   "Cannot save map.tif: a GeoTIFF is written to a file, not to a pipe, a device "
                   "or standard output");
    }
  }
  ::close(ends[1]);
  char byte;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "a byte reached the pipe";
  ::close(ends[0]);
}

// Without the module, a GeoTIFF cannot be made: said of the picture, naming the module.
TEST(GeoTiffFailure, MissingModuleSaysSo) {
  const fs::path path = Folder() / "nomodule.tif";
  OutputFile file(path.string());
  try {
    WriteGeoTiff(Pattern(3, 3), {0, 1, 0, 0, 0, -1}, "", StreamOptions{}, file, "map.tif",
                 "/nonexistent/colourfield-gdal.so");
    ADD_FAILURE() << "written without the module";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot save map.tif: the GDAL module is not installed "
                 "(/nonexistent/colourfield-gdal.so)");
  }
}

}  // namespace
