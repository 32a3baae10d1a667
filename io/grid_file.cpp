#include "io/grid_file.h"

#include <algorithm>
#include <string_view>

#include "io/npy_reader.h"
#include "io/text_grid.h"

namespace {

constexpr std::string_view kNpyMagic("\x93NUMPY", 6);
constexpr std::string_view kByteOrderMark("\xEF\xBB\xBF", 3);

}  // namespace

Grid ReadGridFile(const ReadChunk& read) { return ReadGridFile(read, GridLimits()); }

Grid ReadGridFile(const ReadChunk& read, const GridLimits& limits) {
  ChunkReader bytes(read);
  bytes.Want(kNpyMagic.size());
  const std::string_view head(bytes.Data(), std::min(bytes.Size(), kNpyMagic.size()));
  // Text never starts with 0x93 (no UTF-8 character does): a shorter start is a cut .npy.
  if (!head.empty() && kNpyMagic.starts_with(head)) return ReadNpy(bytes, limits);
  if (head.starts_with(kByteOrderMark)) bytes.Consume(kByteOrderMark.size());
  return ReadTextGrid(bytes, limits);
}
