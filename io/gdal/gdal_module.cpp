// The GDAL module: one band of a raster GDAL opens, read as doubles, behind the plain C table
// of raster_module.h. Linked against libgdal and loaded only when a file needs it, so that the
// rest of the program never maps GDAL's hundred libraries. Every entry catches what is thrown
// inside it: errors leave as messages, never as exceptions.
#include <gdal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "cpl_conv.h"
#include "cpl_error.h"
#include "io/gdal/raster_module.h"

namespace {

// GDAL's block cache, set rather than left at its default (5 % of memory: hundreds of MB on
// a large tiled raster). Small: loading GDAL alone costs about 45 MB of resident memory (36 MB
// of it its libraries' pages), and a whole read is to stay under 64 MB.
constexpr std::int64_t kCacheBytes = std::int64_t{12} << 20;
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

  // Takes the handle Open opened.
  void Adopt(GDALDatasetH handle) { handle_ = handle; }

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
    if (useBandNoData) ReadNoData(band);
  }

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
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

  const std::string name_;
  const int band_;
  int columns_ = 0;
  int rows_ = 0;
  GDALDataType type_ = GDT_Unknown;
  Values values_ = Values::kReal;
  bool hasNoData_ = false;
  double noData_ = 0;
  std::int64_t noDataInt64_ = 0;
  std::uint64_t noDataUInt64_ = 0;

  GDALDatasetH handle_ = nullptr;
  mutable std::mutex mutex_;
};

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
  } catch (const std::bad_alloc&) {
    Report(report, context, "Out of memory while reading a raster");
  } catch (...) {
    Report(report, context, "An unexpected error while reading a raster");
  }
  return failed;
}

int Open(const char* path, const char* name, int band, int useBandNoData, void** raster,
         RasterReport report, void* context) noexcept {
  return Guarded(report, context, kRasterRefused, [&] {
    StartGdal();
    auto opened = std::make_unique<Raster>(name, band);
    GDALDatasetH handle = nullptr;
    {
      Capture capture;
      handle = GDALOpenEx(GdalPath(path).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr,
                          nullptr, nullptr);
      if (handle == nullptr) {
        // A driver that knew the file and then failed says so; no driver knowing it is silence.
        if (!capture.Failed()) return static_cast<int>(kRasterNotRead);
        throw Failure{"Cannot read " + std::string(name) + " as a raster: " + capture.Said("")};
      }
    }
    opened->Adopt(handle);
    Capture capture;
    opened->Inspect(useBandNoData != 0);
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

constexpr RasterModule kModule{kRasterModuleVersion, &Open, &Columns, &Rows, &Read,
                               &HeldBytes,           &Close};

}  // namespace

extern "C" __attribute__((visibility("default"))) const RasterModule* colourfield_raster_module(
    void) {
  return &kModule;
}
