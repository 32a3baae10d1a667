#pragma once
// A fuzzer's bytes as an input read a chunk at a time: the first byte chooses how many bytes
// each read gives at most (1 to 8, or all), the rest are the input. Aborts where the input
// is read again after its end.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "io/chunk_reader.h"

// The bytes, and the most each read gives (SIZE_MAX: all there are).
struct ChunkedBytes {
  std::string_view bytes;
  std::size_t chunk = SIZE_MAX;
};

inline ChunkedBytes SplitChunking(const unsigned char* data, std::size_t size) {
  if (size == 0) return {};
  const std::size_t choice = data[0] % 9;
  return {std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
          choice == 0 ? SIZE_MAX : choice};
}

// Reads bytes in pieces of at most chunk bytes.
class ChunkedInput {
 public:
  ChunkedInput(std::string_view bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  ReadChunk Read() {
    return [this](char* buffer, std::size_t size) -> std::size_t {
      if (ended_ || size == 0) std::abort();
      const std::size_t n = std::min({size, chunk_, bytes_.size() - position_});
      if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
      position_ += n;
      ended_ = n == 0;
      return n;
    };
  }

 private:
  std::string_view bytes_;
  std::size_t chunk_;
  std::size_t position_ = 0;
  bool ended_ = false;
};
