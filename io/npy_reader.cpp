#include "io/npy_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "colour/words.h"
#include "io/grid_shape.h"
#include "runtime/errors.h"

namespace {

[[noreturn]] void Fail(std::string message) { throw Exception(std::move(message)); }

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A Python literal as .npy headers are written: a dict of strings, booleans, integers and
// tuples (lists appear in the descriptions of structured types).
struct PyValue {
  enum class Kind { kString, kBool, kNone, kInteger, kTuple, kList };
  Kind kind = Kind::kNone;
  std::string text;
  bool flag = false;
  std::uint64_t integer = 0;
  bool huge = false;  // an integer beyond 64 bits
  std::vector<PyValue> items;
};

class PyLiteral {
 public:
  explicit PyLiteral(std::string_view text) : s_(text) {}

  bool Dict(std::vector<std::pair<std::string, PyValue>>& entries) {
    if (!Eat('{')) return false;
    while (!Eat('}')) {
      std::string key;
      PyValue value;
      Blanks();
      if (!String(key) || !Eat(':') || !Value(value, 0)) return false;
      entries.emplace_back(std::move(key), std::move(value));
      if (!Eat(',')) {
        if (!Eat('}')) return false;
        break;
      }
    }
    Blanks();
    return i_ == s_.size();
  }

 private:
  void Blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool Eat(char c) {
    Blanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool String(std::string& out) {
    if (i_ >= s_.size() || (s_[i_] != '\'' && s_[i_] != '"')) return false;
    const char quote = s_[i_++];
    while (i_ < s_.size() && s_[i_] != quote) {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
      out += s_[i_++];
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  bool Value(PyValue& v, int depth) {
    Blanks();
    if (i_ >= s_.size() || depth > 16) return false;
    const char c = s_[i_];
    if (c == '\'' || c == '"') {
      v.kind = PyValue::Kind::kString;
      return String(v.text);
    }
    if (Word("True") || Word("False")) {
      v.kind = PyValue::Kind::kBool;
      v.flag = s_[i_ - 1 - 3] == 'T';  // "True" ends 3 characters after its 'T'
      return true;
    }
    if (Word("None")) return true;
    if (IsDigit(c)) {
      v.kind = PyValue::Kind::kInteger;
      for (; i_ < s_.size() && IsDigit(s_[i_]); ++i_) {
        const std::uint64_t digit = static_cast<std::uint64_t>(s_[i_] - '0');
        if (v.integer > (UINT64_MAX - digit) / 10) v.huge = true;
        v.integer = v.integer * 10 + digit;
      }
      if (i_ < s_.size() && (s_[i_] == 'L' || s_[i_] == 'l')) ++i_;  // Python 2's long
      return true;
    }
    if (c == '(' || c == '[') {
      const char close = c == '(' ? ')' : ']';
      v.kind = c == '(' ? PyValue::Kind::kTuple : PyValue::Kind::kList;
      ++i_;
      while (!Eat(close)) {
        v.items.emplace_back();
        if (!Value(v.items.back(), depth + 1)) return false;
        if (!Eat(',')) return Eat(close);
      }
      return true;
    }
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// numpy's name for a type description such as '<i4' or '|O'.
std::string NumpyTypeName(std::string_view code) {
  if (code.empty()) return "unknown";
  const char kind = code.front();
  const std::string_view sizeText = code.substr(
      1, code.find('[') == std::string_view::npos ? std::string_view::npos : code.find('[') - 1);
  std::size_t size = 0;
  for (char c : sizeText) {
    if (!IsDigit(c) || size > 1'000'000) return "unknown";
    size = size * 10 + static_cast<std::size_t>(c - '0');
  }
  const std::string bits = std::to_string(size * 8);
  switch (kind) {
    case 'f': return "float" + bits;
    case 'i': return "int" + bits;
    case 'u': return "uint" + bits;
    case 'c': return "complex" + bits;
    case 'b':
    case '?': return "bool";
    case 'O': return "object";
    case 'U': return "str";
    case 'S':
    case 'a': return "bytes";
    case 'V': return "void";
    case 'M': return "datetime64";
    case 'm': return "timedelta64";
    default: return "unknown";
  }
}

std::string ShapeText(const PyValue& shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.items.size(); ++i) {
    if (i > 0) text += ", ";
    const PyValue& size = shape.items[i];
    text += size.huge ? std::string("huge") : std::to_string(size.integer);
  }
  if (shape.items.size() == 1) text += ',';
  return text + ')';
}

// n stored numbers of type Value (as Bits, swapped where the file's order is not the
// machine's) as doubles; one loop for each type and order.
template <typename Bits, typename Value, bool kSwap>
void Decode(const char* p, std::size_t n, double* out) {
  for (std::size_t k = 0; k < n; ++k, p += sizeof(Bits)) {
    Bits bits;
    std::memcpy(&bits, p, sizeof bits);
    if constexpr (kSwap) {
      if constexpr (sizeof(Bits) == 8) {
        bits = __builtin_bswap64(bits);
      } else {
        bits = __builtin_bswap32(bits);
      }
    }
    out[k] = static_cast<double>(std::bit_cast<Value>(bits));
  }
}

using Decoder = void (*)(const char* p, std::size_t n, double* out);

Decoder DecoderFor(std::size_t itemBytes, bool swap) {
  if (itemBytes == 8) {
    return swap ? Decode<std::uint64_t, double, true> : Decode<std::uint64_t, double, false>;
  }
  return swap ? Decode<std::uint32_t, float, true> : Decode<std::uint32_t, float, false>;
}

// The values in the file's order, each put at its node of the grid: row by row in C order,
// column by column in Fortran order.
class Placer {
 public:
  Placer(std::size_t columns, std::size_t rows, bool fortran)
      : columns_(columns), rows_(rows), fortran_(fortran) {}

  void Put(double* nodes, const double* values, std::size_t n) {
    if (n == 0) return;  // values may be null then, which memcpy may not be given
    if (!fortran_) {
      std::memcpy(nodes + next_, values, n * sizeof(double));
      next_ += n;
      return;
    }
    for (std::size_t k = 0; k < n; ++k) {
      nodes[next_] = values[k];
      next_ += columns_;
      if (++row_ == rows_) {
        row_ = 0;
        next_ = ++column_;
      }
    }
  }

 private:
  const std::size_t columns_, rows_;
  const bool fortran_;
  std::size_t next_ = 0;  // where the next value goes
  std::size_t row_ = 0, column_ = 0;
};

}  // namespace

Grid ReadNpy(ChunkReader& bytes, const GridLimits& limits) {
  unsigned char prefix[12];
  if (bytes.Take(reinterpret_cast<char*>(prefix), 8) < 8) Fail("the .npy header is truncated");
  const unsigned major = prefix[6], minor = prefix[7];
  if (major < 1 || major > 3 || minor != 0) {
    Fail("the .npy file has format version " + std::to_string(major) + '.' + std::to_string(minor) +
         "; versions 1.0, 2.0 and 3.0 can be read");
  }
  const std::size_t lengthBytes = major == 1 ? 2 : 4;
  if (bytes.Take(reinterpret_cast<char*>(prefix + 8), lengthBytes) < lengthBytes) {
    Fail("the .npy header is truncated");
  }
  std::size_t headerBytes = 0;
  for (std::size_t i = lengthBytes; i-- > 0;) headerBytes = headerBytes * 256 + prefix[8 + i];
  if (headerBytes > limits.maxNpyHeaderBytes) {
    Fail("the .npy header is longer than " + std::to_string(limits.maxNpyHeaderBytes) + " bytes");
  }
  std::string header(headerBytes, '\0');
  if (bytes.Take(header.data(), headerBytes) < headerBytes) Fail("the .npy header is truncated");

  std::vector<std::pair<std::string, PyValue>> entries;
  if (!PyLiteral(header).Dict(entries)) {
    while (!header.empty() && (header.back() == '\n' || header.back() == ' ')) header.pop_back();
    if (header.size() > 200) header = header.substr(0, 200) + "...";
    Fail("the .npy header cannot be read: " + header);
  }
  const PyValue* descr = nullptr;
  const PyValue* fortranOrder = nullptr;
  const PyValue* shape = nullptr;
  for (const auto& [key, value] : entries) {
    if (key == "descr") {
      descr = &value;
    } else if (key == "fortran_order") {
      fortranOrder = &value;
    } else if (key == "shape") {
      shape = &value;
    } else {
      Fail("the .npy header has an unknown key '" + key + "'");
    }
  }
  if (!descr) Fail("the .npy header has no 'descr'");
  if (!fortranOrder) Fail("the .npy header has no 'fortran_order'");
  if (!shape) Fail("the .npy header has no 'shape'");

  if (descr->kind == PyValue::Kind::kList) {
    Fail("the .npy file holds a structured type; a grid needs float64 or float32");
  }
  if (descr->kind != PyValue::Kind::kString) Fail("the .npy header's 'descr' is not a type");
  std::string_view code = descr->text;
  char order = '|';
  if (!code.empty() && std::string_view("<>=|").find(code.front()) != std::string_view::npos) {
    order = code.front();
    code.remove_prefix(1);
  }
  if (code != "f8" && code != "f4") {
    Fail("the .npy file holds " + NumpyTypeName(code) + " values ('" + descr->text +
         "'); a grid needs float64 or float32");
  }
  const std::size_t itemBytes = code == "f8" ? 8 : 4;
  // '=' and '|' (and none) are the machine's own order, as numpy reads them.
  const bool swap = (order == '<' && std::endian::native == std::endian::big) ||
                    (order == '>' && std::endian::native == std::endian::little);

  if (fortranOrder->kind != PyValue::Kind::kBool) {
    Fail("the .npy header's 'fortran_order' is not True or False");
  }
  if (shape->kind != PyValue::Kind::kTuple ||
      !std::all_of(shape->items.begin(), shape->items.end(),
                   [](const PyValue& v) { return v.kind == PyValue::Kind::kInteger; })) {
    Fail("the .npy header's 'shape' is not a tuple of sizes");
  }
  if (shape->items.size() != 2) {
    Fail("the .npy array has " + Counted(shape->items.size(), "dimension", "dimensions") +
         ", shape " + ShapeText(*shape) + "; a grid needs 2: rows and columns");
  }
  const PyValue& rowsValue = shape->items[0];
  const PyValue& columnsValue = shape->items[1];
  const std::size_t maxValues = MaxGridValues(limits);
  if (!rowsValue.huge && !columnsValue.huge &&
      (rowsValue.integer < 2 || columnsValue.integer < 2)) {
    FailTooSmall(rowsValue.integer, columnsValue.integer);
  }
  if (rowsValue.huge || columnsValue.huge || rowsValue.integer > maxValues ||
      columnsValue.integer > maxValues || rowsValue.integer * columnsValue.integer > maxValues) {
    Fail("too many numbers: the .npy array has shape " + ShapeText(*shape) +
         ", a grid holds at most " + std::to_string(maxValues));
  }

  const std::size_t rows = rowsValue.integer, columns = columnsValue.integer;
  if (limits.onShape) limits.onShape(static_cast<long long>(columns), static_cast<long long>(rows));
  const std::size_t count = rows * columns;
  const bool fortran = fortranOrder->flag;
  const Decoder decode = DecoderFor(itemBytes, swap);
  Placer placer(columns, rows, fortran);

  // Each value goes to its node as it comes, but for the first 32nd, which waits apart until
  // the grid is made: a header promising more than a cut file holds so costs memory in
  // proportion to what the file holds, not to what it promises.
  Grid grid;
  double* nodes = nullptr;
  const std::size_t waiting = count / 32;
  std::vector<double> early;
  early.reserve(waiting);
  // The first node that is not finite, by its place in column order (the window's order).
  std::size_t firstBad = SIZE_MAX;
  double bad = 0;
  constexpr std::size_t kBatch = 1024;
  double batch[kBatch];
  for (std::size_t done = 0; done < count;) {
    bytes.Want(itemBytes);
    if (bytes.Size() < itemBytes) {
      Fail("the .npy data is truncated: " + std::to_string(done * itemBytes + bytes.Size()) +
           " of " + std::to_string(count * itemBytes) + " bytes");
    }
    const std::size_t n = std::min({bytes.Size() / itemBytes, count - done, kBatch});
    decode(bytes.Data(), n, batch);
    bytes.Consume(n * itemBytes);
    for (std::size_t k = 0; k < n; ++k) {
      if (std::isfinite(batch[k])) continue;
      const std::size_t i = done + k;
      const std::size_t place = fortran ? i : i % columns * rows + i / columns;
      if (place < firstBad) {
        firstBad = place;
        bad = batch[k];
      }
    }
    if (!nodes && done + n > waiting) {
      grid = Grid(static_cast<int>(columns), static_cast<int>(rows));
      nodes = grid.Row(0);
      placer.Put(nodes, early.data(), early.size());
      std::vector<double>().swap(early);
    }
    if (nodes) {
      placer.Put(nodes, batch, n);
    } else {
      early.insert(early.end(), batch, batch + n);
    }
    done += n;
  }

  // No colour for these.
  if (firstBad != SIZE_MAX) {
    Fail(CellPlace(static_cast<int>(firstBad % rows), static_cast<int>(firstBad / rows)) + ": " +
         (std::isnan(bad) ? "nan"
          : bad > 0       ? "inf"
                          : "-inf") +
         " is not a finite number");
  }
  return grid;
}
