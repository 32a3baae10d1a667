/*
 * Keeps the unread bytes between position_ and end_ of one fixed buffer, and calls read_ only when
 * more are wanted and there is room.
 */
#include "io/chunk_reader.h"

#include <algorithm>

ChunkReader::ChunkReader(const ReadChunk& read) : read_(read), buffer_(new char[kChunkBytes]) {}

bool ChunkReader::More() {
  if (ended_) return false;
  // Held bytes move to the front, so a pointer taken from Data() earlier no longer fits.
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

void ChunkReader::Want(std::size_t n) {
  while (Size() < n && More()) {
  }
}

std::size_t ChunkReader::Take(char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n && (Size() > 0 || More())) {
    const std::size_t k = std::min(n - done, Size());
    std::memcpy(out + done, Data(), k);
    Consume(k);
    done += k;
  }
  return done;
}
