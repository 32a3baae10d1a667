// The GDAL module: one band of a raster GDAL opens, read as doubles, behind the plain C table
// of raster_module.h. Linked against libgdal and loaded only when a file needs it, so that the
// rest of the program never maps GDAL's hundred libraries. Every entry catches what is thrown
// inside it: errors leave as messages, never as exceptions.
#include <fcntl.h>
#include <gdal.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cpl_conv.h"
#include "cpl_error.h"
#include "cpl_minixml.h"
#include "cpl_string.h"
#include "cpl_vsi.h"
#include "io/gdal/raster_module.h"
#include "io/netcdf_header.h"
#include "ogr_srs_api.h"
#include "runtime/errors.h"

namespace {

// GDAL's block cache, set rather than left at its default (5 % of memory: hundreds of MB on
// a large tiled raster). Small: loading GDAL alone costs about 45 MB of resident memory (36 MB
// of it its libraries' pages), and a whole read is to stay under 64 MB.
constexpr std::int64_t kCacheBytes = std::int64_t{12} << 20;
// The most one block of a band may hold. GDAL reads (and decompresses) a block whole whatever
// window is asked of it, so a file of a few hundred KB with one 8,192 x 8,192 float64 tile
// would cost 512 MB: such a file is refused, naming its blocks and this bound.
constexpr std::int64_t kBlockBytes = std::int64_t{64} << 20;
struct Failure {
  std::string message;
};

// GDAL's own messages, never printed: the first failure (or, without one, the first warning)
// of the calls made while a Capture is alive on this thread becomes the error's text.
class Capture {
 public:
  Capture() { CPLPushErrorHandlerEx(&Capture::Keep, this); }
  ~Capture() { CPLPopErrorHandler(); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // What GDAL said, or fallback where it said nothing.
  std::string Said(const char* fallback) const {
    if (!failure_.empty()) return failure_;
    if (!warning_.empty()) return warning_;
    return fallback;
  }
  bool Failed() const { return !failure_.empty(); }

 private:
  static void CPL_STDCALL Keep(CPLErr kind, CPLErrorNum, const char* text) noexcept {
    auto* self = static_cast<Capture*>(CPLGetErrorHandlerUserData());
    if (self == nullptr || text == nullptr || kind < CE_Warning) return;
    std::string& slot = kind >= CE_Failure ? self->failure_ : self->warning_;
    try {
      if (slot.empty()) slot = *text != '\0' ? text : "an unnamed error";
    } catch (...) {  // no memory for the text: the fallback stands
    }
  }

  std::string failure_;
  std::string warning_;
};

void CPL_STDCALL Quiet(CPLErr, CPLErrorNum, const char*) noexcept {}

void StartGdal() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Messages outside any Capture (a thread of GDAL's own) go nowhere rather than stderr.
    CPLSetErrorHandler(&Quiet);
    GDALAllRegister();
    GDALSetCacheMax64(kCacheBytes);
  });
}

// The name handed to GDAL: a path it reads only as a file. Names GDAL would take as
// something else (a network or archive address under /vsi..., "MEM:::", a driver's
// "DRIVER:file:part", inline XML) are made plain paths to the same file.
std::string GdalPath(const char* path) {
  const std::string given = path;
  if (given.empty() || given[0] != '/') return "./" + given;
  if (given.rfind("/vsi", 0) == 0) return "/." + given;
  return given;
}

// The drivers a grid is read with: each reads the bytes of the file named (some a header of the
// same name beside it) and nothing else. Drivers whose datasets name other paths, memory or
// addresses (VRT, MEM, WMS, PDS labels, NITF, PCIDSK, ...) are left out: a file is not to send
// the program elsewhere; so is GIF, which decodes a picture whole as it opens it.
constexpr const char* kReadDrivers[] = {
    "GTiff",   "netCDF",      "HDF5", "HDF5Image", "GRIB", "AAIGrid", "GRASSASCIIGrid",
    "XYZ",     "ENVI",        "EHdr", "GSAG",      "GSBG", "GS7BG",   "USGSDEM",
    "SRTMHGT", "DTED",        "SAGA", "PNG",       "JPEG", "BMP",     "PNM",
    "WEBP",    "JP2OpenJPEG", "FITS", nullptr};

bool ReadsWith(const char* driver) {
  for (const char* const* d = kReadDrivers; *d != nullptr; ++d)
    if (std::strcmp(*d, driver) == 0) return true;
  return false;
}

std::string DriverOf(const std::string& gdalPath) {
  GDALDriverH driver = GDALIdentifyDriverEx(gdalPath.c_str(), GDAL_OF_RASTER, nullptr, nullptr);
  const char* name = driver != nullptr ? GDALGetDriverShortName(driver) : nullptr;
  return name != nullptr ? name : "";
}

// A name GDAL would take as anything but a plain file: a virtual file system (/vsi...), a
// driver's "DRIVER:..." (MEM:::, NETCDF:, ...), inline XML.
bool SpecialName(const std::string& name) {
  if (name.empty() || name.find("/vsi") != std::string::npos) return true;
  if (name[0] == '<' || name.find(":::") != std::string::npos) return true;
  const std::size_t colon = name.find(':');
  if (colon == std::string::npos) return false;
  const std::size_t slash = name.find('/');
  return slash == std::string::npos || colon < slash;
}

// Where a VRT's source lies: relative to the VRT where relativeToVRT is a non-zero number, else
// as written (GDAL's own rule, atoi and all).
std::string SourcePath(const std::string& vrt, const std::string& source, const char* relative) {
  if (std::atoi(relative) == 0 || source[0] == '/') return source;
  const std::size_t slash = vrt.rfind('/');
  return slash == std::string::npos ? source : vrt.substr(0, slash + 1) + source;
}

std::string MiB(std::int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

// The bytes GDAL holds at once to read any value of band: its block, all the bands' blocks
// where they are stored together (pixel interleaved), the whole band where the driver decodes
// it whole (a GRIB message, a JPEG or WebP picture, an interlaced PNG). blockColumns and
// blockRows are set to what is held.
std::int64_t HeldAtOnce(GDALDatasetH dataset, GDALRasterBandH band, int& blockColumns,
                        int& blockRows) {
  GDALGetBlockSize(band, &blockColumns, &blockRows);
  GDALDriverH driverHandle = GDALGetDatasetDriver(dataset);
  const char* driver = driverHandle != nullptr ? GDALGetDriverShortName(driverHandle) : "";
  bool whole = EQUAL(driver, "GRIB") || EQUAL(driver, "JPEG") || EQUAL(driver, "WEBP");
  if (EQUAL(driver, "PNG")) {
    // The interlace method: the last byte of the header chunk.
    unsigned char header[29] = {};
    const int fd = ::open(GDALGetDescription(dataset), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      whole = ::pread(fd, header, sizeof header, 0) == ssize_t(sizeof header) && header[28] != 0;
      ::close(fd);
    }
  }
  if (whole) {
    blockColumns = GDALGetRasterBandXSize(band);
    blockRows = GDALGetRasterBandYSize(band);
  }
  std::int64_t bytes = std::int64_t{std::max(blockColumns, 1)} * std::max(blockRows, 1) *
                       std::max(GDALGetDataTypeSizeBytes(GDALGetRasterDataType(band)), 1);
  const char* interleave = GDALGetMetadataItem(dataset, "INTERLEAVE", "IMAGE_STRUCTURE");
  if (interleave != nullptr && EQUAL(interleave, "PIXEL"))
    bytes *= std::max(GDALGetRasterCount(dataset), 1);
  return bytes;
}

// Refuses a band GDAL would read kBlockBytes or more of at once. what: the file as messages
// name it, and which band.
void CheckHeld(GDALDatasetH dataset, GDALRasterBandH band, const std::string& what) {
  int columns = 0, rows = 0;
  const std::int64_t bytes = HeldAtOnce(dataset, band, columns, rows);
  if (bytes > kBlockBytes) {
    throw Failure{what + " is stored in blocks of " + std::to_string(columns) + " x " +
                  std::to_string(rows) + " values (" + MiB(bytes) +
                  " MiB), which GDAL reads whole; colourfield reads at most " + MiB(kBlockBytes) +
                  " MiB at once (gdal_translate -co TILED=YES makes smaller blocks)"};
  }
}

// HDF5 (and netCDF-4, which is HDF5 inside) can keep a dataset's values in other files, raw
// ("external storage", any path), or map them from other files (virtual datasets, external
// links); libhdf5 follows them when GDAL reads. It also reads a chunk whole, whatever GDAL
// calls a block. GDAL says nothing of either, so the file's links and datasets are looked at
// here, through libhdf5 itself, before GDAL opens it.
struct Hdf5Scan {
  std::string refused;  // what was found ("it holds ..."), or empty
};

herr_t ScanLink(hid_t group, const char* name, const H5L_info_t* info, void* data) noexcept {
  auto* scan = static_cast<Hdf5Scan*>(data);
  try {
    const std::string named = std::string(" ('") + name + "')";
    const std::string outside = ", whose values lie outside it; such files are refused";
    if (info->type == H5L_TYPE_SOFT) return 0;
    if (info->type != H5L_TYPE_HARD) {
      scan->refused = "it holds a link to another file" + named + outside;
      return 1;
    }
    const hid_t object = H5Oopen(group, name, H5P_DEFAULT);
    if (object < 0) return 0;  // GDAL meets it and says what is wrong
    if (H5Iget_type(object) == H5I_DATASET) {
      const hid_t creation = H5Dget_create_plist(object);
      if (creation >= 0) {
        if (H5Pget_external_count(creation) > 0) {
          scan->refused = "it holds a dataset kept in other files" + named + outside;
        } else if (H5Pget_layout(creation) == H5D_VIRTUAL) {
          scan->refused = "it holds a virtual dataset of other files" + named + outside;
        } else if (H5Pget_layout(creation) == H5D_CHUNKED) {
          hsize_t chunk[H5S_MAX_RANK] = {};
          const int rank = H5Pget_chunk(creation, H5S_MAX_RANK, chunk);
          const hid_t type = H5Dget_type(object);
          const std::int64_t size = type >= 0 ? static_cast<std::int64_t>(H5Tget_size(type)) : 1;
          if (type >= 0) H5Tclose(type);
          std::int64_t bytes = std::max<std::int64_t>(size, 1);
          std::string shape;
          for (int d = 0; d < rank; ++d) {
            shape += (d > 0 ? " x " : "") + std::to_string(chunk[d]);
            bytes = chunk[d] > 0 && std::uint64_t(bytes) > std::uint64_t(kBlockBytes) / chunk[d]
                        ? kBlockBytes + 1
                        : bytes * std::int64_t(chunk[d]);
          }
          if (bytes > kBlockBytes) {
            scan->refused = "its dataset" + named + " is stored in chunks of " + shape +
                            " values (over " + MiB(kBlockBytes) +
                            " MiB), which are read whole; colourfield reads at most " +
                            MiB(kBlockBytes) + " MiB at once";
          }
        }
        H5Pclose(creation);
      }
    }
    H5Oclose(object);
    return scan->refused.empty() ? 0 : 1;
  } catch (...) {
    scan->refused = "it holds a link that could not be looked at";
    return 1;
  }
}

// Any file that is HDF5 by its bytes (a user block before it may make it look like another
// format: GDAL's HDF5 driver reads it all the same).
void CheckHdf5(const std::string& gdalPath, const std::string& name) {
  // HDF5's signature, where libhdf5 looks for it (at 0, 512, 1024, ...): told here, so that a
  // file of another kind does not start libhdf5 (some MB of its own).
  {
    const int fd = ::open(gdalPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;  // GDAL says why
    struct stat status;
    bool found = false;
    if (::fstat(fd, &status) == 0) {
      for (off_t at = 0; !found && at + 8 <= status.st_size; at = at == 0 ? 512 : at * 2) {
        char signature[8];
        found = ::pread(fd, signature, 8, at) == 8 &&
                std::memcmp(signature, "\x89HDF\r\n\x1a\n", 8) == 0;
      }
    }
    ::close(fd);
    if (!found) return;
  }
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // its failures are GDAL's to tell
  if (H5Fis_hdf5(gdalPath.c_str()) <= 0) return;
  const hid_t file = H5Fopen(gdalPath.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return;
  Hdf5Scan scan;
  H5Lvisit(file, H5_INDEX_NAME, H5_ITER_NATIVE, &ScanLink, &scan);
  H5Fclose(file);
  if (!scan.refused.empty()) throw Failure{"Cannot read " + name + ": " + scan.refused};
}

// A classic netCDF file's header against its size (io/netcdf_header.h), before libnetcdf
// allocates what it declares. before: what the message starts with ahead of name.
void CheckNetcdf(const std::string& path, const std::string& name, const char* before) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;  // GDAL says why
  struct Closed {
    int fd;
    ~Closed() { ::close(fd); }
  } closed{fd};
  char head[4] = {};
  struct stat status;
  if (::pread(fd, head, 4, 0) != 4 || !IsClassicNetcdf(std::string_view(head, 4)) ||
      ::fstat(fd, &status) != 0)
    return;
  try {
    CheckClassicNetcdf(
        [fd](std::uint64_t offset, char* buffer, std::size_t size) -> std::size_t {
          const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
          return got > 0 ? static_cast<std::size_t>(got) : 0;
        },
        static_cast<std::uint64_t>(status.st_size), name);
  } catch (const Exception& e) {
    throw Failure{before + e.Message()};
  }
}

constexpr int kVrtDepth = 8;
constexpr std::size_t kVrtFiles = 1000;  // files a VRT may reach, all told
// Reads of files one value of a VRT may take, all its sources' sources counted: VRTs naming
// each other ten times over, eight deep, are a few KB that take 10^8 reads a value.
constexpr double kVrtReads = 10000;

// The files a VRT reaches, each checked once however often it is named, with the reads of
// files one of its values takes.
struct Reached {
  std::map<std::string, double> reads;
};

double CheckVrt(const std::string& gdalPath, const std::string& name, int depth, Reached& reached);

// A VRT's source (or a side file GDAL reads beside one): a plain file read by one of
// kReadDrivers, bounded as the file named is, or a VRT that passes the same check. Returns the
// reads of files one of its values takes.
double CheckSource(const std::string& path, const std::string& source, const std::string& name,
                   int depth, Reached& reached) {
  const std::string what = "Cannot read " + name + ": its source '" + source + "'";
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    throw Failure{what + " is not a regular file"};
  char* real = ::realpath(path.c_str(), nullptr);
  const std::string key = real != nullptr ? real : path;
  std::free(real);
  if (const auto known = reached.reads.find(key); known != reached.reads.end())
    return known->second;
  if (reached.reads.size() >= kVrtFiles) {
    throw Failure{"Cannot read " + name + ": its virtual rasters reach more than " +
                  std::to_string(kVrtFiles) + " files"};
  }
  reached.reads[key] = 1;  // a VRT naming itself is met by the depth
  double reads = 1;
  const std::string driver = DriverOf(path);
  if (driver == "VRT") {
    reads = CheckVrt(path, name, depth + 1, reached);
  } else if (driver.empty()) {
    throw Failure{what + " is read by none of the drivers colourfield uses"};
  } else if (!ReadsWith(driver.c_str())) {
    throw Failure{what + " is read by GDAL's " + driver +
                  " driver, which colourfield does not use"};
  } else {
    CheckHdf5(path, name + "'s source '" + source + "'");
    CheckNetcdf(path, name + "'s source '" + source + "'", "Cannot read ");
    GDALDatasetH dataset =
        GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, kReadDrivers, nullptr, nullptr);
    if (dataset != nullptr) {
      struct Closed {
        GDALDatasetH dataset;
        ~Closed() { GDALClose(dataset); }
      } closed{dataset};
      for (int b = 1; b <= GDALGetRasterCount(dataset); ++b)
        CheckHeld(dataset, GDALGetRasterBand(dataset, b), what + ": band " + std::to_string(b));
    }
  }
  // Overviews and masks GDAL takes from beside a source when a VRT reads it smaller or masked.
  for (const char* side : {".ovr", ".OVR", ".msk", ".MSK"}) {
    const std::string beside = path + side;
    if (::stat(beside.c_str(), &status) == 0)
      CheckSource(beside, source + side, name, depth, reached);
  }
  reached.reads[key] = reads;
  return reads;
}

// A VRT's elements, at any depth (named in any case, as GDAL reads them): only bands made of
// sources, and every source passing CheckSource.
double CheckVrtNode(const CPLXMLNode* node, const std::string& gdalPath, const std::string& name,
                    int depth, Reached& reached) {
  double reads = 0;
  for (; node != nullptr; node = node->psNext) {
    if (node->eType != CXT_Element) continue;
    const char* element = node->pszValue;
    const char* subClass = CPLGetXMLValue(node, "subClass", nullptr);
    if (EQUAL(element, "VRTDataset") && subClass != nullptr) {
      throw Failure{"Cannot read " + name + ": a " + subClass +
                    " virtual raster is refused, even with --allow-vrt"};
    }
    if (EQUAL(element, "VRTRasterBand") && subClass != nullptr &&
        !EQUAL(subClass, "VRTSourcedRasterBand")) {
      const std::string what = EQUAL(subClass, "VRTRawRasterBand")
                                   ? "a raw band (bytes of any file)"
                                   : std::string("a band of kind ") + subClass;
      throw Failure{"Cannot read " + name + ": it holds " + what +
                    ", which is refused even with --allow-vrt"};
    }
    if (EQUAL(element, "SourceDataset")) {
      throw Failure{"Cannot read " + name + ": it warps another dataset, which is refused"};
    }
    if (EQUAL(element, "SourceFilename")) {
      const char* text = CPLGetXMLValue(node, nullptr, "");
      const std::string source = text != nullptr ? text : "";
      if (SpecialName(source)) {
        throw Failure{"Cannot read " + name + ": its source '" + source +
                      "' is not a file on disk, which is refused even with --allow-vrt"};
      }
      reads += CheckSource(SourcePath(gdalPath, source, CPLGetXMLValue(node, "relativeToVRT", "0")),
                           source, name, depth, reached);
    } else {
      reads += CheckVrtNode(node->psChild, gdalPath, name, depth, reached);
    }
    if (reads > kVrtReads) {
      throw Failure{"Cannot read " + name + ": one of its values would take more than " +
                    std::to_string(static_cast<long long>(kVrtReads)) +
                    " reads of the files its virtual rasters name"};
    }
  }
  return reads;
}

double CheckVrt(const std::string& gdalPath, const std::string& name, int depth, Reached& reached) {
  if (depth > kVrtDepth) {
    throw Failure{"Cannot read " + name + ": its virtual rasters nest more than " +
                  std::to_string(kVrtDepth) + " deep"};
  }
  struct Tree {
    CPLXMLNode* root;
    ~Tree() {
      if (root != nullptr) CPLDestroyXMLNode(root);
    }
  } tree{CPLParseXMLFile(gdalPath.c_str())};
  if (tree.root == nullptr) {
    throw Failure{"Cannot read " + name + " as a raster: its XML cannot be read"};
  }
  return CheckVrtNode(tree.root, gdalPath, name, depth, reached);
}

std::string Counted(long long n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// How a band's values become doubles and which of them are no-data.
enum class Values { kReal, kSignedByte, kInt64, kUInt64 };

class Raster {
 public:
  Raster(std::string name, int band) : name_(std::move(name)), band_(band) {}
  ~Raster() {
    if (handle_ != nullptr) GDALClose(handle_);
  }
  Raster(const Raster&) = delete;
  Raster& operator=(const Raster&) = delete;

  // Takes the handle Open opened, closing the one it held (a file's dataset, given up for
  // one of its variables).
  void Adopt(GDALDatasetH handle) {
    if (handle_ != nullptr) GDALClose(handle_);
    handle_ = handle;
  }
  GDALDatasetH Handle() const { return handle_; }
  // Messages name the variable chosen, after the file.
  void Rename(std::string name) { name_ = std::move(name); }

  // Inspects the band; throws Failure where it cannot be a grid.
  void Inspect(bool useBandNoData) {
    GDALDatasetH dataset = handle_;
    const int bands = GDALGetRasterCount(dataset);
    if (bands < 1) throw Failure{name_ + " has no bands"};
    if (band_ < 1 || band_ > bands) {
      throw Failure{name_ + " has " + Counted(bands, "band", "bands") + "; there is no band " +
                    std::to_string(band_)};
    }
    columns_ = GDALGetRasterXSize(dataset);
    rows_ = GDALGetRasterYSize(dataset);
    if (columns_ < 2 || rows_ < 2) {
      throw Failure{name_ + ": a grid needs at least 2 rows and 2 columns; this one has " +
                    Counted(std::max(rows_, 0), "row", "rows") + " and " +
                    Counted(std::max(columns_, 0), "column", "columns")};
    }
    GDALRasterBandH band = GDALGetRasterBand(dataset, band_);
    if (band == nullptr)
      throw Failure{name_ + ": band " + std::to_string(band_) + " cannot be read"};
    type_ = GDALGetRasterDataType(band);
    if (GDALDataTypeIsComplex(type_)) {
      throw Failure{name_ + ": band " + std::to_string(band_) +
                    " holds complex values; a grid needs real numbers"};
    }
    if (type_ == GDT_Unknown) {
      throw Failure{name_ + ": band " + std::to_string(band_) + " holds values of no known type"};
    }
    values_ = type_ == GDT_Int64    ? Values::kInt64
              : type_ == GDT_UInt64 ? Values::kUInt64
                                    : Values::kReal;
    // GDAL 3.6 has no 8-bit signed type: a signed byte band is a Byte band marked so.
    const char* pixelType = GDALGetMetadataItem(band, "PIXELTYPE", "IMAGE_STRUCTURE");
    if (type_ == GDT_Byte && pixelType != nullptr && std::strcmp(pixelType, "SIGNEDBYTE") == 0) {
      values_ = Values::kSignedByte;
    }
    CheckHeld(dataset, band, name_ + ": band " + std::to_string(band_));
    if (useBandNoData) ReadNoData(band);
  }

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  // Read once, at open: the geotransform and coordinate system.
  void ReadPlace() {
    placed_ = GDALGetGeoTransform(handle_, transform_) == CE_None;
    OGRSpatialReferenceH system = placed_ ? GDALGetSpatialRef(handle_) : nullptr;
    if (system == nullptr) return;
    // WKT2, whole: GDAL's older WKT loses what a GIS reads back (the EPSG code of a
    // longitude-latitude system, its axes).
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
    if (OSRExportToWktEx(system, &wkt, options) == OGRERR_NONE && wkt != nullptr) crs_ = wkt;
    CPLFree(wkt);
  }
  bool Place(double* transform, const char** crs) const {
    if (!placed_) return false;
    std::copy(transform_, transform_ + 6, transform);
    *crs = crs_.c_str();
    return true;
  }
  std::size_t HeldBytes() const { return static_cast<std::size_t>(kCacheBytes); }

  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const {
    // One handle, one read at a time: a GDAL dataset is not safe on two threads. A handle per
    // thread was measured slower: threads drawing neighbouring strips read the same blocks,
    // and each handle decompressed them again (1.5 times the CPU time on two threads).
    std::lock_guard lock(mutex_);
    GDALRasterBandH band = GDALGetRasterBand(handle_, band_);
    const GDALDataType into = values_ == Values::kInt64    ? GDT_Int64
                              : values_ == Values::kUInt64 ? GDT_UInt64
                                                           : GDT_Float64;
    Capture capture;
    // Every type GDAL converts to double exactly; 64-bit integers are read as they are, into
    // the same 8 bytes, and rounded here, so that no-data is matched on the integer itself.
    const CPLErr read = band == nullptr
                            ? CE_Failure
                            : GDALRasterIO(band, GF_Read, firstColumn, firstRow, columns, rows, out,
                                           columns, rows, into, 8, GSpacing{8} * columns);
    if (read != CE_None || capture.Failed()) {
      throw Failure{"Cannot read " + name_ + ": rows " + std::to_string(firstRow + 1) + " to " +
                    std::to_string(firstRow + rows) + ": " + capture.Said("the read failed")};
    }
    Convert(out, static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
  }

 private:
  void ReadNoData(GDALRasterBandH band) {
    int has = 0;
    if (values_ == Values::kInt64) {
      noDataInt64_ = GDALGetRasterNoDataValueAsInt64(band, &has);
      hasNoData_ = has != 0;
      return;
    }
    if (values_ == Values::kUInt64) {
      noDataUInt64_ = GDALGetRasterNoDataValueAsUInt64(band, &has);
      hasNoData_ = has != 0;
      return;
    }
    const double value = GDALGetRasterNoDataValue(band, &has);
    // A NaN no-data value needs no matching: NaN nodes are no-data already.
    if (has == 0 || std::isnan(value)) return;
    switch (type_) {
      case GDT_Float64:
        hasNoData_ = true;
        noData_ = value;
        return;
      case GDT_Float32:
        // Stored values are floats: the value as a float is what they can equal; a value no
        // float holds matches none.
        if (std::isinf(value) || std::fabs(value) <= FLT_MAX) {
          hasNoData_ = true;
          noData_ = static_cast<double>(static_cast<float>(value));
        }
        return;
      default: {
        // Integers: a value that is not one of the band's own matches none.
        double low = 0, high = 0;
        switch (type_) {
          case GDT_Byte:
            low = values_ == Values::kSignedByte ? -128 : 0,
            high = values_ == Values::kSignedByte ? 127 : 255;
            break;
          case GDT_UInt16: low = 0, high = 65535; break;
          case GDT_Int16: low = -32768, high = 32767; break;
          case GDT_UInt32: low = 0, high = 4294967295.0; break;
          case GDT_Int32: low = -2147483648.0, high = 2147483647.0; break;
          default: low = -DBL_MAX, high = DBL_MAX; break;
        }
        if (value >= low && value <= high && std::trunc(value) == value) {
          hasNoData_ = true;
          noData_ = value;
        }
        return;
      }
    }
  }

  void Convert(double* out, std::size_t count) const {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    switch (values_) {
      case Values::kInt64:
        for (std::size_t i = 0; i < count; ++i) {
          std::int64_t value;
          std::memcpy(&value, out + i, sizeof value);
          out[i] = hasNoData_ && value == noDataInt64_ ? kNaN : static_cast<double>(value);
        }
        return;
      case Values::kUInt64:
        for (std::size_t i = 0; i < count; ++i) {
          std::uint64_t value;
          std::memcpy(&value, out + i, sizeof value);
          out[i] = hasNoData_ && value == noDataUInt64_ ? kNaN : static_cast<double>(value);
        }
        return;
      case Values::kSignedByte:
        for (std::size_t i = 0; i < count; ++i) {
          const double value = out[i] > 127 ? out[i] - 256 : out[i];
          out[i] = hasNoData_ && value == noData_ ? kNaN : value;
        }
        return;
      case Values::kReal:
        if (!hasNoData_) return;
        for (std::size_t i = 0; i < count; ++i) {
          if (out[i] == noData_) out[i] = kNaN;
        }
        return;
    }
  }

  std::string name_;
  const int band_;
  int columns_ = 0;
  int rows_ = 0;
  GDALDataType type_ = GDT_Unknown;
  Values values_ = Values::kReal;
  bool hasNoData_ = false;
  double noData_ = 0;
  std::int64_t noDataInt64_ = 0;
  std::uint64_t noDataUInt64_ = 0;
  bool placed_ = false;
  double transform_[6] = {};
  std::string crs_;

  GDALDatasetH handle_ = nullptr;
  mutable std::mutex mutex_;
};

// Text from outside (a variable's name, typed or stored) as a message shows it: control
// characters as \xNN.
std::string Shown(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

// A variable of a netCDF or HDF5 file, as GDAL lists it among the file's subdatasets.
struct Variable {
  std::string listed;  // GDAL's own name for it: NETCDF:"file":var, HDF5:"file"://group/var
  std::string path;    // var, /group/var, //group/var
  int dimensions = 0;  // 0 where GDAL does not say
  // The name as the user gives it: the path without its leading slashes.
  std::string Name() const {
    return path.substr(std::min(path.size(), path.find_first_not_of('/')));
  }
  std::string LastPart() const { return path.substr(path.rfind('/') + 1); }
};

// The drivers whose subdatasets are variables of the file itself, named DRIVER:"file":var.
bool HasVariables(GDALDatasetH dataset) {
  GDALDriverH driver = GDALGetDatasetDriver(dataset);
  const char* name = driver != nullptr ? GDALGetDriverShortName(driver) : nullptr;
  return name != nullptr && (std::strcmp(name, "netCDF") == 0 || std::strcmp(name, "HDF5") == 0);
}

// The variables GDAL lists for the file it opened as gdalPath. Only a name that opens this very
// file with this file's own driver is kept: the list is the file's metadata, and a file is not
// to send the program elsewhere.
std::vector<Variable> Variables(GDALDatasetH dataset, const std::string& gdalPath) {
  std::vector<Variable> variables;
  if (!HasVariables(dataset)) return variables;
  std::string driver = GDALGetDriverShortName(GDALGetDatasetDriver(dataset));
  for (char& c : driver) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string prefix = driver + ":\"" + gdalPath + "\":";
  // The whole list: netCDF's driver answers no item of this domain asked for alone.
  CSLConstList list = GDALGetMetadata(dataset, "SUBDATASETS");
  for (int n = 1;; ++n) {
    const std::string key = "SUBDATASET_" + std::to_string(n);
    const char* listed = CSLFetchNameValue(list, (key + "_NAME").c_str());
    if (listed == nullptr) break;
    Variable variable;
    variable.listed = listed;
    if (!variable.listed.starts_with(prefix) || variable.listed.size() == prefix.size()) continue;
    variable.path = variable.listed.substr(prefix.size());
    // "[2x3] elevation (32-bit floating-point)": a dimension for each size.
    const char* described = CSLFetchNameValue(list, (key + "_DESC").c_str());
    const std::string desc = described != nullptr ? described : "";
    const std::size_t close = desc.find(']');
    if (desc.starts_with("[") && close != std::string::npos) {
      variable.dimensions =
          1 + static_cast<int>(std::count(desc.begin(), desc.begin() + close, 'x'));
    }
    variables.push_back(std::move(variable));
  }
  return variables;
}

std::string NameList(const std::vector<const Variable*>& variables) {
  constexpr std::size_t kListed = 20;
  std::vector<std::string> names;
  for (const Variable* variable : variables) names.push_back(Shown(variable->Name()));
  std::sort(names.begin(), names.end());
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < kListed; ++i)
    list += (i > 0 ? ", " : "") + names[i];
  if (names.size() > kListed) list += " and " + std::to_string(names.size() - kListed) + " more";
  return list;
}

std::vector<const Variable*> All(const std::vector<Variable>& variables) {
  std::vector<const Variable*> all;
  for (const Variable& variable : variables) all.push_back(&variable);
  return all;
}

// The variable wanted names, or the only one where none is named. Throws Failure listing the
// names where none or several fit.
const Variable& Choose(const std::vector<Variable>& variables, const std::string& wanted,
                       const std::string& file) {
  if (wanted.empty()) {
    if (variables.size() == 1 && variables[0].dimensions != 1) return variables[0];
    throw Failure{file + " holds " +
                  Counted(static_cast<long long>(variables.size()), "variable", "variables") +
                  ": " + NameList(All(variables)) + "; choose one with --array NAME or " + file +
                  ":NAME"};
  }
  const std::string bare = wanted.substr(std::min(wanted.size(), wanted.find_first_not_of('/')));
  for (const Variable& variable : variables) {
    if (variable.path == wanted || variable.Name() == bare) return variable;
  }
  // An HDF5 or netCDF-4 variable inside a group, by its own name where that is unique.
  std::vector<const Variable*> fits;
  for (const Variable& variable : variables) {
    if (variable.LastPart() == wanted) fits.push_back(&variable);
  }
  if (fits.size() == 1) return *fits[0];
  if (fits.size() > 1) {
    throw Failure{file + " has " + std::to_string(fits.size()) + " variables called '" +
                  Shown(wanted) + "': " + NameList(fits) + "; give the whole name"};
  }
  throw Failure{file + " has no variable '" + Shown(wanted) + "'; it holds " +
                NameList(All(variables))};
}

// The variable of a file of several that the raster is to read: opens it in place of the
// file's own dataset. A file of one variable is read as it is; a name given for it must be
// that variable's.
void OpenVariable(Raster& raster, const std::string& gdalPath, const std::string& file,
                  const std::string& wanted) {
  GDALDatasetH dataset = raster.Handle();
  const std::vector<Variable> variables = Variables(dataset, gdalPath);
  if (variables.empty() || (wanted.empty() && GDALGetRasterCount(dataset) > 0)) {
    if (wanted.empty()) return;
    // GDAL opens a file of one variable as that variable: netCDF names it on its bands, HDF5
    // in the dataset's own name (HDF5:"file"://var).
    GDALRasterBandH band =
        GDALGetRasterCount(dataset) > 0 ? GDALGetRasterBand(dataset, 1) : nullptr;
    const char* own =
        band != nullptr ? GDALGetMetadataItem(band, "NETCDF_VARNAME", nullptr) : nullptr;
    const std::string hdf5 = "HDF5:\"" + gdalPath + "\":";
    const char* description = GDALGetDescription(dataset);
    if (own == nullptr && description != nullptr && std::string_view(description).starts_with(hdf5))
      own = description + hdf5.size();
    if (own == nullptr || *own == '\0')
      throw Failure{"--array " + Shown(wanted) + ": " + file + " has no variables"};
    Variable only;
    only.path = own;
    (void)Choose({only}, wanted, file);
    return;
  }
  const Variable& chosen = Choose(variables, wanted, file);
  const std::string name = file + ", variable '" + Shown(chosen.Name()) + "'";
  // Opened by the driver that listed it (HDF5's variables by its HDF5Image part), nothing else.
  const char* const listing = GDALGetDriverShortName(GDALGetDatasetDriver(dataset));
  const char* const drivers[] = {std::strcmp(listing, "HDF5") == 0 ? "HDF5Image" : listing,
                                 nullptr};
  Capture capture;
  GDALDatasetH opened = GDALOpenEx(chosen.listed.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                                   drivers, nullptr, nullptr);
  if (opened == nullptr) {
    throw Failure{"Cannot read " + name + ": " + capture.Said("GDAL cannot open it")};
  }
  raster.Adopt(opened);
  raster.Rename(name);
}

struct Stopped {};  // the caller's drawing stopped a write: the caller has its reason

void Report(RasterReport report, void* context, const char* message) noexcept {
  if (report != nullptr) report(context, message);
}

// Runs body, turning what it throws into a report and a non-zero result.
template <typename Body>
int Guarded(RasterReport report, void* context, int failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const Failure& failure) {
    Report(report, context, failure.message.c_str());
  } catch (const Stopped&) {
    // Stopped by the caller's own drawing: the caller tells why.
  } catch (const std::bad_alloc&) {
    Report(report, context, "Out of memory while reading a raster");
  } catch (...) {
    Report(report, context, "An unexpected error while reading a raster");
  }
  return failed;
}

int Open(const char* path, const char* name, const char* variable, int band, int useBandNoData,
         int flags, void** raster, RasterReport report, void* context) noexcept {
  return Guarded(report, context, kRasterRefused, [&] {
    StartGdal();
    auto opened = std::make_unique<Raster>(name, band);
    GDALDatasetH handle = nullptr;
    const std::string gdalPath = GdalPath(path);
    {
      Capture capture;
      CheckNetcdf(gdalPath, name, "");
      // Told by its bytes first: a driver outside the list is refused by name, not tried.
      const std::string driver = DriverOf(gdalPath);
      const bool vrt = driver == "VRT";
      if (vrt && (flags & kRasterAllowVrt) == 0) {
        throw Failure{"Cannot read " + std::string(name) +
                      ": it is a GDAL virtual raster (VRT), which reads the files it names; "
                      "give --allow-vrt to read it"};
      }
      if (vrt) {
        Reached reached;
        CheckVrt(gdalPath, name, 0, reached);
      }
      if (!driver.empty() && !vrt && !ReadsWith(driver.c_str())) {
        throw Failure{"Cannot read " + std::string(name) + ": it is read by GDAL's " + driver +
                      " driver, which colourfield does not use (it uses only drivers that read "
                      "the file named alone, in bounded memory)"};
      }
      CheckHdf5(gdalPath, name);
      const char* const onlyVrt[] = {"VRT", nullptr};
      handle = GDALOpenEx(gdalPath.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                          vrt ? onlyVrt : kReadDrivers, nullptr, nullptr);
      if (handle == nullptr) {
        // A driver that knew the file and then failed says so; no driver knowing it is silence.
        if (!capture.Failed()) return static_cast<int>(kRasterNotRead);
        throw Failure{"Cannot read " + std::string(name) + " as a raster: " + capture.Said("")};
      }
    }
    opened->Adopt(handle);
    OpenVariable(*opened, gdalPath, name, variable != nullptr ? variable : "");
    Capture capture;
    opened->Inspect(useBandNoData != 0);
    opened->ReadPlace();
    *raster = opened.release();
    return static_cast<int>(kRasterOpened);
  });
}

int Columns(const void* raster) { return static_cast<const Raster*>(raster)->Columns(); }
int Rows(const void* raster) { return static_cast<const Raster*>(raster)->Rows(); }

int Read(const void* raster, int firstRow, int rows, int firstColumn, int columns, double* out,
         RasterReport report, void* context) {
  return Guarded(report, context, 1, [&] {
    static_cast<const Raster*>(raster)->Read(firstRow, rows, firstColumn, columns, out);
    return 0;
  });
}

std::size_t HeldBytes(const void* raster) {
  return static_cast<const Raster*>(raster)->HeldBytes();
}

void Close(void* raster) {
  Capture capture;
  delete static_cast<Raster*>(raster);
}

int Place(const void* raster, double* transform, const char** crs) {
  return static_cast<const Raster*>(raster)->Place(transform, crs) ? 1 : 0;
}

// ---- Writing a GeoTIFF into a descriptor ------------------------------------------------------

// GDAL writes files it names. The program's file is already open (made unnamed in the
// target's folder, renamed into place only when whole): GDAL reaches it through a file system
// of our own, /vsicolourfield/ADDRESS, where ADDRESS is a Target of the writing call, and
// every read and write goes to that descriptor at an offset. Nothing else is reached by name.
constexpr char kFiles[] = "/vsicolourfield/";

struct Target {
  int descriptor;
  int error = 0;  // the first errno the file system gave
};

struct OpenTarget {
  Target* target;
  vsi_l_offset position = 0;
  bool ended = false;
};

// The targets of the writing calls under way: a name is honoured only where it names one of
// them, so that a name GDAL makes up (a side file it looks for) never reaches other memory.
std::mutex liveTargetsLock;
std::set<std::uintptr_t> liveTargets;

// Registers a target for the life of its writing call.
class LiveTarget {
 public:
  explicit LiveTarget(Target& target) : address_(reinterpret_cast<std::uintptr_t>(&target)) {
    const std::lock_guard lock(liveTargetsLock);
    liveTargets.insert(address_);
  }
  ~LiveTarget() {
    const std::lock_guard lock(liveTargetsLock);
    liveTargets.erase(address_);
  }
  LiveTarget(const LiveTarget&) = delete;
  LiveTarget& operator=(const LiveTarget&) = delete;

 private:
  std::uintptr_t address_;
};

// GDAL hands the callbacks the name without the prefix; the prefix is taken off where given.
Target* TargetNamed(const char* name) {
  if (name == nullptr) return nullptr;
  const std::size_t prefix = sizeof kFiles - 1;
  if (std::strncmp(name, kFiles, prefix) == 0) name += prefix;
  std::uintptr_t address = 0;
  const char* digits = name;
  const auto [end, error] = std::from_chars(digits, digits + std::strlen(digits), address, 16);
  if (error != std::errc() || *end != '\0' || address == 0) return nullptr;
  const std::lock_guard lock(liveTargetsLock);
  return liveTargets.contains(address) ? reinterpret_cast<Target*>(address) : nullptr;
}

void* OpenFile(void*, const char* name, const char*) {
  Target* target = TargetNamed(name);
  return target != nullptr ? new (std::nothrow) OpenTarget{target} : nullptr;
}

int StatFile(void*, const char* name, VSIStatBufL* status, int) {
  const Target* target = TargetNamed(name);
  return target != nullptr && ::fstat64(target->descriptor, status) == 0 ? 0 : -1;
}

vsi_l_offset TellFile(void* file) { return static_cast<OpenTarget*>(file)->position; }

int SeekFile(void* file, vsi_l_offset offset, int whence) {
  auto* open = static_cast<OpenTarget*>(file);
  open->ended = false;
  if (whence == SEEK_SET) {
    open->position = offset;
  } else if (whence == SEEK_CUR) {
    open->position += offset;
  } else {
    struct stat64 status;
    if (::fstat64(open->target->descriptor, &status) != 0) return -1;
    open->position = static_cast<vsi_l_offset>(status.st_size) + offset;
  }
  return 0;
}

size_t ReadFile(void* file, void* buffer, size_t size, size_t count) {
  auto* open = static_cast<OpenTarget*>(file);
  const size_t wanted = size * count;
  size_t done = 0;
  while (done < wanted) {
    const ssize_t got = ::pread(open->target->descriptor, static_cast<char*>(buffer) + done,
                                wanted - done, static_cast<off_t>(open->position + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0 && open->target->error == 0) open->target->error = errno;
      open->ended = true;
      break;
    }
    done += static_cast<size_t>(got);
  }
  open->position += done;
  return size > 0 ? done / size : 0;
}

size_t WriteFile(void* file, const void* buffer, size_t size, size_t count) {
  auto* open = static_cast<OpenTarget*>(file);
  const size_t wanted = size * count;
  size_t done = 0;
  while (done < wanted) {
    const ssize_t put = ::pwrite(open->target->descriptor, static_cast<const char*>(buffer) + done,
                                 wanted - done, static_cast<off_t>(open->position + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (open->target->error == 0) open->target->error = put < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(put);
  }
  open->position += done;
  return size > 0 ? done / size : 0;
}

int EndOfFile(void* file) { return static_cast<OpenTarget*>(file)->ended ? 1 : 0; }
int FlushFile(void*) { return 0; }  // the caller syncs the file when it puts it in place

int TruncateFile(void* file, vsi_l_offset size) {
  auto* open = static_cast<OpenTarget*>(file);
  return ::ftruncate(open->target->descriptor, static_cast<off_t>(size)) == 0 ? 0 : -1;
}

int CloseFile(void* file) {
  delete static_cast<OpenTarget*>(file);
  return 0;
}

int RefuseByName(void*, const char*) { return -1; }  // nothing is removed, made or renamed

void InstallFiles() {
  static std::once_flag once;
  std::call_once(once, [] {
    // GDAL keeps a copy of the callbacks for the life of the process; ours is freed.
    VSIFilesystemPluginCallbacksStruct* files = VSIAllocFilesystemPluginCallbacksStruct();
    files->stat = &StatFile;
    files->unlink = &RefuseByName;
    files->rmdir = &RefuseByName;
    files->open = &OpenFile;
    files->tell = &TellFile;
    files->seek = &SeekFile;
    files->read = &ReadFile;
    files->eof = &EndOfFile;
    files->write = &WriteFile;
    files->flush = &FlushFile;
    files->truncate = &TruncateFile;
    files->close = &CloseFile;
    VSIInstallPluginHandler(kFiles, files);
    VSIFreeFilesystemPluginCallbacksStruct(files);
  });
}

// Sets a GDAL option on this thread for as long as it lives.
class ThreadOption {
 public:
  ThreadOption(const char* key, const char* value) : key_(key) {
    const char* old = CPLGetThreadLocalConfigOption(key, nullptr);
    if (old != nullptr) old_ = old, hadOld_ = true;
    CPLSetThreadLocalConfigOption(key, value);
  }
  ~ThreadOption() { CPLSetThreadLocalConfigOption(key_, hadOld_ ? old_.c_str() : nullptr); }
  ThreadOption(const ThreadOption&) = delete;
  ThreadOption& operator=(const ThreadOption&) = delete;

 private:
  const char* key_;
  std::string old_;
  bool hadOld_ = false;
};

// Bytes of pixels asked of draw at once.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

int WriteGeoTiff(int descriptor, int width, int height, int bands, const double* transform,
                 const char* crs, RasterDraw draw, void* drawContext, RasterReport report,
                 void* context) noexcept {
  return Guarded(report, context, 1, [&] {
    if (width < 1 || height < 1 || (bands != 3 && bands != 4))
      throw Failure{"a GeoTIFF of that shape cannot be made"};
    StartGdal();
    InstallFiles();
    Target target{descriptor};
    const LiveTarget live(target);
    char address[2 * sizeof(std::uintptr_t) + 1] = {};
    std::to_chars(address, address + sizeof address - 1, reinterpret_cast<std::uintptr_t>(&target),
                  16);
    const std::string name = std::string(kFiles) + address;
    // Nothing beside the file: no .aux.xml of GDAL's own.
    const ThreadOption noSideFiles("GDAL_PAM_ENABLED", "NO");
    CPLStringList options;
    options.SetNameValue("COMPRESS", "DEFLATE");
    // Neighbouring pixels differ little: a sixth of the bytes of DEFLATE alone (3.5 MB against
    // 19 MB for a 6,000 x 6,000 field) in about the same time.
    options.SetNameValue("PREDICTOR", "2");
    options.SetNameValue("PHOTOMETRIC", "RGB");
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    if (bands == 4) options.SetNameValue("ALPHA", "YES");  // unassociated: no-data clear
    Capture capture;
    const auto said = [&](const char* fallback) {
      return target.error != 0 ? std::string(std::strerror(target.error)) : capture.Said(fallback);
    };
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    if (driver == nullptr) throw Failure{"GDAL has no GeoTIFF driver"};
    struct Dataset {
      GDALDatasetH handle;
      ~Dataset() {
        if (handle != nullptr) GDALClose(handle);
      }
    } out{GDALCreate(driver, name.c_str(), width, height, bands, GDT_Byte, options.List())};
    if (out.handle == nullptr) throw Failure{said("GDAL cannot make the GeoTIFF")};
    double place[6];
    std::copy(transform, transform + 6, place);
    if (GDALSetGeoTransform(out.handle, place) != CE_None)
      throw Failure{"the picture's place cannot be written: " + said("GDAL refused it")};
    if (crs != nullptr && *crs != '\0' && GDALSetProjection(out.handle, crs) != CE_None)
      throw Failure{"the coordinate system cannot be written: " + said("GDAL refused it")};
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bands);
    const int band = static_cast<int>(std::clamp<std::size_t>(kBandBytes / rowBytes, 1, height));
    std::vector<unsigned char> pixels(rowBytes * static_cast<std::size_t>(band));
    for (int y = 0; y < height; y += band) {
      const int rows = std::min(band, height - y);
      if (draw(drawContext, y, rows, pixels.data()) != 0) throw Stopped{};
      if (GDALDatasetRasterIO(out.handle, GF_Write, 0, y, width, rows, pixels.data(), width, rows,
                              GDT_Byte, bands, nullptr, bands, static_cast<GSpacing>(rowBytes),
                              1) != CE_None ||
          target.error != 0)
        throw Failure{said("GDAL cannot write the GeoTIFF")};
    }
    GDALClose(out.handle);
    out.handle = nullptr;
    if (capture.Failed() || target.error != 0) throw Failure{said("GDAL cannot write the GeoTIFF")};
    return 0;
  });
}

constexpr RasterModule kModule{kRasterModuleVersion, &Open,  &Columns, &Rows,        &Read,
                               &HeldBytes,           &Close, &Place,   &WriteGeoTiff};

}  // namespace

extern "C" __attribute__((visibility("default"))) const RasterModule* colourfield_raster_module(
    void) {
  return &kModule;
}
