/*
 * Turns .npy bytes into node values. The header, a Python dict written as text, is parsed into
 * PyValues and checked for type, byte order and shape; one entry point takes arrays of other
 * dimensions too, the other only grids of two. Reading the header leaves the ChunkReader at the
 * first value, which both value readers count on. ReadNpy decodes straight into a Grid, while
 * ReadNpyStream keeps the stored bytes in a NodeStore and hands back a source, read across where
 * the file is in Fortran order.
 */
#include "io/npy_reader.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "colour/words.h"
#include "io/grid_shape.h"
#include "io/node_store.h"
#include "io/numbers.h"
#include "runtime/errors.h"

namespace {

[[noreturn]] void Fail(std::string message) { throw Exception(std::move(message)); }

// Takes a negative char too, which std::isdigit may not be given.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A Python literal as .npy headers are written: a dict of strings, booleans, integers and
// tuples (lists appear in the descriptions of structured types).
struct PyValue {
  enum class Kind { kString, kBool, kNone, kInteger, kTuple, kList };
  Kind kind = Kind::kNone;
  std::string text;
  bool flag = false;
  // Has wrapped round once huge is set, so huge must be looked at before this is trusted as a
  // size.
  std::uint64_t integer = 0;
  bool huge = false;  // an integer beyond 64 bits
  std::vector<PyValue> items;
};

// A recursive parser over a view, so the text must outlive it. A method that returns false may
// have moved the position and half filled its output: a failed parse is given up, not resumed.
class PyLiteral {
 public:
  explicit PyLiteral(std::string_view text) : s_(text) {}

  // Entries stay in the order written, repeated keys included. A comma before the closing brace is
  // accepted, and nothing but blanks may follow the brace, which lets through the spaces and
  // newline that pad a header.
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
  // Skips blanks first, even where c is then not found. Word and String skip none, so their
  // callers do it before them.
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
      // The character after a backslash is taken as it stands: an escaped quote does not end the
      // string, and \n gives the letter n, not a newline.
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
      out += s_[i_++];
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  // v must be fresh, since its defaults are relied on: None leaves kind as it is, and digits are
  // added to integer from 0. The depth limit bounds the recursion, so that a header of nothing but
  // opening brackets cannot exhaust the stack.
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
      // After "False" the same place holds 'a', so flag is false.
      v.flag = s_[i_ - 1 - 3] == 'T';  // "True" ends 3 characters after its 'T'
      return true;
    }
    if (Word("None")) return true;
    if (IsDigit(c)) {
      v.kind = PyValue::Kind::kInteger;
      for (; i_ < s_.size() && IsDigit(s_[i_]); ++i_) {
        const std::uint64_t digit = static_cast<std::uint64_t>(s_[i_] - '0');
        // Tested before the multiplication, which may wrap: 18446744073709551615 still fits, and a
        // last digit of 6 instead sets huge. The remaining digits are consumed all the same, so
        // the rest of the header can be parsed and the shape named in a message.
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
        // Without a comma the list must close here. One item in parentheses thus makes a tuple
        // even without its comma: (5) reads as (5,), unlike in Python.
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
  // The size stands between the kind's letter and a bracketed unit: 'M8[ns]' gives "8". A lone
  // letter gives an empty text and size 0.
  const std::string_view sizeText = code.substr(
      1, code.find('[') == std::string_view::npos ? std::string_view::npos : code.find('[') - 1);
  std::size_t size = 0;
  for (char c : sizeText) {
    // The bound is tested before another digit is added, so size ends at 10,000,009 at most and
    // its bits cannot overflow.
    if (!IsDigit(c) || size > 1'000'000) return "unknown";
    size = size * 10 + static_cast<std::size_t>(c - '0');
  }
  // numpy's names count bits where the code counts bytes: 'f16' is float128, 'i4' is int32.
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

// Written as Python writes a tuple, with the comma after a single size: (5,). A huge size is given
// as a word because its integer has wrapped.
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

// The values in the file's order, each put at its node of the grid: row by row in C order,
// column by column in Fortran order.
class Placer {
 public:
  Placer(std::size_t columns, std::size_t rows, bool fortran)
      : columns_(columns), rows_(rows), fortran_(fortran) {}

  // The position is kept between calls, so a batch may end in the middle of a row or column. In
  // Fortran order a grid of 3 columns and 2 rows is filled at 0, 3, 1, 4, 2, 5: down a column by
  // steps of the width, then back to the top of the next one. The calls together must not bring
  // more than columns times rows values.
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

// A source read across another: node (c, r) is the other's node (r, c). For Fortran order
// kept as it came, column by column.
class TransposedSource : public NodeSource {
 public:
  explicit TransposedSource(std::unique_ptr<NodeSource> inner) : inner_(std::move(inner)) {}
  int Columns() const override { return inner_->Rows(); }
  int Rows() const override { return inner_->Columns(); }
  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const override {
    // Also keeps the division by rows below from dividing by zero.
    if (rows <= 0 || columns <= 0) return;
    // Columns in groups of a bounded size: one read of the inner source each.
    const int group = std::max(1, std::min(columns, kBuffer / rows));
    // Never more than kBuffer values: 1000 rows give groups of 32 columns, 32,000 values. Above
    // 32,768 rows the quotient is 0, so the group is one column, read in pieces of 32,768 rows.
    // The buffer belongs to the call, so threads reading at once do not share it.
    std::vector<double> buffer(std::size_t(group) * std::size_t(std::min(rows, kBuffer)));
    for (int c0 = 0; c0 < columns; c0 += group) {
      const int n = std::min(group, columns - c0);
      for (int r0 = 0; r0 < rows; r0 += kBuffer) {
        const int m = std::min(kBuffer, rows - r0);
        // Columns here are rows of the inner source, so the two ranges change places. The n inner
        // rows come back m values wide, which is why the copy below finds node (c, r) at c * m +
        // r.
        inner_->Read(firstColumn + c0, n, firstRow + r0, m, buffer.data());
        for (int c = 0; c < n; ++c) {
          for (int r = 0; r < m; ++r) {
            out[std::size_t(r0 + r) * std::size_t(columns) + std::size_t(c0 + c)] =
                buffer[std::size_t(c) * std::size_t(m) + std::size_t(r)];
          }
        }
      }
    }
  }
  std::size_t HeldBytes() const override {
    return inner_->HeldBytes() + std::size_t{kBuffer} * sizeof(double);
  }

 private:
  static constexpr int kBuffer = 1 << 15;  // values
  std::unique_ptr<NodeSource> inner_;
};

}  // namespace

namespace {

// What any .npy header says, its shape as written.
struct Header {
  PyValue shape;
  bool fortran = false;
  std::size_t itemBytes = 0;
  std::uint64_t dataStart = 0;
  NumberDecoder decode = nullptr;
};

// Reads and checks the header (magic string included) but for its shape's sizes, which are
// the caller's. needs: what the values are for, as the messages say it ("a grid needs").
Header ReadHeader(ChunkReader& bytes, std::size_t maxHeaderBytes, const std::string& needs) {
  // Six bytes of magic string, two of version, then the header's length: two bytes in version 1,
  // four in versions 2 and 3.
  unsigned char prefix[12];
  if (bytes.Take(reinterpret_cast<char*>(prefix), 8) < 8) Fail("the .npy header is truncated");
  if (std::memcmp(prefix, "\x93NUMPY", 6) != 0) Fail("not a .npy file: no \\x93NUMPY at its start");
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
  // The length is stored least byte first, so it is built from the last byte down: 0x76 0x00 gives
  // 0 * 256 + 118 = 118.
  for (std::size_t i = lengthBytes; i-- > 0;) headerBytes = headerBytes * 256 + prefix[8 + i];
  // Checked before the string is made, since a four-byte length can ask for nearly 4 GiB.
  if (headerBytes > maxHeaderBytes) {
    Fail("the .npy header is longer than " + std::to_string(maxHeaderBytes) + " bytes");
  }
  std::string header(headerBytes, '\0');
  if (bytes.Take(header.data(), headerBytes) < headerBytes) Fail("the .npy header is truncated");

  std::vector<std::pair<std::string, PyValue>> entries;
  if (!PyLiteral(header).Dict(entries)) {
    while (!header.empty() && (header.back() == '\n' || header.back() == ' ')) header.pop_back();
    // The padding is already gone, so the 200 characters quoted are spent on the header's text.
    if (header.size() > 200) header = header.substr(0, 200) + "...";
    Fail("the .npy header cannot be read: " + header);
  }
  const PyValue* descr = nullptr;
  const PyValue* fortranOrder = nullptr;
  const PyValue* shape = nullptr;
  // The pointers lead into entries, which must not grow from here on. Where a key is repeated the
  // last one counts, as in a Python dict.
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

  // A list describes the fields of a structured type. It is told apart before the general check on
  // kind so that it gets a message of its own.
  if (descr->kind == PyValue::Kind::kList) {
    Fail("the .npy file holds a structured type; " + needs + " real numbers");
  }
  if (descr->kind != PyValue::Kind::kString) Fail("the .npy header's 'descr' is not a type");
  // A view into the entry's text: what is cut from its front leaves descr->text whole for the
  // message below.
  std::string_view code = descr->text;
  char order = '|';
  if (!code.empty() && std::string_view("<>=|").find(code.front()) != std::string_view::npos) {
    order = code.front();
    code.remove_prefix(1);
  }
  // '=' and '|' (and none) are the machine's own order, as numpy reads them.
  const bool swap = (order == '<' && std::endian::native == std::endian::big) ||
                    (order == '>' && std::endian::native == std::endian::little);
  Header result;
  result.decode = NumberDecoderFor(code, swap);
  if (!result.decode) {
    const std::string type = NumpyTypeName(code);
    // float128 and the like: real, but beyond what a double holds.
    const bool wide =
        type.starts_with("float") || type.starts_with("int") || type.starts_with("uint");
    Fail("the .npy file holds " + type + " values ('" + descr->text + "'); " + needs + " " +
         (wide ? "numbers of at most 64 bits" : "real numbers"));
  }
  // '<i4' has become 'i4' here and gives 4. This relies on the codes NumberDecoderFor accepts
  // being a letter and a single digit; a longer size would be read wrongly.
  result.itemBytes = static_cast<std::size_t>(code[1] - '0');

  if (fortranOrder->kind != PyValue::Kind::kBool) {
    Fail("the .npy header's 'fortran_order' is not True or False");
  }
  // An empty tuple passes, since all_of holds for no items: it is the shape of a single value, and
  // the callers decide whether they take it.
  if (shape->kind != PyValue::Kind::kTuple ||
      !std::all_of(shape->items.begin(), shape->items.end(),
                   [](const PyValue& v) { return v.kind == PyValue::Kind::kInteger; })) {
    Fail("the .npy header's 'shape' is not a tuple of sizes");
  }
  result.shape = *shape;
  result.fortran = fortranOrder->flag;
  // Counted from the magic string: with a version 1 header of 118 bytes, 8 + 2 + 118 = 128. It is
  // an offset in the file only if the reader stood at the file's start.
  result.dataStart = 8 + lengthBytes + headerBytes;
  return result;
}

}  // namespace

// 1 for an empty shape, 0 where a size is 0. The product is not checked here; ReadNpyArrayHeader
// has already refused shapes whose product would overflow.
std::uint64_t NpyArrayLayout::Count() const {
  std::uint64_t count = 1;
  for (const std::uint64_t size : shape) count *= size;
  return count;
}

// Leaves the number of dimensions to the caller, an empty shape included, and checks only that the
// array's bytes can be counted.
NpyArrayLayout ReadNpyArrayHeader(ChunkReader& bytes, std::size_t maxHeaderBytes,
                                  const std::string& needs) {
  const Header header = ReadHeader(bytes, maxHeaderBytes, needs);
  const std::vector<PyValue>& sizes = header.shape.items;
  // Sizes whose bytes cannot be counted in 63 bits describe no file that can exist.
  bool huge = std::any_of(sizes.begin(), sizes.end(), [](const PyValue& v) { return v.huge; });
  const bool empty =
      std::any_of(sizes.begin(), sizes.end(), [](const PyValue& v) { return v.integer == 0; });
  // Despite its name this counts values: how many the sizes still to come may multiply to. With
  // 8-byte items it starts at 2^60 - 1; a shape of (2^40, 2^20) leaves 2^20 - 1 after its first
  // size, so the second is refused. Dividing the limit avoids a product that could overflow.
  std::uint64_t bytesLeft = (UINT64_MAX >> 1) / header.itemBytes;
  for (const PyValue& size : sizes) {
    // An empty array needs no count, and stopping here keeps a size of 0 from becoming the divisor
    // below. A huge size is still refused in an empty array.
    if (huge || empty) break;
    huge = size.integer > bytesLeft;
    bytesLeft /= size.integer;
  }
  if (huge) {
    Fail("the .npy array has shape " + ShapeText(header.shape) +
         ": more values than any file holds");
  }
  NpyArrayLayout layout;
  for (const PyValue& size : sizes) layout.shape.push_back(size.integer);
  layout.fortran = header.fortran;
  layout.itemBytes = header.itemBytes;
  layout.dataStart = header.dataStart;
  layout.decode = header.decode;
  return layout;
}

// Where whole is true the values are to be held in memory at once and MaxGridValues sets the
// limit; otherwise limits.maxValues does.
NpyLayout ReadNpyHeader(ChunkReader& bytes, const GridLimits& limits, bool whole) {
  const Header header = ReadHeader(bytes, limits.maxNpyHeaderBytes, "a grid needs");
  const PyValue* shape = &header.shape;
  NpyLayout layout;
  layout.decode = header.decode;
  layout.itemBytes = header.itemBytes;
  // Must come before the two sizes are taken, which would otherwise reach past the end of a
  // shorter shape.
  if (shape->items.size() != 2) {
    Fail("the .npy array has " + Counted(shape->items.size(), "dimension", "dimensions") +
         ", shape " + ShapeText(*shape) + "; a grid needs 2: rows and columns");
  }
  const PyValue& rowsValue = shape->items[0];
  const PyValue& columnsValue = shape->items[1];
  const std::size_t maxValues = whole ? MaxGridValues(limits) : limits.maxValues;
  // Sides are handed on as int, hence INT_MAX. It also keeps the product tested below under 2^62,
  // so that it cannot wrap; the sides must therefore be compared before they are multiplied.
  const std::size_t maxSide = std::min<std::size_t>(maxValues, INT_MAX);
  // A huge size has wrapped and may look like 0 or 1, so it is left for the next check, which
  // reports too many numbers.
  if (!rowsValue.huge && !columnsValue.huge &&
      (rowsValue.integer < 2 || columnsValue.integer < 2)) {
    FailTooSmall(rowsValue.integer, columnsValue.integer);
  }
  if (rowsValue.huge || columnsValue.huge || rowsValue.integer > maxSide ||
      columnsValue.integer > maxSide || rowsValue.integer * columnsValue.integer > maxValues) {
    Fail("too many numbers: the .npy array has shape " + ShapeText(*shape) +
         ", a grid holds at most " + std::to_string(maxValues));
  }
  layout.rows = rowsValue.integer;
  layout.columns = columnsValue.integer;
  layout.fortran = header.fortran;
  layout.dataStart = header.dataStart;
  // Called once the shape has passed the checks and before a value is read. Columns go first here,
  // though the file's shape puts rows first.
  if (limits.onShape) {
    limits.onShape(static_cast<long long>(layout.columns), static_cast<long long>(layout.rows));
  }
  return layout;
}

namespace {

[[noreturn]] void FailTruncated(const NpyLayout& layout, std::uint64_t got) {
  Fail("the .npy data is truncated: " + std::to_string(got) + " of " +
       std::to_string(layout.DataBytes()) + " bytes");
}

}  // namespace

// Stops after the number of values the shape declares; bytes that follow them are not looked at.
Grid ReadNpy(ChunkReader& bytes, const GridLimits& limits) {
  const NpyLayout layout = ReadNpyHeader(bytes, limits, true);
  const std::size_t rows = layout.rows, columns = layout.columns, itemBytes = layout.itemBytes;
  const std::size_t count = rows * columns;
  Placer placer(columns, rows, layout.fortran);

  // Each value goes to its node as it comes, but for the first 32nd, which waits apart until
  // the grid is made: a header promising more than a cut file holds so costs memory in
  // proportion to what the file holds, not to what it promises.
  Grid grid;
  double* nodes = nullptr;
  // For 1,000,000 values 31,250 may wait. Full batches fill early to 30,720, and the 31st would
  // reach 31,744, so the grid is made then and early never outgrows its reserve. Below 32 values
  // none wait. As count is at least 4, the grid has been made by the time the loop ends.
  const std::size_t waiting = count / 32;
  std::vector<double> early;
  early.reserve(waiting);
  constexpr std::size_t kBatch = 1024;
  double batch[kBatch];
  for (std::size_t done = 0; done < count;) {
    bytes.Want(itemBytes);
    // Still short of one value after Want means the input has ended. Loose bytes are counted too:
    // 10 values of 8 bytes and 3 bytes more are reported as 83.
    if (bytes.Size() < itemBytes) FailTruncated(layout, done * itemBytes + bytes.Size());
    // Whole values only: a value cut by the end of the chunk stays in the reader until the next
    // Want completes it.
    const std::size_t n = std::min({bytes.Size() / itemBytes, count - done, kBatch});
    layout.decode(bytes.Data(), n, batch);
    bytes.Consume(n * itemBytes);
    if (!nodes && done + n > waiting) {
      grid = Grid(static_cast<int>(columns), static_cast<int>(rows));
      nodes = grid.Row(0);
      // The waiting values come first in the file, so they must be placed before this batch: the
      // placer goes by order of arrival alone.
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
  return grid;
}

std::unique_ptr<NodeSource> ReadNpyStream(ChunkReader& bytes, const GridLimits& limits,
                                          std::size_t memoryBytes) {
  const NpyLayout layout = ReadNpyHeader(bytes, limits, false);
  const std::size_t itemBytes = layout.itemBytes;
  const std::uint64_t count = std::uint64_t(layout.rows) * layout.columns;
  // Fortran order is kept as it comes: its columns as the store's rows. The values are kept
  // as stored, made doubles only as they are read back: an int8 grid costs a byte a node.
  NodeStore store(static_cast<int>(layout.fortran ? layout.rows : layout.columns), itemBytes,
                  layout.decode, memoryBytes);
  // Said before the first append, so that a temporary folder without room for all the values is
  // refused when the store first needs it, not after filling up.
  store.Expect(count);
  for (std::uint64_t done = 0; done < count;) {
    bytes.Want(itemBytes);
    if (bytes.Size() < itemBytes) FailTruncated(layout, done * itemBytes + bytes.Size());
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.Size() / itemBytes, count - done));
    // Pieces need not end with a row, as the store continues rows across calls. The bytes are
    // copied before Consume gives them up.
    store.AppendStored(bytes.Data(), n);
    bytes.Consume(n * itemBytes);
    done += n;
  }
  std::unique_ptr<NodeSource> source = store.Finish();
  // A Fortran grid of 2 rows and 3 columns was stored as 3 rows of 2 values; read across, it has
  // its 2 rows and 3 columns again.
  if (layout.fortran) return std::make_unique<TransposedSource>(std::move(source));
  return source;
}
