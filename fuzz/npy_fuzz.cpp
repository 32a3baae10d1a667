// Any bytes after the .npy magic string, read a chunk at a time under a small bound on the
// values: a grid of at least 2 x 2 finite nodes or an error, the same however the input is
// cut, the shape told once, before the values; where the header is one numpy writes for
// float64 in C order, each node is the value at its place in the data.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/chunked_input.h"
#include "io/grid_file.h"
#include "runtime/errors.h"

namespace {

constexpr std::size_t kMaxValues = 4096;

struct Outcome {
  std::vector<double> values;  // row by row
  int columns = 0, rows = 0;
  std::string message;  // empty: a grid
  std::vector<std::pair<long long, long long>> told;
};

Outcome Read(std::string_view bytes, std::size_t chunk) {
  Outcome outcome;
  GridLimits limits;
  limits.maxValues = kMaxValues;
  limits.maxNpyHeaderBytes = 4096;
  limits.onShape = [&](long long columns, long long rows) {
    outcome.told.emplace_back(columns, rows);
  };
  ChunkedInput input(bytes, chunk);
  try {
    const Grid grid = ReadGridFile(input.Read(), limits);
    outcome.values = grid.Values();
    outcome.columns = grid.Columns();
    outcome.rows = grid.Rows();
  } catch (const Exception& e) {
    outcome.message = e.Message();
  }
  return outcome;
}

bool Same(const Outcome& a, const Outcome& b) {
  if (a.message != b.message || a.told != b.told) return false;
  if (!a.message.empty()) return true;
  if (a.columns != b.columns || a.rows != b.rows || a.values.size() != b.values.size())
    return false;
  for (std::size_t k = 0; k < a.values.size(); ++k) {
    if (std::bit_cast<unsigned long long>(a.values[k]) !=
        std::bit_cast<unsigned long long>(b.values[k])) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const ChunkedBytes input = SplitChunking(data, size);
  const std::string bytes = "\x93NUMPY" + std::string(input.bytes);
  const Outcome whole = Read(bytes, SIZE_MAX);
  if (!Same(Read(bytes, input.chunk), whole)) std::abort();
  if (whole.told.size() > 1) std::abort();
  if (!whole.message.empty()) return 0;

  if (whole.columns < 2 || whole.rows < 2 ||
      whole.values.size() != std::size_t(whole.columns) * std::size_t(whole.rows) ||
      whole.values.size() > kMaxValues ||
      whole.told != std::vector<std::pair<long long, long long>>{{whole.columns, whole.rows}}) {
    std::abort();
  }
  for (double v : whole.values) {
    if (!std::isfinite(v)) std::abort();
  }
  // Version 1.0, a header as numpy writes it for little-endian float64: the data follows
  // the header, node after node, row by row in C order, column by column in Fortran order.
  if (bytes.size() < 10 || bytes[6] != 1 || bytes[7] != 0) return 0;
  const std::size_t length =
      static_cast<unsigned char>(bytes[8]) | std::size_t{static_cast<unsigned char>(bytes[9])} << 8;
  std::string_view text = std::string_view(bytes).substr(10, length);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  const auto header = [&](const char* fortran) {
    return "{'descr': '<f8', 'fortran_order': " + std::string(fortran) + ", 'shape': (" +
           std::to_string(whole.rows) + ", " + std::to_string(whole.columns) + "), }";
  };
  const bool c = text == header("False"), fortran = text == header("True");
  if ((!c && !fortran) || std::endian::native != std::endian::little) return 0;
  const std::size_t columns = whole.columns, rows = whole.rows;
  for (std::size_t k = 0; k < whole.values.size(); ++k) {
    double value;
    std::memcpy(&value, bytes.data() + 10 + length + 8 * k, sizeof value);
    const std::size_t node = c ? k : k % rows * columns + k / rows;
    if (std::bit_cast<unsigned long long>(value) !=
        std::bit_cast<unsigned long long>(whole.values[node])) {
      std::abort();
    }
  }
  return 0;
}
