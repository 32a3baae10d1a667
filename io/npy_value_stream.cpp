/*
 * Hands out the values of an .npy array as doubles in C order, whatever order they are stored in,
 * and separately builds the header bytes for an array to be written. Data already in C order is
 * decoded straight from the reader's buffer; other data is first taken in whole, as stored bytes,
 * and then walked by index. Either way successive calls continue where the last one stopped, 0
 * means the end, and missing data throws only once the values before it are delivered.
 */
#include "io/npy_value_stream.h"

#include <algorithm>
#include <cstring>

#include "runtime/errors.h"

namespace {

// Values decoded at a time from the held blocks.
constexpr std::size_t kGather = 4096;

}  // namespace

NpyValueStream::NpyValueStream(ChunkReader& bytes, const std::string& needs)
    : bytes_(bytes), layout_(ReadNpyArrayHeader(bytes, kMaxHeaderBytes, needs)) {
  count_ = layout_.Count();
  // With at most one axis longer than 1, as in shape (1, 5, 1), both orders lay the values out
  // alike, so Fortran data can skip being held.
  const auto longAxes = std::count_if(layout_.shape.begin(), layout_.shape.end(),
                                      [](std::uint64_t size) { return size > 1; });
  across_ = layout_.fortran && longAxes > 1;
}

void NpyValueStream::FailTruncated(std::uint64_t got) const {
  throw Exception("the .npy data is truncated: " + std::to_string(got) + " of " +
                  std::to_string(count_ * layout_.itemBytes) + " bytes");
}

std::size_t NpyValueStream::Next(double* out, std::size_t max) {
  if (across_) return NextAcross(out, max);
  const std::size_t itemBytes = layout_.itemBytes;
  if (done_ == count_ || max == 0) return 0;
  bytes_.Want(itemBytes);
  if (bytes_.Size() < itemBytes) FailTruncated(done_ * itemBytes + bytes_.Size());
  // Only whole values are taken; the bytes of a split one stay in the reader for the next call.
  const std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>({bytes_.Size() / itemBytes, count_ - done_, max}));
  layout_.decode(bytes_.Data(), n, out);
  bytes_.Consume(n * itemBytes);
  done_ += n;
  return n;
}

// The stored bytes as they come, block by block, up to the array's end or the input's.
void NpyValueStream::Hold() {
  held_ = true;
  const std::size_t itemBytes = layout_.itemBytes;
  const std::size_t blockValues = std::size_t{1} << kBlockShift;
  while (stored_ < count_) {
    bytes_.Want(itemBytes);
    if (bytes_.Size() < itemBytes) {
      // Includes the bytes of a partly read value, so that the error can give the exact length.
      heldBytes_ = stored_ * itemBytes + bytes_.Size();
      break;
    }
    const std::size_t inBlock = static_cast<std::size_t>(stored_ & (blockValues - 1));
    // Blocks are added as data arrives, so a short input never costs the memory its header's shape
    // would ask for.
    if (inBlock == 0) blocks_.push_back(std::make_unique<char[]>(blockValues * itemBytes));
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(
        {bytes_.Size() / itemBytes, count_ - stored_, blockValues - inBlock}));
    std::memcpy(blocks_.back().get() + inBlock * itemBytes, bytes_.Data(), n * itemBytes);
    bytes_.Consume(n * itemBytes);
    stored_ += n;
    heldBytes_ = stored_ * itemBytes;
  }
  // Stored with the first index fastest: axis k's stride is the product of the sizes before.
  const std::size_t axes = layout_.shape.size();
  index_.assign(axes, 0);
  strides_.resize(axes);
  std::uint64_t stride = 1;
  for (std::size_t k = 0; k < axes; ++k) {
    strides_[k] = stride;
    stride *= layout_.shape[k];
  }
  gathered_.resize(kGather * itemBytes);
}

std::size_t NpyValueStream::NextAcross(double* out, std::size_t max) {
  if (!held_) Hold();
  const std::size_t itemBytes = layout_.itemBytes;
  const std::uint64_t blockMask = (std::uint64_t{1} << kBlockShift) - 1;
  const std::size_t axes = layout_.shape.size();
  std::size_t n = 0;
  // gathered_ has room for kGather values, so a call may return fewer than asked before the end.
  max = std::min(max, kGather);
  while (n < max && done_ < count_) {
    if (offset_ >= stored_) {
      if (n > 0) break;  // the values before the gap first
      FailTruncated(heldBytes_);
    }
    std::memcpy(gathered_.data() + n * itemBytes,
                blocks_[offset_ >> kBlockShift].get() + (offset_ & blockMask) * itemBytes,
                itemBytes);
    ++n;
    ++done_;
    // The next index in C order: the last axis first, carrying into the ones before.
    for (std::size_t k = axes; k-- > 0;) {
      if (++index_[k] < layout_.shape[k]) {
        offset_ += strides_[k];
        break;
      }
      // Takes this axis back to 0 before the carry. Shape (2, 3) has strides 1 and 2, so the
      // offsets run 0, 2, 4, then 4 - 2 * 2 + 1 = 1, 3, 5.
      offset_ -= (layout_.shape[k] - 1) * strides_[k];
      index_[k] = 0;
    }
  }
  layout_.decode(gathered_.data(), n, out);
  return n;
}

// Peels off the last axis first, as C order counts: in shape (2, 3), k = 4 gives "(1, 1)". k must
// be below the array's count, as a size of 0 would be a divisor here.
std::string NpyValueStream::IndexOf(std::uint64_t k) const {
  const std::size_t axes = layout_.shape.size();
  if (axes == 1) return std::to_string(k);
  std::vector<std::uint64_t> index(axes);
  for (std::size_t a = axes; a-- > 0;) {
    index[a] = k % layout_.shape[a];
    k /= layout_.shape[a];
  }
  std::string text = "(";
  for (std::size_t a = 0; a < axes; ++a) {
    if (a > 0) text += ", ";
    text += std::to_string(index[a]);
  }
  text += ')';
  return text;
}

// The header promises C order, so the values written after it must have the last index fastest.
// descr goes in unescaped.
std::string NpyHeader(std::string_view descr, const std::vector<std::uint64_t>& shape) {
  std::string dict = "{'descr': '";
  dict += descr;
  dict += "', 'fortran_order': False, 'shape': (";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k > 0) dict += ", ";
    dict += std::to_string(shape[k]);
  }
  // Python reads (3) as a number; a tuple of one needs the comma.
  if (shape.size() == 1) dict += ',';
  dict += "), }";
  // Magic string, version and length before the dictionary; blanks and a line break after
  // it, to the next multiple of 64. Version 2.0 counts its length in 4 bytes, not 2.
  const auto padded = [&dict](std::size_t prefix) {
    // The dictionary's final length, line break included: 57 characters after a prefix of 10
    // become 118, for 128 bytes in all.
    return (prefix + dict.size() + 1 + 63) / 64 * 64 - prefix;
  };
  const bool wide = padded(10) > 65535;
  const std::size_t prefix = wide ? 12 : 10;
  dict.append(padded(prefix) - dict.size() - 1, ' ');
  dict += '\n';
  std::string bytes("\x93NUMPY", 6);
  bytes += static_cast<char>(wide ? 2 : 1);
  bytes += '\0';
  // The length goes out lowest byte first, in the 2 or 4 bytes that the prefix leaves after magic
  // and version.
  for (std::size_t i = 0; i < prefix - 8; ++i) bytes += static_cast<char>(dict.size() >> (8 * i));
  bytes += dict;
  return bytes;
}
