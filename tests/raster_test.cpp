// Rasters read through the GDAL module: files made at test time by gdal_translate from an ESRI
// ASCII grid or an ENVI raw file the test writes, every node checked against what was written.
// netCDF and HDF5 files of several variables are made by gdalmdimtranslate. Skipped where
// these are missing (scripts/install-deps.sh --test installs gdal-bin).
#include "io/raster.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/errors.h"
#include "tests/named_case.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// This process's own folder of fixtures, removed when it ends.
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

bool HaveGdalTranslate() { return std::string(COLOURFIELD_GDAL_TRANSLATE).size() > 0; }

// Runs tool with args, quietly; fails the test where it fails.
void Run(const char* tool, const std::vector<std::string>& args) {
  std::vector<std::string> all{tool, "-q"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << tool << " failed for " << args.back();
}

void Translate(const std::vector<std::string>& args) { Run(COLOURFIELD_GDAL_TRANSLATE, args); }

using Rows = std::vector<std::vector<double>>;

std::string Number(double value) {
  std::ostringstream text;
  text.precision(17);
  text << value;
  return text.str();
}

// An ESRI ASCII grid of rows; a NODATA_value line where noData is given.
fs::path WriteAscii(const std::string& name, const Rows& rows, const std::string& noData = "") {
  const fs::path path = Folder() / name;
  std::ofstream out(path);
  out << "ncols " << rows[0].size() << "\nnrows " << rows.size()
      << "\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
  if (!noData.empty()) out << "NODATA_value " << noData << "\n";
  for (const auto& row : rows) {
    for (double value : row) out << Number(value) << ' ';
    out << '\n';
  }
  return path;
}

// An ENVI raw file of bands (BSQ) of type T, with its .hdr; ENVI's own code for the type.
template <typename T>
fs::path WriteEnvi(const std::string& name, int columns, int rows, const std::vector<T>& values,
                   int enviType) {
  const fs::path path = Folder() / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()),
             static_cast<std::streamsize>(values.size() * sizeof(T)));
  std::ofstream(path.string() + ".hdr")
      << "ENVI\nsamples = " << columns << "\nlines = " << rows
      << "\nbands = " << values.size() / (columns * rows)
      << "\nheader offset = 0\nfile type = ENVI Standard\ndata type = " << enviType
      << "\ninterleave = bsq\nbyte order = 0\n";
  return path;
}

// 64-bit integers, which neither ESRI ASCII nor ENVI holds: a raw file described by a VRT,
// made a GeoTIFF by gdal_translate. noData: the VRT's no-data value, if any.
template <typename T>
fs::path WriteInt64Tiff(const std::string& name, const std::vector<T>& values, const char* type,
                        const std::string& noData) {
  const fs::path raw = Folder() / (name + ".raw");
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()),
             static_cast<std::streamsize>(values.size() * sizeof(T)));
  const fs::path vrt = Folder() / (name + ".vrt");
  std::ofstream(vrt)
      << "<VRTDataset rasterXSize=\"2\" rasterYSize=\"" << values.size() / 2 << "\">"
      << "<VRTRasterBand dataType=\"" << type << "\" band=\"1\" subClass=\"VRTRawRasterBand\">"
      << (noData.empty() ? "" : "<NoDataValue>" + noData + "</NoDataValue>")
      << "<SourceFilename relativeToVRT=\"1\">" << raw.filename().string() << "</SourceFilename>"
      << "<ImageOffset>0</ImageOffset><PixelOffset>8</PixelOffset><LineOffset>16</LineOffset>"
      << "<ByteOrder>LSB</ByteOrder></VRTRasterBand></VRTDataset>\n";
  const fs::path tiff = Folder() / (name + ".tif");
  Translate({"-co", "TILED=YES", "-co", "COMPRESS=DEFLATE", vrt.string(), tiff.string()});
  return tiff;
}

// A grid whose every node differs: 10 * row + column, shifted.
Rows Pattern(int columns, int rows, double base = 0) {
  Rows made(rows, std::vector<double>(columns));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) made[r][c] = base + 100 * r + c;
  return made;
}

void ExpectNodes(const NodeSource& source, const Rows& expected) {
  ASSERT_EQ(source.Rows(), static_cast<int>(expected.size()));
  ASSERT_EQ(source.Columns(), static_cast<int>(expected[0].size()));
  std::vector<double> read(expected.size() * expected[0].size());
  source.Read(0, source.Rows(), 0, source.Columns(), read.data());
  for (std::size_t r = 0; r < expected.size(); ++r) {
    for (std::size_t c = 0; c < expected[r].size(); ++c) {
      const double got = read[r * expected[r].size() + c];
      if (std::isnan(expected[r][c])) {
        EXPECT_TRUE(std::isnan(got)) << "node (" << c << ", " << r << ") is " << got;
      } else {
        EXPECT_EQ(got, expected[r][c]) << "node (" << c << ", " << r << ")";
      }
    }
  }
}

RasterRequest VrtAllowed() {
  RasterRequest request;
  request.allowVrt = true;
  return request;
}
const RasterRequest kVrtAllowed = VrtAllowed();

// A 2 x 2 virtual raster of band, written under name (whatever its extension).
fs::path WriteVrt(const std::string& name, const std::string& band) {
  const fs::path path = Folder() / name;
  std::ofstream(path) << "<VRTDataset rasterXSize=\"2\" rasterYSize=\"2\">" << band
                      << "</VRTDataset>\n";
  return path;
}

// A band of the raw bytes of file.
std::string RawBand(const std::string& file) {
  return "<VRTRasterBand dataType=\"Byte\" band=\"1\" subClass=\"VRTRawRasterBand\">"
         "<SourceFilename relativeToVRT=\"0\">" +
         file +
         "</SourceFilename><ImageOffset>0</ImageOffset><PixelOffset>1</PixelOffset>"
         "<LineOffset>2</LineOffset></VRTRasterBand>";
}

// A band whose one source is band 1 of source.
std::string Sourced(const std::string& source, bool relative) {
  return std::string(
             "<VRTRasterBand dataType=\"Float64\" band=\"1\"><SimpleSource>"
             "<SourceFilename relativeToVRT=\"") +
         (relative ? "1" : "0") + "\">" + source +
         "</SourceFilename><SourceBand>1</SourceBand></SimpleSource></VRTRasterBand>";
}

struct ReadCase {
  const char* name;
  // Writes the file and returns it with what it must read as.
  std::function<std::pair<fs::path, Rows>()> make;
  RasterRequest request;
};

// A type from an ASCII grid of values, through gdal_translate -ot TYPE, with options.
std::function<std::pair<fs::path, Rows>()> Typed(std::string name, Rows values, Rows expected,
                                                 std::vector<std::string> options) {
  return [=] {
    const fs::path ascii = WriteAscii(name + ".asc", values);
    const fs::path tiff = Folder() / (name + ".tif");
    // Numbers read as written, whatever their type: ESRI ASCII is otherwise read as Int32 or
    // Float32.
    std::vector<std::string> args{"--config", "AAIGRID_DATATYPE", "Float64"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(ascii.string());
    args.push_back(tiff.string());
    Translate(args);
    return std::make_pair(tiff, expected);
  };
}

float Float(double value) { return static_cast<float>(value); }

const Rows kInt16{{-32768, -32767, 0}, {32767, 5, -1}, {7, -32768, 12}, {1, 2, 3}};
const Rows kInt16Read{{kNaN, -32767, 0}, {32767, 5, -1}, {7, kNaN, 12}, {1, 2, 3}};

std::vector<ReadCase> ReadCases() {
  return {
      {"Int16TiledDeflateWithNoData",
       Typed(
           "int16", kInt16, kInt16Read,
           {"-ot", "Int16", "-a_nodata", "-32768", "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE"}),
       {}},
      {"Int16NoDataIgnored",
       Typed("int16_kept", kInt16, kInt16,
             {"-ot", "Int16", "-a_nodata", "-32768", "-co", "TILED=YES"}),
       {1, false, ""}},
      // Blocks of 16 x 16 across a 40 x 35 grid: reads cross tiles and the partial ones.
      {"ManyTiles",
       Typed("tiles", Pattern(40, 35, -999.5), Pattern(40, 35, -999.5),
             {"-ot", "Float64", "-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16",
              "-co", "COMPRESS=DEFLATE"}),
       {}},
      {"Striped",
       Typed("striped", Pattern(7, 9), Pattern(7, 9),
             {"-ot", "Int32", "-co", "TILED=NO", "-co", "BLOCKYSIZE=2"}),
       {}},
      // Rows as GDAL gives them: first row first, whichever way the map faces.
      {"SouthUp",
       Typed("south", Pattern(3, 4), Pattern(3, 4), {"-a_ullr", "0", "0", "3", "4"}),
       {}},
      {"Byte", Typed("byte", {{0, 255}, {17, 128}}, {{0, 255}, {17, 128}}, {"-ot", "Byte"}), {}},
      {"ByteWithNoData",
       Typed("byte_nd", {{0, 255}, {17, 128}}, {{0, kNaN}, {17, 128}},
             {"-ot", "Byte", "-a_nodata", "255"}),
       {}},
      // GDAL 3.6 marks signed bytes on a Byte band; the bytes go in raw, through ENVI.
      {"SignedByteWithNoData",
       [] {
         const std::vector<std::int8_t> values{-128, 127, -1, 0};
         const fs::path raw = WriteEnvi("signed_byte.raw", 2, 2, values, 1);
         const fs::path tiff = Folder() / "signed_byte.tif";
         Translate({"-co", "PIXELTYPE=SIGNEDBYTE", "-a_nodata", "-1", raw.string(), tiff.string()});
         return std::make_pair(tiff, Rows{{-128, 127}, {kNaN, 0}});
       },
       {}},
      {"UInt16",
       Typed("uint16", {{0, 65535}, {1, 40000}}, {{0, 65535}, {1, 40000}}, {"-ot", "UInt16"}),
       {}},
      {"Int32",
       Typed("int32", {{-2147483648.0, 2147483647}, {-1, 0}},
             {{-2147483648.0, 2147483647}, {-1, 0}}, {"-ot", "Int32"}),
       {}},
      {"UInt32",
       Typed("uint32", {{4294967295.0, 0}, {3, 4}}, {{4294967295.0, 0}, {3, 4}}, {"-ot", "UInt32"}),
       {}},
      // Stored as floats: 0.1 reads as the float nearest 0.1, and no-data 0.1 matches it.
      {"Float32",
       Typed("float32", {{0.1, -2.5}, {1e30, 3}}, {{Float(0.1), -2.5}, {Float(1e30), 3}},
             {"-ot", "Float32"}),
       {}},
      {"Float32NoDataAsAFloat",
       Typed("float32_nd", {{0.1, -2.5}, {1e30, 3}}, {{kNaN, -2.5}, {Float(1e30), 3}},
             {"-ot", "Float32", "-a_nodata", "0.1"}),
       {}},
      {"Float64",
       Typed("float64", {{0.1, -1e-300}, {1.7976931348623157e308, 3}},
             {{0.1, -1e-300}, {1.7976931348623157e308, 3}}, {"-ot", "Float64"}),
       {}},
      {"EsriAsciiDirectly",
       [] {
         return std::make_pair(WriteAscii("direct.asc", {{1.5, -9999}, {3, 4.25}, {5, 6}}, "-9999"),
                               Rows{{1.5, kNaN}, {3, 4.25}, {5, 6}});
       },
       {}},
      {"EsriAsciiNoDataIgnored",
       [] {
         return std::make_pair(WriteAscii("direct_kept.asc", {{1.5, -9999}, {3, 4.25}}, "-9999"),
                               Rows{{1.5, -9999}, {3, 4.25}});
       },
       {1, false, ""}},
      {"EnviFloat32WithNaN",
       [] {
         const std::vector<float> values{
             1.25f, std::numeric_limits<float>::quiet_NaN(), -3, 0.1f, 5, 6};
         return std::make_pair(WriteEnvi("nan.raw", 3, 2, values, 4),
                               Rows{{1.25, kNaN, -3}, {Float(0.1), 5, 6}});
       },
       {}},
      // 2^53 + 1 rounds to nearest (even): 2^53; the largest unsigned to 2^64.
      // 2^53 + 1 rounds to nearest (even): 2^53, yet only 2^53 + 1 itself is no-data.
      {"Int64RoundedToNearest",
       [] {
         const std::vector<std::int64_t> values{(std::int64_t{1} << 53) + 1,
                                                -((std::int64_t{1} << 53) + 3),
                                                std::numeric_limits<std::int64_t>::min(),
                                                7,
                                                std::int64_t{1} << 53,
                                                9};
         return std::make_pair(WriteInt64Tiff("int64", values, "Int64", "9007199254740993"),
                               Rows{{kNaN, -9007199254740996.0},
                                    {-9223372036854775808.0, 7},
                                    {9007199254740992.0, 9}});
       },
       {}},
      {"UInt64RoundedToNearest",
       [] {
         const std::vector<std::uint64_t> values{std::numeric_limits<std::uint64_t>::max(), 1,
                                                 (std::uint64_t{1} << 63) + 1, 0};
         return std::make_pair(WriteInt64Tiff("uint64", values, "UInt64", ""),
                               Rows{{18446744073709551616.0, 1}, {9223372036854775808.0, 0}});
       },
       {}},
      {"SecondBand",
       [] {
         std::vector<double> values{1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60};
         const fs::path raw = WriteEnvi("two.raw", 3, 2, values, 5);
         const fs::path tiff = Folder() / "two.tif";
         Translate({"-co", "TILED=YES", "-co", "COMPRESS=DEFLATE", raw.string(), tiff.string()});
         return std::make_pair(tiff, Rows{{10, 20, 30}, {40, 50, 60}});
       },
       {2, true, ""}},
      {"Xyz",
       [] {
         const fs::path path = Folder() / "grid.xyz";
         std::ofstream(path) << "0 1 7.5\n1 1 -2\n2 1 3\n0 0 4\n1 0 5\n2 0 6.25\n";
         return std::make_pair(path, Rows{{7.5, -2, 3}, {4, 5, 6.25}});
       },
       {}},
      // Asked for, a virtual raster of files on disk reads as they do, through a nested one.
      {"VrtOfGeoTiff",
       [] {
         const fs::path tiff = Folder() / "vrt_source.tif";
         Translate({WriteAscii("vrt_source.asc", {{1, 2}, {3.5, -4}}).string(), tiff.string()});
         WriteVrt("vrt_inner.vrt", Sourced("vrt_source.tif", true));
         return std::make_pair(WriteVrt("vrt_outer.vrt", Sourced("vrt_inner.vrt", true)),
                               Rows{{1, 2}, {3.5, -4}});
       },
       VrtAllowed()},
  };
}

std::vector<std::string> Listing() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Folder()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class RasterRead : public testing::TestWithParam<ReadCase> {};
using ::operator<<;

TEST_P(RasterRead, EveryNodeAsWritten) {
  if (!HaveGdalTranslate()) GTEST_SKIP() << "gdal_translate is missing (gdal-bin)";
  std::pair<fs::path, Rows> made;
  ASSERT_NO_FATAL_FAILURE(made = GetParam().make());
  const auto before = Listing();
  {
    const auto source = OpenRaster(made.first.string(), GetParam().request);
    ASSERT_NE(source, nullptr);
    ExpectNodes(*source, made.second);
  }
  // Read only: no side file (GDAL's .aux.xml) left beside the raster.
  EXPECT_EQ(Listing(), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, RasterRead, testing::ValuesIn(ReadCases()), CaseName());

// A block inside the grid, and several threads reading strips at once.
TEST(RasterBlocks, BlocksAndThreads) {
  if (!HaveGdalTranslate()) GTEST_SKIP() << "gdal_translate is missing (gdal-bin)";
  const Rows values = Pattern(50, 60);
  const fs::path ascii = WriteAscii("threads.asc", values);
  const fs::path tiff = Folder() / "threads.tif";
  Translate({"-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16", "-co",
             "COMPRESS=DEFLATE", ascii.string(), tiff.string()});
  const auto source = OpenRaster(tiff.string(), {});
  ASSERT_NE(source, nullptr);
  std::vector<double> block(5 * 7);
  source->Read(13, 5, 31, 7, block.data());
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 7; ++c) EXPECT_EQ(block[r * 7 + c], values[13 + r][31 + c]);

  std::vector<std::vector<double>> strips(6, std::vector<double>(10 * 50));
  std::vector<std::thread> threads;
  for (int strip = 0; strip < 6; ++strip) {
    threads.emplace_back([&, strip] {
      for (int round = 0; round < 20; ++round)
        source->Read(strip * 10, 10, 0, 50, strips[strip].data());
    });
  }
  for (auto& thread : threads) thread.join();
  for (int strip = 0; strip < 6; ++strip)
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 50; ++c) ASSERT_EQ(strips[strip][r * 50 + c], values[strip * 10 + r][c]);
}

struct RefusedCase {
  const char* name;
  std::function<fs::path()> make;
  RasterRequest request;
  std::string message;  // FILE stands for the file's path
};

std::vector<RefusedCase> RefusedCases() {
  return {
      {"MissingBand",
       [] {
         const fs::path raw =
             WriteEnvi("two_for_three.raw", 2, 2, std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}, 4);
         return raw;
       },
       {3, true, ""},
       "FILE has 2 bands; there is no band 3"},
      {"BandZero",
       [] { return WriteAscii("band0.asc", Pattern(2, 2)); },
       {0, true, ""},
       "FILE has 1 band; there is no band 0"},
      {"Complex",
       [] {
         const fs::path tiff = Folder() / "complex.tif";
         Translate(
             {"-ot", "CFloat32", WriteAscii("complex.asc", Pattern(2, 2)).string(), tiff.string()});
         return tiff;
       },
       {},
       "FILE: band 1 holds complex values; a grid needs real numbers"},
      {"OneRow",
       [] { return WriteAscii("one_row.asc", Pattern(3, 1)); },
       {},
       "FILE: a grid needs at least 2 rows and 2 columns; this one has 1 row and 3 columns"},
      {"OneColumn",
       [] { return WriteAscii("one_column.asc", Pattern(1, 4)); },
       {},
       "FILE: a grid needs at least 2 rows and 2 columns; this one has 4 rows and 1 column"},
      // GDAL itself refuses a raster of no bands or no size when opening it: its words are kept.
      {"NoBands",
       [] {
         const fs::path path = Folder() / "no_bands.vrt";
         std::ofstream(path) << "<VRTDataset rasterXSize=\"3\" rasterYSize=\"3\"></VRTDataset>\n";
         return path;
       },
       kVrtAllowed,
       "Cannot read FILE as a raster: Missing one of rasterXSize, rasterYSize or bands on "
       "VRTDataset."},
      {"ZeroSize",
       [] {
         const fs::path path = Folder() / "zero_size.vrt";
         std::ofstream(path) << "<VRTDataset rasterXSize=\"0\" rasterYSize=\"0\">"
                                "<VRTRasterBand dataType=\"Float32\" band=\"1\"/></VRTDataset>\n";
         return path;
       },
       kVrtAllowed, "Cannot read FILE as a raster: Invalid dataset dimensions : 0 x 0"},
      // A virtual raster reads what it names: refused unless asked for, and even then when it
      // names bytes of any file, memory, an address, or a driver not used.
      {"VrtNamedTif",
       [] { return WriteVrt("innocent.tif", RawBand("/etc/passwd")); },
       {},
       "Cannot read FILE: it is a GDAL virtual raster (VRT), which reads the files it names; "
       "give --allow-vrt to read it"},
      {"DriverNotUsed",
       [] {
         const fs::path ers = Folder() / "header.ers";
         Translate({"-of", "ERS", WriteAscii("for_ers.asc", Pattern(2, 2)).string(), ers.string()});
         return ers;
       },
       {},
       "Cannot read FILE: it is read by GDAL's ERS driver, which colourfield does not use (it "
       "uses only drivers that read the file named alone, in bounded memory)"},
      {"VrtRawBand", [] { return WriteVrt("raw.vrt", RawBand("/etc/passwd")); }, kVrtAllowed,
       "Cannot read FILE: it holds a raw band (bytes of any file), which is refused even with "
       "--allow-vrt"},
      {"VrtMemory",
       [] {
         return WriteVrt("memory.vrt", Sourced("MEM:::DATAPOINTER=0x1000,PIXELS=2,LINES=2,BANDS=1,"
                                               "DATATYPE=Byte",
                                               false));
       },
       kVrtAllowed,
       "Cannot read FILE: its source 'MEM:::DATAPOINTER=0x1000,PIXELS=2,LINES=2,BANDS=1,"
       "DATATYPE=Byte' is not a file on disk, which is refused even with --allow-vrt"},
      {"VrtAddress",
       [] { return WriteVrt("address.vrt", Sourced("/vsicurl/http://127.0.0.1/x.tif", false)); },
       kVrtAllowed,
       "Cannot read FILE: its source '/vsicurl/http://127.0.0.1/x.tif' is not a file on disk, "
       "which is refused even with --allow-vrt"},
      {"VrtNestedRawBand",
       [] {
         WriteVrt("inner_raw.tif", RawBand("/etc/passwd"));
         return WriteVrt("outer.vrt", Sourced("inner_raw.tif", true));
       },
       kVrtAllowed,
       "Cannot read FILE: it holds a raw band (bytes of any file), which is refused even with "
       "--allow-vrt"},
      // Element names in any case, as GDAL reads them.
      {"VrtRawBandInLowerCase",
       [] {
         return WriteVrt("lower.vrt",
                         "<vrtrasterband dataType=\"Byte\" band=\"1\" "
                         "subClass=\"VRTRawRasterBand\"><sourcefilename>/etc/passwd"
                         "</sourcefilename></vrtrasterband>");
       },
       kVrtAllowed,
       "Cannot read FILE: it holds a raw band (bytes of any file), which is refused even with "
       "--allow-vrt"},
      // relativeToVRT="00" is 0 to GDAL: the source is where the current folder says.
      {"VrtRelativeAsGdalReadsIt",
       [] {
         const fs::path inner = WriteVrt("here_raw.tif", RawBand("/etc/passwd"));
         fs::create_directories(Folder() / "sub");
         return WriteVrt("sub/outer.vrt",
                         "<VRTRasterBand dataType=\"Float64\" band=\"1\"><SimpleSource>"
                         "<SourceFilename relativeToVRT=\"00\">" +
                             fs::relative(inner).string() +
                             "</SourceFilename><SourceBand>1</SourceBand></SimpleSource>"
                             "</VRTRasterBand>");
       },
       kVrtAllowed,
       "Cannot read FILE: it holds a raw band (bytes of any file), which is refused even with "
       "--allow-vrt"},
      // The overviews GDAL takes from beside a source when a VRT reads it smaller.
      {"VrtSourceOverviews",
       [] {
         const fs::path tiff = Folder() / "with_overview.tif";
         Translate({WriteAscii("with_overview.asc", Pattern(4, 4)).string(), tiff.string()});
         WriteVrt("with_overview.tif.ovr", RawBand("/etc/passwd"));
         return WriteVrt("small.vrt", Sourced("with_overview.tif", true));
       },
       kVrtAllowed,
       "Cannot read FILE: it holds a raw band (bytes of any file), which is refused even with "
       "--allow-vrt"},
      {"VrtSourceOfDamagedNetcdf",
       [] {
         const fs::path nc = Folder() / "damaged.nc";
         Translate(
             {"-of", "netCDF", WriteAscii("for_nc.asc", Pattern(3, 3)).string(), nc.string()});
         std::fstream(nc, std::ios::in | std::ios::out | std::ios::binary)
             .seekp(12)
             .write("\x7f\xff\xff\xff", 4);
         return WriteVrt("of_netcdf.vrt", Sourced("damaged.nc", true));
       },
       kVrtAllowed,
       "Cannot read FILE's source 'damaged.nc': it declares 2147483647 dimensions (a netCDF "
       "header that does not fit its file)"},
      {"VrtSourceOfHugeBlocks",
       [] {
         const fs::path tiff = Folder() / "huge_block.tif";
         Translate({"-ot", "Float64", "-outsize", "3000", "3000", "-co", "TILED=YES", "-co",
                    "BLOCKXSIZE=3008", "-co", "BLOCKYSIZE=3008", "-co", "COMPRESS=DEFLATE",
                    WriteAscii("huge_block.asc", Pattern(2, 2)).string(), tiff.string()});
         return WriteVrt("of_huge.vrt", Sourced("huge_block.tif", true));
       },
       kVrtAllowed,
       "Cannot read FILE: its source 'huge_block.tif': band 1 is stored in blocks of 3008 x 3008 "
       "values (70 MiB), which GDAL reads whole; colourfield reads at most 64 MiB at once "
       "(gdal_translate -co TILED=YES makes smaller blocks)"},
      // Ten sources of the level below, five deep: 100,000 reads of the GeoTIFF a value.
      {"VrtFanningOut",
       [] {
         const fs::path tiff = Folder() / "fan0.tif";
         Translate({WriteAscii("fan0.asc", Pattern(2, 2)).string(), tiff.string()});
         fs::path level = tiff;
         for (int depth = 1; depth <= 5; ++depth) {
           std::string band = "<VRTRasterBand dataType=\"Float64\" band=\"1\">";
           for (int i = 0; i < 10; ++i) {
             band += "<SimpleSource><SourceFilename relativeToVRT=\"1\">" +
                     level.filename().string() +
                     "</SourceFilename><SourceBand>1</SourceBand></SimpleSource>";
           }
           level = WriteVrt("fan" + std::to_string(depth) + ".vrt", band + "</VRTRasterBand>");
         }
         return level;
       },
       kVrtAllowed,
       "Cannot read FILE: one of its values would take more than 10000 reads of the files its "
       "virtual rasters name"},
      {"VrtDerivedBand",
       [] {
         return WriteVrt("derived.vrt",
                         "<VRTRasterBand dataType=\"Float32\" band=\"1\" "
                         "subClass=\"VRTDerivedRasterBand\"><PixelFunctionType>sum"
                         "</PixelFunctionType></VRTRasterBand>");
       },
       kVrtAllowed,
       "Cannot read FILE: it holds a band of kind VRTDerivedRasterBand, which is refused even "
       "with --allow-vrt"},
      {"VrtWarped",
       [] {
         const fs::path path = Folder() / "warped.vrt";
         std::ofstream(path) << "<VRTDataset rasterXSize=\"2\" rasterYSize=\"2\" "
                                "subClass=\"VRTWarpedDataset\"><VRTRasterBand "
                                "dataType=\"Byte\" band=\"1\" subClass=\"VRTWarpedRasterBand\"/>"
                                "</VRTDataset>\n";
         return path;
       },
       kVrtAllowed,
       "Cannot read FILE: a VRTWarpedDataset virtual raster is refused, even with --allow-vrt"},
  };
}

class RasterRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(RasterRefused, NamesTheFileAndTheProblem) {
  if (!HaveGdalTranslate()) GTEST_SKIP() << "gdal_translate is missing (gdal-bin)";
  fs::path path;
  ASSERT_NO_FATAL_FAILURE(path = GetParam().make());
  std::string expected = GetParam().message;
  expected.replace(expected.find("FILE"), 4, path.string());
  try {
    OpenRaster(path.string(), GetParam().request);
    FAIL() << "opened";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), expected);
    // Named as data, for the command line to pass on as it is.
    const auto* named = dynamic_cast<const GridError*>(&error);
    ASSERT_NE(named, nullptr) << error.Message();
    EXPECT_EQ(named->Grid(), path.string());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RasterRefused, testing::ValuesIn(RefusedCases()), CaseName());

// netCDF and HDF5 files of several variables, made by gdalmdimtranslate from a
// multidimensional VRT of inline values: what the variables hold is written here.
bool HaveMdimTranslate() { return std::string(COLOURFIELD_GDAL_MDIM_TRANSLATE).size() > 0; }

// The file name made from arrays (the VRT's inner XML), once per process; nc4: netCDF-4 (HDF5
// inside: what GDAL reads as HDF5 under a name ending .h5), which groups need.
fs::path Variables(const std::string& name, const std::string& arrays, bool nc4) {
  const fs::path path = Folder() / name;
  if (fs::exists(path)) return path;
  const fs::path vrt = Folder() / (name + ".vrt");
  std::ofstream(vrt) << "<VRTDataset><Group name=\"/\">" << arrays << "</Group></VRTDataset>\n";
  std::vector<std::string> args{"-of", "netCDF"};
  if (nc4) args.insert(args.end(), {"-co", "FORMAT=NC4"});
  args.insert(args.end(), {vrt.string(), path.string()});
  Run(COLOURFIELD_GDAL_MDIM_TRANSLATE, args);
  return path;
}

std::string Array(const std::string& name, const char* type, const std::vector<std::string>& dims,
                  const std::string& values, const std::string& noData = "") {
  std::string xml = "<Array name=\"" + name + "\"><DataType>" + type + "</DataType>";
  for (const std::string& dim : dims) xml += "<DimensionRef ref=\"" + dim + "\"/>";
  if (!noData.empty()) xml += "<NoDataValue>" + noData + "</NoDataValue>";
  return xml + "<InlineValues>" + values + "</InlineValues></Array>";
}

// Coordinates lat (north first, so that GDAL keeps the rows in the order stored) and lon; a
// float, an integer with a fill value, a 3-D series (a band per time), one of a single row,
// and a 1-D profile, which GDAL does not list.
fs::path Several() {
  return Variables(
      "several.nc",
      "<Dimension name=\"lat\" size=\"2\"/><Dimension name=\"lon\" size=\"3\"/>"
      "<Dimension name=\"time\" size=\"2\"/><Dimension name=\"one\" size=\"1\"/>"
      "<Dimension name=\"n\" size=\"4\"/>" +
          Array("lat", "Float64", {"lat"}, "20 10") + Array("lon", "Float64", {"lon"}, "1 2 3") +
          Array("elevation", "Float32", {"lat", "lon"}, "1.5 -2.25 0.1 1e30 7 0") +
          Array("depth", "Int16", {"lat", "lon"}, "10 -1 30 40 50 -32768", "-1") +
          Array("series", "Float64", {"time", "lat", "lon"}, "1 2 3 4 5 6 11 12 13 14 15 16") +
          Array("strip", "Float64", {"one", "lon"}, "1 2 3") +
          Array("profile", "Float64", {"n"}, "1 2 3 4"),
      false);
}

// Variables in groups: one at the top, two of the same name in different groups. Coordinates
// north first, as in Several().
const std::string kGrouped =
    "<Dimension name=\"lat\" size=\"2\"/><Dimension name=\"lon\" size=\"2\"/>" +
    Array("lat", "Float64", {"lat"}, "20 10") + Array("lon", "Float64", {"lon"}, "1 2") +
    Array("elevation", "Float64", {"lat", "lon"}, "1 2 3 4") + "<Group name=\"grp\">" +
    Array("elevation", "Float64", {"/lat", "/lon"}, "5 6 7 8") +
    Array("inner", "Float64", {"/lat", "/lon"}, "9 10 11 12") + "</Group><Group name=\"other\">" +
    Array("inner", "Float64", {"/lat", "/lon"}, "13 14 15 16") + "</Group>";

fs::path Grouped() { return Variables("grouped.nc", kGrouped, true); }
// The same written as netCDF-4 under an HDF5 name: GDAL's HDF5 driver reads it.
fs::path GroupedHdf5() { return Variables("grouped.h5", kGrouped, true); }

// One variable: GDAL opens the file as that variable.
fs::path One(const std::string& name) {
  return Variables(name,
                   "<Dimension name=\"lat\" size=\"2\"/><Dimension name=\"lon\" size=\"2\"/>" +
                       Array("lat", "Float64", {"lat"}, "20 10") +
                       Array("lon", "Float64", {"lon"}, "1 2") +
                       Array("elevation", "Float64", {"lat", "lon"}, "-1 -2 -3 -4"),
                   name.ends_with(".h5"));
}

fs::path OneNetcdf() { return One("one.nc"); }
fs::path OneHdf5() { return One("one.h5"); }

struct VariableCase {
  const char* name;
  std::function<fs::path()> make;
  RasterRequest request;
  Rows expected;        // read as; empty where refused
  std::string message;  // the refusal, FILE standing for the file's path
};

std::vector<VariableCase> VariableCases() {
  const auto named = [](const char* variable, int band = 1) {
    return RasterRequest{band, true, variable};
  };
  return {
      {"NetcdfFloatByName",
       Several,
       named("elevation"),
       {{1.5, -2.25, Float(0.1)}, {Float(1e30), 7, 0}},
       ""},
      {"NetcdfIntegerFillValueIsNoData",
       Several,
       named("depth"),
       {{10, kNaN, 30}, {40, 50, -32768}},
       ""},
      {"NetcdfThreeDimensionsBandPerTime",
       Several,
       named("series", 2),
       {{11, 12, 13}, {14, 15, 16}},
       ""},
      {"NetcdfSeveralNoneChosen",
       Several,
       {},
       {},
       "FILE holds 4 variables: depth, elevation, series, strip; choose one with --array NAME or "
       "FILE:NAME"},
      {"NetcdfNoSuchVariable",
       Several,
       named("height"),
       {},
       "FILE has no variable 'height'; it holds depth, elevation, series, strip"},
      // A 1-D variable is no grid; GDAL does not offer it.
      {"NetcdfOneDimensional",
       Several,
       named("profile"),
       {},
       "FILE has no variable 'profile'; it holds depth, elevation, series, strip"},
      {"NetcdfSingleRow",
       Several,
       named("strip"),
       {},
       "FILE, variable 'strip': a grid needs at least 2 rows and 2 columns; this one has 1 row "
       "and 3 columns"},
      {"NetcdfMissingBand",
       Several,
       named("series", 3),
       {},
       "FILE, variable 'series' has 2 bands; there is no band 3"},
      // Names match whole: no prefix, no case folding.
      {"NetcdfNameIsExact",
       Several,
       named("Elevation"),
       {},
       "FILE has no variable 'Elevation'; it holds depth, elevation, series, strip"},
      {"GroupTopLevelBeforeGroups", Grouped, named("elevation"), {{1, 2}, {3, 4}}, ""},
      // GDAL finds no coordinates for a netCDF variable inside a group, and gives its rows
      // bottom first (as it does for any netCDF grid without them).
      {"GroupByPath", Grouped, named("grp/elevation"), {{7, 8}, {5, 6}}, ""},
      {"GroupByPathFromTheRoot", Grouped, named("/grp/inner"), {{11, 12}, {9, 10}}, ""},
      {"GroupLastPartAmbiguous",
       Grouped,
       named("inner"),
       {},
       "FILE has 2 variables called 'inner': grp/inner, other/inner; give the whole name"},
      {"Hdf5ByPath", GroupedHdf5, named("//other/inner"), {{13, 14}, {15, 16}}, ""},
      {"Hdf5ByPathWithoutSlashes", GroupedHdf5, named("grp/elevation"), {{5, 6}, {7, 8}}, ""},
      {"Hdf5NoneChosen",
       GroupedHdf5,
       {},
       {},
       "FILE holds 4 variables: elevation, grp/elevation, grp/inner, other/inner; choose one with "
       "--array NAME or FILE:NAME"},
      {"Hdf5NoSuchVariable",
       GroupedHdf5,
       named("grp/height"),
       {},
       "FILE has no variable 'grp/height'; it holds elevation, grp/elevation, grp/inner, "
       "other/inner"},
      {"OneVariableUnnamed", OneNetcdf, {}, {{-1, -2}, {-3, -4}}, ""},
      {"OneVariableByItsName", OneNetcdf, named("elevation"), {{-1, -2}, {-3, -4}}, ""},
      {"Hdf5OneVariableByItsName", OneHdf5, named("elevation"), {{-1, -2}, {-3, -4}}, ""},
      {"Hdf5OneVariableOtherName",
       OneHdf5,
       named("depth"),
       {},
       "FILE has no variable 'depth'; it holds elevation"},
      {"OneVariableOtherName",
       OneNetcdf,
       named("depth"),
       {},
       "FILE has no variable 'depth'; it holds elevation"},
      {"PlainRasterHasNoVariables",
       [] { return WriteAscii("plain.asc", Pattern(2, 2)); },
       named("elevation"),
       {},
       "--array elevation: FILE has no variables"},
      // Subdatasets a file's side metadata claims are never opened: only a netCDF or HDF5
      // file's own variables, of that very file.
      {"ListedElsewhereIgnored",
       [] {
         // GDAL lists what a side file beside an ESRI ASCII grid claims: here another file's
         // variable, which opens if taken.
         const std::string elsewhere = "NETCDF:\"" + Several().string() + "\":elevation";
         const fs::path path = WriteAscii("claims.asc", Pattern(2, 2));
         std::ofstream(path.string() + ".aux.xml")
             << "<PAMDataset><Metadata domain=\"SUBDATASETS\">"
                "<MDI key=\"SUBDATASET_1_NAME\">"
             << elsewhere
             << "</MDI><MDI key=\"SUBDATASET_1_DESC\">[2x3] elevation</MDI>"
                "</Metadata></PAMDataset>\n";
         return path;
       },
       named("elevation"),
       {},
       "--array elevation: FILE has no variables"},
  };
}

class RasterVariable : public testing::TestWithParam<VariableCase> {};

TEST_P(RasterVariable, ChosenByName) {
  if (!HaveMdimTranslate()) GTEST_SKIP() << "gdalmdimtranslate is missing (gdal-bin)";
  fs::path path;
  ASSERT_NO_FATAL_FAILURE(path = GetParam().make());
  const auto before = Listing();
  if (GetParam().expected.empty()) {
    std::string expected = GetParam().message;
    for (std::size_t at; (at = expected.find("FILE")) != std::string::npos;)
      expected.replace(at, 4, path.string());
    try {
      OpenRaster(path.string(), GetParam().request);
      FAIL() << "opened";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), expected);
      const auto* named = dynamic_cast<const GridError*>(&error);
      ASSERT_NE(named, nullptr) << error.Message();
      EXPECT_EQ(named->Grid(), path.string());
    }
  } else {
    const auto source = OpenRaster(path.string(), GetParam().request);
    ASSERT_NE(source, nullptr);
    ExpectNodes(*source, GetParam().expected);
  }
  EXPECT_EQ(Listing(), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, RasterVariable, testing::ValuesIn(VariableCases()), CaseName());

// What GDAL does not read at all is no raster: the caller says what the file is not.
TEST(RasterNotRead, NoRasterIsNull) {
  const fs::path path = Folder() / "words.bin";
  std::ofstream(path) << "nothing a raster driver knows\n\x01\x02";
  EXPECT_EQ(OpenRaster(path.string(), {}), nullptr);
  EXPECT_EQ(OpenRaster((Folder() / "absent.tif").string(), {}), nullptr);
  // Names GDAL would take for something other than a file are plain file names.
  EXPECT_EQ(OpenRaster("/vsimem/nothing.tif", {}), nullptr);
  EXPECT_EQ(OpenRaster("MEM:::DATAPOINTER=0,PIXELS=2,LINES=2", {}), nullptr);
}

// A file whose tiles are damaged after its header: it opens, and the read names the file.
TEST(RasterDamaged, ReadFailsNamingTheFile) {
  if (!HaveGdalTranslate()) GTEST_SKIP() << "gdal_translate is missing (gdal-bin)";
  const fs::path tiff = Folder() / "damaged.tif";
  Translate({"-ot", "Float64", "-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16",
             "-co", "COMPRESS=DEFLATE", WriteAscii("damaged.asc", Pattern(64, 64)).string(),
             tiff.string()});
  const auto size = fs::file_size(tiff);
  const auto source = OpenRaster(tiff.string(), {});
  ASSERT_NE(source, nullptr);
  // Garbage over the second half of the file, where the last tiles lie.
  {
    std::fstream file(tiff, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size / 2));
    const std::string garbage(size - size / 2, '\x5a');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  std::vector<double> all(64 * 64);
  try {
    source->Read(0, 64, 0, 64, all.data());
    FAIL() << "read";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message().rfind("Cannot read " + tiff.string() + ": rows 1 to 64: ", 0), 0)
        << error.Message();
    const auto* named = dynamic_cast<const GridError*>(&error);
    ASSERT_NE(named, nullptr) << error.Message();
    EXPECT_EQ(named->Grid(), tiff.string());
  }
}

TEST(RasterModule, MissingModuleSaysSo) {
  try {
    OpenRaster("whatever.tif", {}, "/nonexistent/colourfield-gdal.so");
    FAIL() << "opened";
  } catch (const Exception& error) {
    EXPECT_EQ(
        error.Message(),
        "Cannot read rasters: the GDAL module is not installed (/nonexistent/colourfield-gdal.so)");
  }
}

// The module is found from the program's own place, not the current folder.
TEST(RasterModule, FoundBesideTheProgram) {
  const std::string path = RasterModulePath();
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(fs::exists(path)) << path;
}

}  // namespace
