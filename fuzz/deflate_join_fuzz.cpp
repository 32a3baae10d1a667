// The join of deflate pieces: any bytes, compressed by libdeflate at the level the first byte
// chooses, made joinable, followed by a second piece, inflate to the two inputs in order; and
// the same bytes taken as a stream themselves are walked or refused, never read past.
#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "io/deflate_join.h"
#include "runtime/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  const int level = data[0] % 13;
  const unsigned char* input = data + 1;
  const std::size_t length = size - 1;
  static DeflateJoiner joiner;

  // Untrusted bytes as a stream: walked or refused. Copied to a buffer of their own size so
  // that a read past it is caught.
  {
    const std::unique_ptr<unsigned char[]> copy(new unsigned char[length + kJoinBytes]);
    if (length > 0) std::memcpy(copy.get(), input, length);
    try {
      const std::size_t joined = joiner.JoinableEnd(copy.get(), length, length + kJoinBytes);
      if (joined > length + kJoinBytes) std::abort();
    } catch (const Exception&) {
    }
  }

  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (!compressor) std::abort();
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor, length) + kJoinBytes;
  // Room for both pieces, each within its bound.
  std::vector<unsigned char> stream(bound +
                                    libdeflate_deflate_compress_bound(compressor, length / 2));
  std::size_t first = libdeflate_deflate_compress(compressor, input, length, stream.data(), bound);
  if (first == 0) std::abort();
  first = joiner.JoinableEnd(stream.data(), first, bound);
  // The second piece: the first half of the input again, final.
  const std::size_t second = libdeflate_deflate_compress(
      compressor, input, length / 2, stream.data() + first, stream.size() - first);
  libdeflate_free_compressor(compressor);
  if (second == 0) std::abort();

  std::vector<unsigned char> out(length + length / 2 + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(first + second);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const std::size_t made = z.total_out;
  const uInt left = z.avail_in;
  inflateEnd(&z);
  if (status != Z_STREAM_END || left != 0 || made != length + length / 2) std::abort();
  if (length > 0 && (std::memcmp(out.data(), input, length) != 0 ||
                     std::memcmp(out.data() + length, input, length / 2) != 0))
    std::abort();
  return 0;
}
