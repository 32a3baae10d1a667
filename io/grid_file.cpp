#include "io/grid_file.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/conversion.h"
#include "runtime/errors.h"

namespace {

constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
constexpr std::string_view kNpyMagic("\x93NUMPY", 6);
constexpr std::string_view kByteOrderMark("\xEF\xBB\xBF", 3);

[[noreturn]] void Fail(std::string message) { throw Exception(std::move(message)); }

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

std::string Place(std::size_t row, std::size_t column) {
  return "row " + std::to_string(row) + ", column " + std::to_string(column) + ": ";
}

[[noreturn]] void FailTooSmall(std::size_t rows, std::size_t columns) {
  if (rows == 0 || columns == 0) {
    Fail("no numbers: a grid needs at least 2 rows and 2 columns");
  }
  Fail("a grid needs at least 2 rows and 2 columns; this one has " + Count(rows, "row", "rows") +
       " and " + Count(columns, "column", "columns"));
}

[[noreturn]] void FailTooMany(std::size_t maxValues) {
  Fail("too many numbers: a grid holds at most " + std::to_string(maxValues));
}

// The input through one chunk of buffer. The reader is never called again after its end, so
// that a terminal is not asked twice.
class Bytes {
 public:
  explicit Bytes(const ReadChunk& read) : read_(read), buffer_(new char[kChunkBytes]) {}

  const char* Data() const { return buffer_.get() + position_; }
  std::size_t Size() const { return end_ - position_; }
  void Consume(std::size_t n) { position_ += n; }

  // Reads more behind what is held; false at the end of the input.
  bool More() {
    if (ended_) return false;
    if (position_ > 0) {
      std::memmove(buffer_.get(), Data(), Size());
      end_ -= position_;
      position_ = 0;
    }
    if (end_ == kChunkBytes) return true;  // already full
    const std::size_t n = read_(buffer_.get() + end_, kChunkBytes - end_);
    if (n == 0) {
      ended_ = true;
      return false;
    }
    end_ += n;
    return true;
  }

  // Holds at least n bytes (n up to a chunk), unless the input ends first.
  void Want(std::size_t n) {
    while (Size() < n && More()) {
    }
  }

  // Up to n bytes into out; fewer only at the end of the input.
  std::size_t Take(char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n && (Size() > 0 || More())) {
      const std::size_t k = std::min(n - done, Size());
      std::memcpy(out + done, Data(), k);
      Consume(k);
      done += k;
    }
    return done;
  }

 private:
  const ReadChunk& read_;
  std::unique_ptr<char[]> buffer_;
  std::size_t position_ = 0, end_ = 0;
  bool ended_ = false;
};

// Row by row (as read) into column by column (as the window holds them); in blocks, so that
// both sides stay in the cache.
std::vector<double> Transposed(const std::vector<double>& byRow, std::size_t rows,
                               std::size_t columns) {
  std::vector<double> byColumn(byRow.size());
  constexpr std::size_t kBlock = 64;
  for (std::size_t r0 = 0; r0 < rows; r0 += kBlock) {
    const std::size_t r1 = std::min(rows, r0 + kBlock);
    for (std::size_t c0 = 0; c0 < columns; c0 += kBlock) {
      const std::size_t c1 = std::min(columns, c0 + kBlock);
      for (std::size_t r = r0; r < r1; ++r) {
        for (std::size_t c = c0; c < c1; ++c) byColumn[c * rows + r] = byRow[r * columns + c];
      }
    }
  }
  return byColumn;
}

// ---- NumPy .npy -------------------------------------------------------------------------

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
// machine's) appended as doubles; one loop for each type and order.
template <typename Bits, typename Value, bool kSwap>
void AppendDecoded(const char* p, std::size_t n, std::vector<double>& values) {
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
    values.push_back(static_cast<double>(std::bit_cast<Value>(bits)));
  }
}

GridData ReadNpy(Bytes& bytes, const GridLimits& limits) {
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
    Fail("the .npy array has " + Count(shape->items.size(), "dimension", "dimensions") +
         ", shape " + ShapeText(*shape) + "; a grid needs 2: rows and columns");
  }
  const PyValue& rowsValue = shape->items[0];
  const PyValue& columnsValue = shape->items[1];
  const std::size_t maxValues = std::min<std::size_t>(limits.maxValues, INT_MAX);
  if (!rowsValue.huge && !columnsValue.huge &&
      (rowsValue.integer < 2 || columnsValue.integer < 2)) {
    FailTooSmall(rowsValue.integer, columnsValue.integer);
  }
  if (rowsValue.huge || columnsValue.huge || rowsValue.integer > maxValues ||
      columnsValue.integer > maxValues || rowsValue.integer * columnsValue.integer > maxValues) {
    Fail("too many numbers: the .npy array has shape " + ShapeText(*shape) +
         ", a grid holds at most " + std::to_string(maxValues));
  }

  GridData grid;
  grid.rows = static_cast<int>(rowsValue.integer);
  grid.columns = static_cast<int>(columnsValue.integer);
  const std::size_t rows = rowsValue.integer, columns = columnsValue.integer;
  const std::size_t count = rows * columns;
  // Reserved, not touched: a header promising more than a cut file holds costs address space
  // only. Fortran order is the grid's own, C order is turned at the end.
  std::vector<double> values;
  values.reserve(count);
  while (values.size() < count) {
    bytes.Want(itemBytes);
    if (bytes.Size() < itemBytes) {
      Fail("the .npy data is truncated: " +
           std::to_string(values.size() * itemBytes + bytes.Size()) + " of " +
           std::to_string(count * itemBytes) + " bytes");
    }
    const char* p = bytes.Data();
    const std::size_t n = std::min(bytes.Size() / itemBytes, count - values.size());
    if (itemBytes == 8) {
      (swap ? AppendDecoded<std::uint64_t, double, true>
            : AppendDecoded<std::uint64_t, double, false>)(p, n, values);
    } else {
      (swap ? AppendDecoded<std::uint32_t, float, true>
            : AppendDecoded<std::uint32_t, float, false>)(p, n, values);
    }
    bytes.Consume(n * itemBytes);
  }
  grid.values = fortranOrder->flag ? std::move(values) : Transposed(values, rows, columns);

  // No colour for these; the first in the window's order is named.
  for (std::size_t i = 0; i < count; ++i) {
    const double value = grid.values[i];
    if (!std::isfinite(value)) {
      Fail(Place(i % rows + 1, i / rows + 1) +
           (std::isnan(value) ? "nan"
            : value > 0       ? "inf"
                              : "-inf") +
           " is not a finite number");
    }
  }
  return grid;
}

// ---- Text and CSV -----------------------------------------------------------------------

class TextGrid {
 public:
  explicit TextGrid(const GridLimits& limits)
      : maxValues_(std::min<std::size_t>(limits.maxValues, INT_MAX)),
        maxLineBytes_(limits.maxLineBytes),
        separator_(LocaleDecimalSeparator()),
        delimiter_(separator_ == "," ? ';' : ',') {}

  void Read(Bytes& bytes) {
    std::string carry;  // the current line where it spans chunks
    bool inComment = false;
    for (;;) {
      if (bytes.Size() == 0 && !bytes.More()) break;
      const char* p = bytes.Data();
      const std::size_t n = bytes.Size();
      const char* newline = static_cast<const char*>(std::memchr(p, '\n', n));
      const std::size_t length = newline ? static_cast<std::size_t>(newline - p) : n;
      const std::string_view piece(p, length);
      if (inComment) {
        // Skipped without being held, however long.
      } else if (carry.size() + length > maxLineBytes_) {
        if (!IsComment(carry, piece)) {
          Fail("line " + std::to_string(line_) + " is longer than " +
               std::to_string(maxLineBytes_) + " bytes");
        }
        inComment = true;
        carry.clear();
      } else if (newline && carry.empty()) {
        Line(piece);
      } else {
        carry.append(piece);
        if (newline) {
          Line(carry);
          carry.clear();
        } else if (IsComment(carry, {})) {
          inComment = true;
          carry.clear();
        }
      }
      if (newline) {
        inComment = false;
        ++line_;
      }
      bytes.Consume(newline ? length + 1 : length);
    }
    if (!carry.empty()) Line(carry);
  }

  GridData Finish() {
    if (rows_ < 2 || columns_ < 2) FailTooSmall(rows_, columns_);
    if (badRow_ > 0) Fail(Place(badRow_, badColumn_) + EConvertError(badText_).Message());
    GridData grid;
    grid.rows = static_cast<int>(rows_);
    grid.columns = static_cast<int>(columns_);
    grid.values = Transposed(values_, rows_, columns_);
    return grid;
  }

 private:
  // Whether the line that starts with head and goes on with tail is a comment.
  static bool IsComment(std::string_view head, std::string_view tail) {
    for (std::string_view part : {head, tail}) {
      for (char c : part) {
        if (!IsBlank(c)) return c == '#';
      }
    }
    return false;
  }

  void Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') return;
    if (!formatKnown_) {
      // The first row tells CSV from numbers between blanks.
      csv_ = line.find(delimiter_) != std::string_view::npos ||
             line.find('"') != std::string_view::npos;
      formatKnown_ = true;
    }
    ++rows_;
    column_ = 0;
    if (csv_) {
      SplitCsv(line);
    } else {
      SplitBlanks(line.substr(i));
    }
    if (rows_ == 1) {
      columns_ = column_;
    } else if (column_ != columns_) {
      Fail("row " + std::to_string(rows_) + " has " + Count(column_, "number", "numbers") +
           ", row 1 has " + std::to_string(columns_));
    }
  }

  void SplitBlanks(std::string_view line) {
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (i < n) {
      const std::size_t start = i;
      while (i < n && !IsBlank(line[i])) ++i;
      Cell(line.substr(start, i - start));
      while (i < n && IsBlank(line[i])) ++i;
    }
  }

  // Fields between delimiters; a field in double quotes may hold the delimiter, and "" for a
  // quote. A quote that is not closed, or text behind the closing one, leaves the field as it
  // stands (and so not a number).
  void SplitCsv(std::string_view line) {
    const std::size_t n = line.size();
    std::size_t i = 0;
    for (;;) {
      std::size_t j = i;
      while (j < n && IsBlank(line[j])) ++j;
      std::size_t end = std::string_view::npos;
      if (j < n && line[j] == '"') {
        quoted_.clear();
        bool closed = false;
        std::size_t k = j + 1;
        while (k < n) {
          if (line[k] != '"') {
            quoted_ += line[k++];
          } else if (k + 1 < n && line[k + 1] == '"') {
            quoted_ += '"';
            k += 2;
          } else {
            closed = true;
            ++k;
            break;
          }
        }
        while (k < n && IsBlank(line[k])) ++k;
        if (closed && (k == n || line[k] == delimiter_)) {
          Cell(quoted_);
          end = k;
        } else {
          end = std::min(n, line.find(delimiter_, k));
          Cell(line.substr(i, end - i));
        }
      } else {
        end = std::min(n, line.find(delimiter_, i));
        Cell(line.substr(i, end - i));
      }
      if (end >= n) break;
      i = end + 1;
    }
  }

  void Cell(std::string_view text) {
    if (values_.size() >= maxValues_) FailTooMany(maxValues_);
    ++column_;
    double value = 0;
    // Behind a bad cell in column order nothing more needs converting.
    if (badRow_ == 0 || column_ < badColumn_) {
      if (!TryStrToFloat(text, separator_, value)) {
        badRow_ = rows_;
        badColumn_ = column_;
        badText_.assign(text);
        value = 0;
      }
    }
    values_.push_back(value);
  }

  const std::size_t maxValues_, maxLineBytes_;
  const std::string separator_;
  const char delimiter_;
  bool formatKnown_ = false, csv_ = false;
  std::size_t line_ = 1;  // of the input, for the bound on a line
  std::size_t rows_ = 0, columns_ = 0, column_ = 0;
  std::vector<double> values_;  // row by row
  std::string quoted_;
  // The first cell in column order that is not a number (row 0: none yet).
  std::size_t badRow_ = 0, badColumn_ = 0;
  std::string badText_;
};

}  // namespace

GridData ReadGridFile(const ReadChunk& read) { return ReadGridFile(read, GridLimits()); }

GridData ReadGridFile(const ReadChunk& read, const GridLimits& limits) {
  Bytes bytes(read);
  bytes.Want(kNpyMagic.size());
  const std::string_view head(bytes.Data(), std::min(bytes.Size(), kNpyMagic.size()));
  // Text never starts with 0x93 (no UTF-8 character does): a shorter start is a cut .npy.
  if (!head.empty() && kNpyMagic.starts_with(head)) return ReadNpy(bytes, limits);
  if (head.starts_with(kByteOrderMark)) bytes.Consume(kByteOrderMark.size());
  TextGrid text(limits);
  text.Read(bytes);
  return text.Finish();
}
