// Any bytes after the .npy magic string as the values of --colour MIN MAX -: read whole and a
// chunk at a time, in batches of any size, the stream gives the same values (bit for bit)
// and then the same error, however the input is cut. Where the grid reader takes the same
// bytes as a grid, the values are the grid's nodes row by row, whatever the array's order,
// and each index names its node.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/chunked_input.h"
#include "io/grid_file.h"
#include "io/npy_value_stream.h"
#include "runtime/errors.h"

namespace {

struct Reading {
  std::vector<std::uint64_t> values;  // bits
  std::vector<std::uint64_t> shape;
  std::string message;  // empty: read to the end
  std::string lastIndex;
};

Reading Read(std::string_view bytes, std::size_t chunk, std::size_t batch) {
  Reading reading;
  ChunkedInput input(bytes, chunk);
  const ReadChunk read = input.Read();
  ChunkReader reader(read);
  try {
    NpyValueStream values(reader, "colours need");
    reading.shape = values.Shape();
    std::vector<double> out(batch);
    for (std::size_t n; (n = values.Next(out.data(), batch)) > 0;) {
      if (n > batch) std::abort();
      for (std::size_t k = 0; k < n; ++k)
        reading.values.push_back(std::bit_cast<std::uint64_t>(out[k]));
    }
    if (reading.values.size() != values.Count()) std::abort();
    if (!reading.values.empty()) reading.lastIndex = values.IndexOf(reading.values.size() - 1);
  } catch (const Exception& e) {
    reading.message = e.Message();
  }
  return reading;
}

bool Same(const Reading& a, const Reading& b) {
  return a.values == b.values && a.shape == b.shape && a.message == b.message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const ChunkedBytes input = SplitChunking(data, size);
  const std::string bytes = "\x93NUMPY" + std::string(input.bytes);
  const Reading whole = Read(bytes, SIZE_MAX, 4096);
  if (!Same(Read(bytes, input.chunk, 1), whole)) std::abort();
  if (!Same(Read(bytes, input.chunk, 7), whole)) std::abort();
  if (!whole.message.empty()) return 0;

  // The grid reader's nodes, row by row, for the same bytes.
  GridLimits limits;
  limits.maxValues = 4096;
  limits.maxNpyHeaderBytes = 4096;
  ChunkedInput again(bytes, SIZE_MAX);
  Grid grid;
  try {
    grid = ReadGridFile(again.Read(), limits);
  } catch (const Exception&) {
    return 0;
  }
  const std::vector<double> nodes = grid.Values();
  if (whole.shape.size() != 2 || nodes.size() != whole.values.size()) std::abort();
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    if (std::bit_cast<std::uint64_t>(nodes[k]) != whole.values[k]) std::abort();
  }
  const std::string last =
      "(" + std::to_string(grid.Rows() - 1) + ", " + std::to_string(grid.Columns() - 1) + ")";
  if (whole.lastIndex != last) std::abort();
  return 0;
}
