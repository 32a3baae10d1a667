#pragma once
// Node values kept as they are read, for grids whose bytes cannot be read again where they
// lie (text, CSV, standard input, a compressed archive member): in memory while they are
// few, then in an unnamed temporary file, so that a grid of any size costs a bounded amount
// of memory. Values are kept in their own type (an int8 .npy at a byte a node, text's as
// doubles) and made doubles as they are read back. Rows are appended top to bottom; the
// finished store is a NodeSource.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/node_source.h"
#include "io/numbers.h"

// Bytes held in memory before the store moves to a temporary file.
inline constexpr std::size_t kStoreMemoryBytes = std::size_t{16} << 20;

class NodeStore {
 public:
  // columns from 1. memoryBytes: what it holds in memory at most. Values are doubles as the
  // machine holds them.
  explicit NodeStore(int columns, std::size_t memoryBytes = kStoreMemoryBytes);
  // Values of itemBytes each, made doubles by decode as they are read back.
  NodeStore(int columns, std::size_t itemBytes, NumberDecoder decode,
            std::size_t memoryBytes = kStoreMemoryBytes);
  ~NodeStore();
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;

  // How many values the input says will come: the temporary file, once it is needed, is
  // refused before anything is written to it where its folder has less room than they take
  // ("Cannot keep the grid in a temporary file: it needs 64 MiB in /tmp, which has 4 MiB
  // free"). Unsaid (text), the file is written until the folder is full.
  void Expect(std::uint64_t values);

  // Appends the next row, columns values (doubles). Throws Exception where the temporary
  // file cannot be made or written ("Cannot keep the grid in a temporary file: REASON").
  void AppendRow(const double* values);
  // Appends n values (doubles) in the same order, rows continued across calls (a row may be
  // given in pieces); throws as AppendRow does.
  void AppendValues(const double* values, std::size_t n);
  // Appends n values as stored, of the store's own type, as AppendValues does.
  void AppendStored(const char* bytes, std::size_t n);
  int Rows() const;

  // The rows appended so far as a source (values of a last, unfinished row are dropped); the
  // store is spent.
  std::unique_ptr<NodeSource> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
