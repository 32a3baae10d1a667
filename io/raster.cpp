#include "io/raster.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "io/gdal/raster_module.h"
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

[[noreturn]] void Fail(std::string message, const char* fallback) {
  throw Exception(message.empty() ? fallback : std::move(message));
}

// The module at path, loaded on the first call; later calls find the loaded copy. It is never
// unloaded: GDAL keeps threads and handlers of its own for the life of the process.
const RasterModule& LoadModule(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    throw Exception("Cannot read rasters: the GDAL module is not installed (" + BytesText(path) +
                    ")");
  }
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    throw Exception("Cannot read rasters: the GDAL module cannot be loaded (" + BytesText(path) +
                    "): " + (why != nullptr ? why : "no reason given"));
  }
  const auto entry = reinterpret_cast<RasterModuleEntry>(::dlsym(library, kRasterModuleEntry));
  const RasterModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr || module->version != kRasterModuleVersion) {
    throw Exception("Cannot read rasters: the GDAL module (" + BytesText(path) +
                    ") belongs to another version of colourfield");
  }
  return *module;
}

// One band of an open raster, read through the module.
class RasterSource final : public NodeSource {
 public:
  RasterSource(const RasterModule& module, void* raster)
      : module_(module),
        raster_(raster),
        columns_(module.columns(raster)),
        rows_(module.rows(raster)) {}
  ~RasterSource() override { module_.close(raster_); }
  RasterSource(const RasterSource&) = delete;
  RasterSource& operator=(const RasterSource&) = delete;

  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }
  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const override {
    std::string message;
    if (module_.read(raster_, firstRow, rows, firstColumn, columns, out, &Keep, &message) != 0) {
      Fail(std::move(message), "Cannot read a raster");
    }
  }
  std::size_t HeldBytes() const override { return module_.heldBytes(raster_); }

 private:
  const RasterModule& module_;
  void* const raster_;
  const int columns_;
  const int rows_;
};

}  // namespace

std::string RasterModulePath() {
  // The executable's own path, however it was started: not argv[0], not PATH.
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      throw Exception(std::string("Cannot read rasters: the program's own path is unknown: ") +
                      std::strerror(errno));
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      std::string self(buffer.data(), static_cast<std::size_t>(length));
      return self.substr(0, self.rfind('/') + 1) + COLOURFIELD_RASTER_MODULE;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::unique_ptr<NodeSource> OpenRaster(const std::string& path, const RasterRequest& request) {
  return OpenRaster(path, request, RasterModulePath());
}

std::unique_ptr<NodeSource> OpenRaster(const std::string& path, const RasterRequest& request,
                                       const std::string& modulePath) {
  const RasterModule& module = LoadModule(modulePath);
  std::string message;
  void* raster = nullptr;
  const int opened =
      module.open(path.c_str(), BytesText(path).c_str(), request.subdataset.c_str(), request.band,
                  request.useBandNoData ? 1 : 0, &raster, &Keep, &message);
  if (opened == kRasterNotRead) return nullptr;
  if (opened != kRasterOpened || raster == nullptr)
    Fail(std::move(message), "Cannot read a raster");
  try {
    return std::make_unique<RasterSource>(module, raster);
  } catch (...) {
    module.close(raster);
    throw;
  }
}
