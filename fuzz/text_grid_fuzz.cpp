// Any bytes as a text or CSV grid, read a chunk at a time under small bounds: a grid of at
// least 2 x 2 finite nodes or an error, the same however the input is cut, the width told
// once after the first row. Where the first row has no comma or quote (numbers between
// blanks), the grid or the message is exactly what a plain reading of the whole text gives.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "colour/words.h"
#include "fuzz/chunked_input.h"
#include "io/grid_file.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"

namespace {

constexpr std::size_t kMaxValues = 64;
constexpr std::size_t kMaxLineBytes = 48;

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
  limits.maxLineBytes = kMaxLineBytes;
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

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// The grid of numbers between blanks, line by line over the whole text; std::nullopt where
// the first row makes it CSV.
std::optional<Outcome> Plain(std::string_view bytes) {
  Outcome outcome;
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::vector<std::vector<std::string_view>> rows;
  std::size_t lineNumber = 0;
  while (!bytes.empty()) {
    const std::size_t end = std::min(bytes.find('\n'), bytes.size());
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(std::min(end + 1, bytes.size()));
    ++lineNumber;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line[first] == '#') continue;
    if (line.size() > kMaxLineBytes) {
      outcome.message = "line " + std::to_string(lineNumber) + " is longer than " +
                        std::to_string(kMaxLineBytes) + " bytes";
      return outcome;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (rows.empty() && line.find_first_of(",\"") != std::string_view::npos) return std::nullopt;
    rows.emplace_back();
    for (std::size_t i = 0; i < line.size();) {
      if (IsBlank(line[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < line.size() && !IsBlank(line[j])) ++j;
      if (outcome.values.size() >= kMaxValues) {
        outcome.message = "too many numbers: a grid holds at most " + std::to_string(kMaxValues);
        return outcome;
      }
      rows.back().push_back(line.substr(i, j - i));
      outcome.values.push_back(0);
      i = j;
    }
    if (rows.size() == 1 && rows[0].size() >= 2) outcome.told.emplace_back(rows[0].size(), 0);
    if (rows.back().size() != rows[0].size()) {
      outcome.message = "row " + std::to_string(rows.size()) + " has " +
                        Counted(rows.back().size(), "number", "numbers") + ", row 1 has " +
                        std::to_string(rows[0].size());
      return outcome;
    }
  }
  const std::size_t columns = rows.empty() ? 0 : rows[0].size();
  if (rows.size() < 2 || columns < 2) {
    outcome.message = rows.empty() || columns == 0
                          ? "no numbers: a grid needs at least 2 rows and 2 columns"
                          : "a grid needs at least 2 rows and 2 columns; this one has " +
                                Counted(rows.size(), "row", "rows") + " and " +
                                Counted(columns, "column", "columns");
    return outcome;
  }
  outcome.values.clear();
  for (std::size_t c = 0; c < columns; ++c) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      try {
        StrToFloat(rows[r][c], ".");
      } catch (const EConvertError& e) {
        outcome.message = CellPlace(static_cast<int>(r), static_cast<int>(c)) + ": " + e.Message();
        return outcome;
      }
    }
  }
  for (const auto& row : rows) {
    for (std::string_view cell : row) outcome.values.push_back(StrToFloat(cell, "."));
  }
  outcome.columns = static_cast<int>(columns);
  outcome.rows = static_cast<int>(rows.size());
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
  // A first byte 0x93 makes it a .npy: the .npy fuzzer's part.
  if (input.bytes.starts_with('\x93')) return 0;
  const Outcome whole = Read(input.bytes, SIZE_MAX);
  if (!Same(Read(input.bytes, input.chunk), whole)) std::abort();
  if (whole.message.empty()) {
    if (whole.columns < 2 || whole.rows < 2 ||
        whole.values.size() != std::size_t(whole.columns) * std::size_t(whole.rows) ||
        whole.told != std::vector<std::pair<long long, long long>>{{whole.columns, 0}}) {
      std::abort();
    }
    for (double v : whole.values) {
      if (!std::isfinite(v)) std::abort();
    }
  }
  if (whole.told.size() > 1) std::abort();
  if (const std::optional<Outcome> plain = Plain(input.bytes)) {
    if (!Same(whole, *plain)) std::abort();
  }
  return 0;
}
