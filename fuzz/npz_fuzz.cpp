// Any bytes as a .npz archive (from a memory file), the array chosen by the first byte (the
// only one, "a", or "arr_0"), under a small bound on the values: a grid of at least 2 x 2
// nodes, its shape told once and before, every node read alike in one block and alone; or an
// error that names the archive. Never a crash, a hang or memory beyond the bound.
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "io/npz_reader.h"
#include "runtime/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"", "a", "arr_0"};
  const std::string array = kNames[data[0] % 3];
  const int fd = memfd_create("npz_fuzz", MFD_CLOEXEC);
  if (fd < 0 || write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) std::abort();

  std::vector<std::pair<long long, long long>> told;
  GridLimits limits;
  limits.maxValues = 4096;
  limits.maxNpyHeaderBytes = 4096;
  limits.onShape = [&](long long columns, long long rows) { told.emplace_back(columns, rows); };
  try {
    const auto source = OpenNpz(fd, "fuzz.npz", array, limits);
    const int columns = source->Columns(), rows = source->Rows();
    if (columns < 2 || rows < 2 || std::size_t(columns) * std::size_t(rows) > 4096 ||
        told != std::vector<std::pair<long long, long long>>{{columns, rows}}) {
      std::abort();
    }
    std::vector<double> values(std::size_t(columns) * std::size_t(rows));
    source->Read(0, rows, 0, columns, values.data());
    for (int r = 0; r < rows; r += 3) {
      for (int c = 0; c < columns; c += 2) {
        double one = 0;
        source->Read(r, 1, c, 1, &one);
        if (std::bit_cast<std::uint64_t>(one) !=
            std::bit_cast<std::uint64_t>(values[std::size_t(r) * std::size_t(columns) + c])) {
          std::abort();
        }
      }
    }
  } catch (const Exception& e) {
    const std::string& message = e.Message();
    if (!message.starts_with("fuzz.npz") && !message.starts_with("Cannot read fuzz.npz") &&
        !message.starts_with("Cannot inflate fuzz.npz")) {
      std::abort();
    }
    if (told.size() > 1) std::abort();
  }
  close(fd);
  return 0;
}
