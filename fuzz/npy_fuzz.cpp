// Any bytes after the .npy magic string, under a small bound on the values, read three ways:
// whole a chunk at a time (the same however the input is cut), from a stream into the node
// store (spilled to its file after a few values), and where they lie in a file. All three
// give the same grid of at least 2 x 2 nodes, or the same error, the shape told once, before
// the values. Where the header is one numpy writes for a real type, each node is the value
// at its place in the data, as C converts it.
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/chunked_input.h"
#include "io/grid_file.h"
#include "io/npy_reader.h"
#include "io/npy_source.h"
#include "runtime/errors.h"

namespace {

constexpr std::size_t kMaxValues = 4096;

struct Outcome {
  std::vector<double> values;  // row by row
  int columns = 0, rows = 0;
  std::string message;  // empty: a grid
  std::vector<std::pair<long long, long long>> told;
};

GridLimits Limits(Outcome& outcome) {
  GridLimits limits;
  limits.maxValues = kMaxValues;
  limits.maxNpyHeaderBytes = 4096;
  limits.onShape = [&outcome](long long columns, long long rows) {
    outcome.told.emplace_back(columns, rows);
  };
  return limits;
}

Outcome Read(std::string_view bytes, std::size_t chunk) {
  Outcome outcome;
  ChunkedInput input(bytes, chunk);
  try {
    const Grid grid = ReadGridFile(input.Read(), Limits(outcome));
    outcome.values = grid.Values();
    outcome.columns = grid.Columns();
    outcome.rows = grid.Rows();
  } catch (const Exception& e) {
    outcome.message = e.Message();
  }
  return outcome;
}

void ReadAll(const NodeSource& source, Outcome& outcome) {
  outcome.columns = source.Columns();
  outcome.rows = source.Rows();
  outcome.values.resize(std::size_t(outcome.columns) * std::size_t(outcome.rows));
  source.Read(0, outcome.rows, 0, outcome.columns, outcome.values.data());
  // And one node alone, the last, against the whole.
  double last = 0;
  source.Read(outcome.rows - 1, 1, outcome.columns - 1, 1, &last);
  if (std::bit_cast<std::uint64_t>(last) != std::bit_cast<std::uint64_t>(outcome.values.back())) {
    std::abort();
  }
}

Outcome Stream(std::string_view bytes, std::size_t chunk) {
  Outcome outcome;
  ChunkedInput input(bytes, chunk);
  try {
    const ReadChunk read = input.Read();
    ChunkReader reader(read);
    ReadAll(*ReadNpyStream(reader, Limits(outcome), 40), outcome);
  } catch (const Exception& e) {
    outcome.message = e.Message();
  }
  return outcome;
}

Outcome InPlace(std::string_view bytes) {
  Outcome outcome;
  const int fd = memfd_create("npy_fuzz", MFD_CLOEXEC);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  try {
    ReadAll(*OpenNpyFile(fd, "fuzz.npy", 0, Limits(outcome)), outcome);
  } catch (const Exception& e) {
    outcome.message = e.Message();
  }
  close(fd);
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

// The stored value at p as C converts it to double (half precision by its definition).
double Reference(std::string_view code, const char* p) {
  const char order = code[0];
  const std::string_view type = code.substr(1);
  unsigned char raw[8];
  const std::size_t size = static_cast<std::size_t>(type[1] - '0');
  std::memcpy(raw, p, size);
  if ((order == '>') == (std::endian::native == std::endian::little)) std::reverse(raw, raw + size);
  const auto as = [&raw]<typename T>(T) {
    T value;
    std::memcpy(&value, raw, sizeof value);
    return value;
  };
  if (type == "i1") return as(std::int8_t{});
  if (type == "u1") return as(std::uint8_t{});
  if (type == "i2") return as(std::int16_t{});
  if (type == "u2") return as(std::uint16_t{});
  if (type == "i4") return as(std::int32_t{});
  if (type == "u4") return as(std::uint32_t{});
  if (type == "i8") return static_cast<double>(as(std::int64_t{}));
  if (type == "u8") return static_cast<double>(as(std::uint64_t{}));
  if (type == "f4") return as(float{});
  if (type == "f8") return as(double{});
  const std::uint16_t h = as(std::uint16_t{});
  const int exponent = (h >> 10) & 31, fraction = h & 1023;
  const double sign = (h & 0x8000) ? -1.0 : 1.0;
  if (exponent == 31) {
    if (fraction == 0) return sign * INFINITY;
    return std::bit_cast<double>(std::uint64_t(h & 0x8000) << 48 | 0x7FF0000000000000u |
                                 std::uint64_t(fraction) << 42);
  }
  if (exponent == 0) return sign * fraction / 16777216.0;
  return sign * (1024 + fraction) * std::exp2(exponent - 25);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const ChunkedBytes input = SplitChunking(data, size);
  const std::string bytes = "\x93NUMPY" + std::string(input.bytes);
  const Outcome whole = Read(bytes, SIZE_MAX);
  if (!Same(Read(bytes, input.chunk), whole)) std::abort();
  if (!Same(Stream(bytes, input.chunk), whole)) std::abort();
  if (!Same(InPlace(bytes), whole)) std::abort();
  if (whole.told.size() > 1) std::abort();
  if (!whole.message.empty()) return 0;

  if (whole.columns < 2 || whole.rows < 2 ||
      whole.values.size() != std::size_t(whole.columns) * std::size_t(whole.rows) ||
      whole.values.size() > kMaxValues ||
      whole.told != std::vector<std::pair<long long, long long>>{{whole.columns, whole.rows}}) {
    std::abort();
  }
  // Version 1.0, a header as numpy writes it for a real type: the data follows the header,
  // node after node, row by row in C order, column by column in Fortran order.
  if (bytes.size() < 10 || bytes[6] != 1 || bytes[7] != 0) return 0;
  const std::size_t length =
      static_cast<unsigned char>(bytes[8]) | std::size_t{static_cast<unsigned char>(bytes[9])} << 8;
  std::string_view text = std::string_view(bytes).substr(10, length);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  static const char* const kCodes[] = {"|i1", "|u1", "<i2", ">i2", "<u2", ">u2", "<i4",
                                       ">i4", "<u4", ">u4", "<i8", ">i8", "<u8", ">u8",
                                       "<f2", ">f2", "<f4", ">f4", "<f8", ">f8"};
  for (const char* code : kCodes) {
    const auto header = [&](const char* fortran) {
      return "{'descr': '" + std::string(code) + "', 'fortran_order': " + fortran + ", 'shape': (" +
             std::to_string(whole.rows) + ", " + std::to_string(whole.columns) + "), }";
    };
    const bool c = text == header("False"), fortran = text == header("True");
    if (!c && !fortran) continue;
    const std::size_t columns = whole.columns, rows = whole.rows;
    const std::size_t item = static_cast<std::size_t>(code[2] - '0');
    for (std::size_t k = 0; k < whole.values.size(); ++k) {
      const double value = Reference(code, bytes.data() + 10 + length + item * k);
      const std::size_t node = c ? k : k % rows * columns + k / rows;
      if (std::bit_cast<unsigned long long>(value) !=
          std::bit_cast<unsigned long long>(whole.values[node])) {
        std::abort();
      }
    }
  }
  return 0;
}
