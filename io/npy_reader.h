#pragma once
// A NumPy .npy file as a grid: a 2-D array of any real numeric type numpy writes (int8 to
// int64, uint8 to uint64, float16, float32, float64), either byte order, C or Fortran order,
// format versions 1.0, 2.0 and 3.0, read from its magic string on. The header is checked (and
// limits.onShape told the shape) before any value is read. Each value becomes the double
// numpy's astype(float64) makes of it: exact, but for 64-bit integers beyond 2^53, rounded to
// nearest (ties to even). NaN stays NaN (no-data); infinities are passed on as read.
// Throws Exception naming what is wrong: "the .npy file holds complex128 values ('<c16'); a
// grid needs real numbers", "the .npy data is truncated: 93 of 96 bytes".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "colour/field.h"
#include "io/chunk_reader.h"
#include "io/grid_file.h"
#include "io/node_source.h"
#include "io/node_store.h"

// What a .npy header says of the data behind it.
struct NpyLayout {
  std::size_t columns = 0, rows = 0;
  bool fortran = false;         // column by column
  std::size_t itemBytes = 0;    // of one stored value
  std::uint64_t dataStart = 0;  // bytes from the magic string to the first value
  // n stored values at bytes as doubles into out.
  void (*decode)(const char* bytes, std::size_t n, double* out) = nullptr;
  std::uint64_t DataBytes() const { return std::uint64_t(columns) * rows * itemBytes; }
};

// What a .npy header says of an array of any shape.
struct NpyArrayLayout {
  std::vector<std::uint64_t> shape;  // the sizes, first axis first; none for a 0-d array
  bool fortran = false;              // stored with the first index running fastest
  std::size_t itemBytes = 0;
  std::uint64_t dataStart = 0;
  void (*decode)(const char* bytes, std::size_t n, double* out) = nullptr;
  std::uint64_t Count() const;  // values: the sizes' product (1 for a 0-d array)
};

// Reads the header of an array of any shape (magic string included), types and orders as for
// a grid, and checks that its data can be counted in bytes. needs: what the values are for, as
// messages say it ("colours need": "...; colours need real numbers"). Throws as ReadNpy does,
// and "the .npy array has shape (huge, 3): more values than any file holds".
NpyArrayLayout ReadNpyArrayHeader(ChunkReader& bytes, std::size_t maxHeaderBytes,
                                  const std::string& needs);

// Reads the header (magic string included) and tells limits.onShape the shape. whole: the
// grid is to be held in memory, so that its nodes are counted against MaxGridValues; else
// against limits.maxValues, each side within an int. Throws as ReadNpy does.
NpyLayout ReadNpyHeader(ChunkReader& bytes, const GridLimits& limits, bool whole);

// The grid held in memory.
Grid ReadNpy(ChunkReader& bytes, const GridLimits& limits);

// The grid as it is read from a stream that cannot be read again (standard input, a
// compressed archive member): kept in a NodeStore (memory, then a temporary file), in the
// array's own type. Fortran order is kept column by column and read across. memoryBytes: the
// store's memory. Throws as ReadNpy does, and what the store throws (a temporary file its
// folder has no room for).
std::unique_ptr<NodeSource> ReadNpyStream(ChunkReader& bytes, const GridLimits& limits,
                                          std::size_t memoryBytes = kStoreMemoryBytes);
