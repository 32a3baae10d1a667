#pragma once
// Node values kept as they are read, for grids whose bytes cannot be read again where they
// lie (text, CSV, standard input, a compressed archive member): in memory while they are
// few, then in an unnamed temporary file, so that a grid of any size costs a bounded amount
// of memory. Rows are appended top to bottom; the finished store is a NodeSource.
#include <cstddef>
#include <memory>

#include "io/node_source.h"

// Values held in memory before the store moves to a temporary file.
inline constexpr std::size_t kStoreMemoryBytes = std::size_t{16} << 20;

class NodeStore {
 public:
  // columns from 1. memoryBytes: what it holds in memory at most.
  explicit NodeStore(int columns, std::size_t memoryBytes = kStoreMemoryBytes);
  ~NodeStore();
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;

  // Appends the next row, columns values. Throws Exception where the temporary file cannot
  // be made or written ("Cannot keep the grid in a temporary file: REASON").
  void AppendRow(const double* values);
  // Appends n values in the same order, rows continued across calls (a row may be given in
  // pieces); throws as AppendRow does.
  void AppendValues(const double* values, std::size_t n);
  int Rows() const;

  // The rows appended so far as a source (values of a last, unfinished row are dropped); the
  // store is spent.
  std::unique_ptr<NodeSource> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
