#include "io/raster.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "io/gdal/raster_module.h"
#include "io/input.h"
#include "runtime/errors.h"
#include "runtime/messages.h"

namespace {

// Takes a message from the module; a message that cannot be kept leaves the fallback.
void Keep(void* context, const char* message) noexcept {
  try {
    static_cast<std::string*>(context)->assign(message);
  } catch (...) {
  }
}

// The module is given the raster's name and names it in every message of its own, but in the
// two it gives for what it did not foresee; those, and the fallback, leave the naming to the
// caller.
[[noreturn]] void Fail(const std::string& name, std::string message, const char* fallback) {
  if (message.empty() || message == "Out of memory while reading a raster" ||
      message == "An unexpected error while reading a raster") {
    throw Exception(message.empty() ? fallback : std::move(message));
  }
  throw GridError(GridError::Worded{}, name, std::move(message));
}

// The module at path, loaded on the first call; later calls find the loaded copy. It is never
// unloaded: GDAL keeps threads and handlers of its own for the life of the process.
// failing: how its errors begin ("Cannot read rasters", "Cannot save PATH").
const RasterModule& LoadModule(const std::string& path,
                               const std::string& failing = "Cannot read rasters") {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    throw Exception(failing + ": the GDAL module is not installed (" + BytesText(path) + ")");
  }
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    throw Exception(failing + ": the GDAL module cannot be loaded (" + BytesText(path) +
                    "): " + (why != nullptr ? why : "no reason given"));
  }
  const auto entry = reinterpret_cast<RasterModuleEntry>(::dlsym(library, kRasterModuleEntry));
  const RasterModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr || module->version != kRasterModuleVersion) {
    throw Exception(failing + ": the GDAL module (" + BytesText(path) +
                    ") belongs to another version of colourfield");
  }
  return *module;
}

// One band of an open raster, read through the module.
class RasterSource final : public NodeSource {
 public:
  RasterSource(const RasterModule& module, void* raster, std::string path,
               const std::optional<FileState>& state)
      : module_(module),
        name_(BytesText(path)),
        raster_(raster),
        path_(std::move(path)),
        state_(state),
        columns_(module.columns(raster)),
        rows_(module.rows(raster)) {
    const char* crs = nullptr;
    if (module.place(raster, place_.transform.data(), &crs) != 0) {
      placed_ = true;
      place_.crs = crs != nullptr ? crs : "";
    }
  }
  ~RasterSource() override { module_.close(raster_); }
  RasterSource(const RasterSource&) = delete;
  RasterSource& operator=(const RasterSource&) = delete;

  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }
  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const override {
    std::string message;
    if (module_.read(raster_, firstRow, rows, firstColumn, columns, out, &Keep, &message) != 0) {
      Fail(name_, std::move(message), "Cannot read a raster");
    }
    // Of one version of the file, as a file read where it lies is (GDAL holds its own
    // descriptor: the file is looked at by its name).
    if (state_) CheckUnchanged(path_, *state_, name_);
  }
  std::size_t HeldBytes() const override { return module_.heldBytes(raster_); }
  const Georeference* Place() const override { return placed_ ? &place_ : nullptr; }

 private:
  const RasterModule& module_;
  const std::string name_;  // as messages name it
  void* const raster_;
  const std::string path_;  // as GDAL opened it
  // The file as it was before GDAL opened it; none for a path of GDAL's own (/vsimem/).
  const std::optional<FileState> state_;
  const int columns_;
  const int rows_;
  bool placed_ = false;
  Georeference place_;
};

// A band of the picture's rows as bytes, RGB or RGBA, for the module's writer.
class ByteTarget final : public PixelTarget {
 public:
  ByteTarget(unsigned char* pixels, int firstRow, long long width, bool alpha, TColor noData)
      : pixels_(pixels),
        firstRow_(firstRow),
        width_(width),
        bands_(alpha ? 4 : 3),
        noData_(noData) {}
  void SetPixel(int x, int y, TColor colour) override { SetPixels(x, y, &colour, 1); }
  void SetPixels(int x, int y, const TColor* colours, int count) override {
    unsigned char* out = pixels_ + ((long long)(y - firstRow_) * width_ + x) * bands_;
    for (int i = 0; i < count; ++i, out += bands_) {
      const bool clear = colours[i] == kNoDataColour;
      // TColor is 0x00BBGGRR.
      const TColor c = clear ? noData_ : colours[i];
      out[0] = static_cast<unsigned char>(c & 0xFF);
      out[1] = static_cast<unsigned char>(c >> 8 & 0xFF);
      out[2] = static_cast<unsigned char>(c >> 16 & 0xFF);
      if (bands_ == 4) out[3] = clear ? 0 : 255;
    }
  }

 private:
  unsigned char* pixels_;
  int firstRow_;
  long long width_;
  int bands_;
  TColor noData_;
};

// What the module's writer asks of the picture, and the first error the drawing met.
struct Drawing {
  const PictureSource& picture;
  const StreamOptions& options;
  bool alpha;
  std::exception_ptr error;
};

// Rows first to first + rows - 1 of the band at pixels (the band's first row firstRow).
void DrawPart(const Drawing& drawing, unsigned char* pixels, int firstRow, int first, int rows) {
  const long long width = drawing.picture.Width();
  // Clear no-data pixels carry black beneath, as GDAL's own RGBA pictures do.
  ByteTarget target(pixels, firstRow, width, drawing.alpha,
                    drawing.alpha ? TColor{0} : drawing.options.noDataColour);
  drawing.picture.Draw(target, first, rows, 0, static_cast<int>(width));
}

int DrawRows(void* context, int firstRow, int rows, unsigned char* pixels) noexcept {
  auto* drawing = static_cast<Drawing*>(context);
  try {
    // The band split among the threads asked for, each drawing its own rows; the first error
    // in pixel order is the one told, as one thread drawing them all would meet it.
    const int threads = std::max(1, std::min(drawing->options.threads, rows));
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
    std::vector<std::thread> helpers;
    const auto part = [&](int k) {
      const int first = firstRow + (int)((long long)rows * k / threads);
      const int end = firstRow + (int)((long long)rows * (k + 1) / threads);
      try {
        DrawPart(*drawing, pixels, firstRow, first, end - first);
      } catch (...) {
        errors[static_cast<std::size_t>(k)] = std::current_exception();
      }
    };
    try {
      for (int k = 1; k < threads; ++k) helpers.emplace_back(part, k);
    } catch (...) {  // no thread to be had: the rest drawn here
      for (int k = static_cast<int>(helpers.size()) + 1; k < threads; ++k) part(k);
    }
    part(0);
    for (std::thread& helper : helpers) helper.join();
    for (const std::exception_ptr& error : errors)
      if (error) std::rethrow_exception(error);
    if (drawing->options.progress)
      drawing->options.progress(firstRow + rows, drawing->picture.Height());
    return 0;
  } catch (...) {
    drawing->error = std::current_exception();
    return 1;
  }
}

}  // namespace

std::string ProgramFolder() {
  // The executable's own path, however it was started: not argv[0], not PATH.
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      throw Exception(std::string("the program's own path is unknown: ") + std::strerror(errno));
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      std::string self(buffer.data(), static_cast<std::size_t>(length));
      return self.substr(0, self.rfind('/') + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string RasterModulePath() {
  try {
    return ProgramFolder() + COLOURFIELD_RASTER_MODULE;
  } catch (const Exception& e) {
    throw Exception(std::string("Cannot read rasters: ") + e.what());
  }
}

std::unique_ptr<NodeSource> OpenRaster(const std::string& path, const RasterRequest& request) {
  return OpenRaster(path, request, RasterModulePath());
}

std::unique_ptr<NodeSource> OpenRaster(const std::string& path, const RasterRequest& request,
                                       const std::string& modulePath) {
  const RasterModule& module = LoadModule(modulePath);
  // Looked at before GDAL reads a byte of it; a path that cannot be is the module's to tell.
  struct stat status {};
  std::optional<FileState> state;
  if (::stat(path.c_str(), &status) == 0) state = FileState::Of(status);
  std::string message;
  void* raster = nullptr;
  const std::string name = BytesText(path);
  const int opened = module.open(path.c_str(), name.c_str(), request.subdataset.c_str(),
                                 request.band, request.useBandNoData ? 1 : 0,
                                 request.allowVrt ? kRasterAllowVrt : 0, &raster, &Keep, &message);
  if (opened == kRasterNotRead) return nullptr;
  if (opened != kRasterOpened || raster == nullptr)
    Fail(name, std::move(message), "Cannot read a raster");
  try {
    return std::make_unique<RasterSource>(module, raster, path, state);
  } catch (...) {
    module.close(raster);
    throw;
  }
}

void CheckGeoTiff(const OutputFile& file, const std::string& path, long long width,
                  long long height) {
  const std::string shown = path == "-" ? std::string("standard output") : BytesText(path);
  if (file.IsStream()) {
    throw Exception("Cannot save " + shown +
                    ": a GeoTIFF is written to a file, not to a pipe, a device or standard output");
  }
  if (width > INT_MAX || height > INT_MAX) {
    throw Exception("Cannot save " + shown + ": a GeoTIFF holds at most " +
                    std::to_string(INT_MAX) + " pixels a side; this picture is " +
                    std::to_string(width) + " x " + std::to_string(height));
  }
}

void WriteGeoTiff(const PictureSource& picture, const GeoTransform& transform,
                  const std::string& crs, const StreamOptions& options, OutputFile& file,
                  const std::string& path) {
  WriteGeoTiff(picture, transform, crs, options, file, path, RasterModulePath());
}

void WriteGeoTiff(const PictureSource& picture, const GeoTransform& transform,
                  const std::string& crs, const StreamOptions& options, OutputFile& file,
                  const std::string& path, const std::string& modulePath) {
  CheckGeoTiff(file, path, picture.Width(), picture.Height());
  const std::string shown = path == "-" ? std::string("standard output") : BytesText(path);
  const RasterModule& module = LoadModule(modulePath, "Cannot save " + shown);
  Drawing drawing{picture, options, options.noDataAlpha, nullptr};
  std::string message;
  if (module.writeGeoTiff(file.Descriptor(), static_cast<int>(picture.Width()),
                          static_cast<int>(picture.Height()), drawing.alpha ? 4 : 3,
                          transform.data(), crs.c_str(), &DrawRows, &drawing, &Keep, &message) == 0)
    return;
  if (drawing.error) std::rethrow_exception(drawing.error);
  throw Exception("Cannot save " + shown + ": " +
                  (message.empty() ? std::string("GDAL cannot write the GeoTIFF") : message));
}
