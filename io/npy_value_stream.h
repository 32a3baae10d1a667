#pragma once
// The values of a NumPy .npy array of any shape, from a stream, in C order (the last index
// running fastest, as numpy's ravel() gives them) whatever order the file keeps: for colouring
// values one by one. Types, byte orders and format versions as the grid reader's
// (io/npy_reader.h), each value the double numpy's astype(float64) makes of it (64-bit
// integers beyond 2^53 rounded to nearest, ties to even); NaN and infinities are passed on as
// read. An array in C order, or one whose order does not matter (at most one axis longer than
// 1), is given as it is read, in bounded memory; one in Fortran order cannot be given across
// before its last column is in, so its stored bytes are held until then, in memory that grows
// with what arrives, never with what the header promises.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/chunk_reader.h"
#include "io/npy_reader.h"

class NpyValueStream {
 public:
  // The longest header read; numpy writes a few hundred bytes at most.
  static constexpr std::size_t kMaxHeaderBytes = std::size_t{1} << 20;

  // Reads the header (magic string included) at once. needs: what the values are for, as
  // messages say it ("colours need"). Throws as ReadNpyArrayHeader does.
  NpyValueStream(ChunkReader& bytes, const std::string& needs);
  NpyValueStream(const NpyValueStream&) = delete;
  NpyValueStream& operator=(const NpyValueStream&) = delete;

  // The sizes of the array's axes, first axis first; none for a 0-d array.
  const std::vector<std::uint64_t>& Shape() const { return layout_.shape; }
  std::uint64_t Count() const { return count_; }

  // Up to max of the next values into out, in C order; 0 once all are given. Where the data
  // ends early, the values before the gap are given first, and then it throws Exception "the
  // .npy data is truncated: 93 of 96 bytes". Errors of the input are passed on as thrown.
  std::size_t Next(double* out, std::size_t max);

  // Where value k (counted from 0, in C order) stands, as numpy indexes it: "12" in an array
  // of one axis, "(3, 4)" in one of more, "()" in a 0-d array.
  std::string IndexOf(std::uint64_t k) const;

 private:
  [[noreturn]] void FailTruncated(std::uint64_t got) const;
  void Hold();
  std::size_t NextAcross(double* out, std::size_t max);

  ChunkReader& bytes_;
  NpyArrayLayout layout_;
  std::uint64_t count_ = 0;
  std::uint64_t done_ = 0;  // values given

  // Fortran order given across: the stored values held in blocks, and where C order stands.
  static constexpr int kBlockShift = 16;  // values a block: 2^16
  bool across_ = false;
  bool held_ = false;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::uint64_t stored_ = 0;                    // whole values held
  std::uint64_t heldBytes_ = 0;                 // bytes of data read, a cut last value's included
  std::vector<std::uint64_t> index_, strides_;  // C order's index; each axis's stored stride
  std::uint64_t offset_ = 0;                    // the stored position of index_
  std::vector<char> gathered_;
};

// The header of a .npy file holding an array of type descr ("|u1") and this shape in C order,
// as numpy writes one: version 1.0 (2.0 for a header beyond 65535 bytes), padded with blanks so
// that the data starts at a multiple of 64 bytes.
std::string NpyHeader(std::string_view descr, const std::vector<std::uint64_t>& shape);
