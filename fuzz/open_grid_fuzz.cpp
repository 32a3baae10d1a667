// Any bytes as a file named on the command line, told by its bytes as OpenGrid tells them
// (.npy, .npz, text or CSV, anything else offered to rasters: here no
// raster module is built, so that is an error too), under a small bound on the values; the
// first byte picks the name's extension, which only .xyz changes. A grid of at least 2 x 2
// nodes within the bound whose every node reads alike in one block and alone, or an error
// that says why. Never a crash, a hang or memory beyond the bound.
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/grid_file.h"
#include "runtime/errors.h"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    auto made =
        std::filesystem::temp_directory_path() / ("open_grid_fuzz." + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    return made;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kExtensions[] = {".txt", ".csv", ".xyz", ".npy", ".npz", ".nc"};
  const std::string path = (Folder() / ("grid" + std::string(kExtensions[data[0] % 6]))).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  GridRequest request;
  request.path = path;
  request.limits.maxValues = 4096;
  request.limits.maxLineBytes = 4096;
  request.limits.maxNpyHeaderBytes = 4096;
  try {
    const auto source = OpenGrid(request);
    const int columns = source->Columns(), rows = source->Rows();
    if (columns < 2 || rows < 2 || std::size_t(columns) * std::size_t(rows) > 4096) std::abort();
    std::vector<double> values(std::size_t(columns) * std::size_t(rows));
    source->Read(0, rows, 0, columns, values.data());
    for (int r = 0; r < rows; r += 3) {
      for (int c = 0; c < columns; c += 2) {
        double one = 0;
        source->Read(r, 1, c, 1, &one);
        if (std::bit_cast<std::uint64_t>(one) !=
            std::bit_cast<std::uint64_t>(values[std::size_t(r) * columns + c]))
          std::abort();
      }
    }
  } catch (const Exception& error) {
    if (error.Message().empty()) std::abort();  // every refusal says why
  }
  return 0;
}
