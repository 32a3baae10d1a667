#pragma once
// Deflate streams made apart and joined into one: a compressor that only ends its output with a
// final block (libdeflate) gives a piece of a longer stream once that block is made non-final
// and followed by an empty stored block, which brings the stream to a byte boundary (as a sync
// flush does). Finding the last block takes a walk over every block before it, decoding the
// Huffman codes without writing out what they stand for.
#include <cstddef>
#include <memory>

// The extra bytes JoinableEnd writes past a stream's end, at most.
inline constexpr std::size_t kJoinBytes = 5;

// The memory a DeflateJoiner holds: its code tables.
inline constexpr std::size_t kDeflateJoinerBytes = 132 << 10;

// Walks streams with its own tables (kDeflateJoinerBytes, made once); one a thread.
class DeflateJoiner {
 public:
  DeflateJoiner();
  ~DeflateJoiner();
  DeflateJoiner(const DeflateJoiner&) = delete;
  DeflateJoiner& operator=(const DeflateJoiner&) = delete;

  // data[0, size) holds one whole raw deflate stream, its last block final. Clears that
  // block's final bit and writes an empty stored block after it (into data[size, size +
  // kJoinBytes), so room must be at least size + kJoinBytes); returns the new size. Throws
  // Exception where the bytes are not such a stream (a code that is not one, a block that
  // runs past size, bytes after the last block's end); reads and writes nothing outside
  // data[0, room).
  std::size_t JoinableEnd(unsigned char* data, std::size_t size, std::size_t room);

  // The bit at which the stream in data[0, size) ends, past its final block, and through
  // finalBit where that block's final bit lies. Throws as JoinableEnd does.
  std::size_t EndBit(const unsigned char* data, std::size_t size, std::size_t& finalBit);

  struct Codes;

 private:
  std::unique_ptr<Codes> codes_;
};
