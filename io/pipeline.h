#pragma once
// An ordered pipeline within a byte budget: pieces 0 to count - 1 are made by workers (the
// calling thread and workers - 1 threads it starts), each into one of a few slots, and written
// on the calling thread in order. The first error
// in order wins: a piece that fails is reported when its turn to be written comes, after
// every piece before it was written, and no piece after it is written.
#include <cstddef>
#include <functional>

// How many workers and slots fit a budget.
struct PipelineShape {
  int workers = 1;   // 1: everything on the calling thread, one piece at a time
  int inFlight = 1;  // pieces made and not yet written, at most: the slots (>= workers)

  // The most workers, up to threads (and no more than the pieces), whose own memory
  // (workerBytes each) and slots (pieceBytes each, one more than the workers, more while
  // the budget allows, up to two a worker) fit budget. Threads beyond that wait: one worker
  // on the calling thread where not even two fit.
  static PipelineShape Within(std::size_t budget, int threads, long long pieces,
                              std::size_t pieceBytes, std::size_t workerBytes);
  // The memory it takes at most: its slots and its workers' own.
  std::size_t Bytes(std::size_t pieceBytes, std::size_t workerBytes) const {
    return std::size_t(inFlight) * pieceBytes + std::size_t(workers) * workerBytes;
  }
};

class OrderedPipeline {
 public:
  // make(index, worker, slot): makes piece index into slot, on the thread of worker (0 to
  // workers - 1: what a worker keeps from piece to piece; the last is the calling thread,
  // which makes pieces while the next to write is not ready). Each worker and each slot is
  // used by one piece at a time.
  using Make = std::function<void(long long index, int worker, int slot)>;
  // write(index, slot): writes piece index from slot, on the calling thread, in order.
  using Write = std::function<void(long long index, int slot)>;

  explicit OrderedPipeline(PipelineShape shape) : shape_(shape) {}

  // Makes and writes pieces 0 to count - 1. Throws the first piece's error in order (its
  // make's or a write's); the threads have ended by then.
  void Run(long long count, const Make& make, const Write& write) const;

 private:
  PipelineShape shape_;
};
