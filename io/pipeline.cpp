#include "io/pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Threads beyond this only wait on each other.
constexpr int kMaxThreads = 16;

}  // namespace

PipelineShape PipelineShape::Within(std::size_t budget, int threads, long long pieces,
                                    std::size_t pieceBytes, std::size_t workerBytes) {
  PipelineShape shape;
  const int most =
      static_cast<int>(std::clamp<long long>(std::min<long long>(threads, pieces), 1, kMaxThreads));
  for (int workers = most; workers >= 2; --workers) {
    PipelineShape tried{workers, workers + 1};
    if (tried.Bytes(pieceBytes, workerBytes) > budget) continue;
    while (tried.inFlight < 2 * workers &&
           PipelineShape{workers, tried.inFlight + 1}.Bytes(pieceBytes, workerBytes) <= budget)
      ++tried.inFlight;
    return tried;
  }
  return shape;
}

void OrderedPipeline::Run(long long count, const Make& make, const Write& write) const {
  if (shape_.workers == 1) {
    for (long long i = 0; i < count; ++i) {
      make(i, 0, 0);
      write(i, 0);
    }
    return;
  }
  // Piece i goes into slot i % slots: a worker takes the next piece once the piece that held
  // its slot is written. After a failure no piece past it is begun. The calling thread is the
  // last worker: it writes each piece as its turn comes and, while the next piece is not made
  // yet, makes one itself; the pieces it makes are written from its own cache, and no thread
  // of its own waits to do what a worker could.
  const int slots = shape_.inFlight;
  const int caller = shape_.workers - 1;
  std::vector<char> ready(static_cast<std::size_t>(slots), 0);
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(slots));
  std::mutex mutex;
  std::condition_variable changed;
  long long next = 0, written = 0, failed = count;
  bool stop = false;
  // Whether a piece may be begun now; with the lock held.
  const auto open = [&] {
    return !stop && next < count && next <= failed && next < written + slots;
  };
  // Makes piece index as worker and marks its slot ready; without the lock held.
  const auto makeOne = [&](long long index, int worker) {
    const int slot = static_cast<int>(index % slots);
    std::exception_ptr error;
    try {
      make(index, worker, slot);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex);
      errors[std::size_t(slot)] = error;
      ready[std::size_t(slot)] = 1;
      if (error) failed = std::min(failed, index);
    }
    changed.notify_all();
  };
  const auto work = [&](int worker) {
    for (;;) {
      long long index;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || next >= count || next < written + slots; });
        if (stop || next >= count || next > failed) return;
        index = next++;
      }
      makeOne(index, worker);
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(std::size_t(caller));
  const auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& t : pool) t.join();
  };
  try {
    // Where the system gives fewer threads than asked, the ones it gives (the calling thread
    // at least) do the work.
    try {
      for (int t = 0; t < caller; ++t) pool.emplace_back(work, t);
    } catch (const std::system_error&) {
    }
    while (written < count) {
      const int slot = static_cast<int>(written % slots);
      std::exception_ptr error;
      {
        std::unique_lock lock(mutex);
        while (!ready[std::size_t(slot)]) {
          if (open()) {
            const long long index = next++;
            lock.unlock();
            makeOne(index, caller);
            lock.lock();
          } else {
            changed.wait(lock);
          }
        }
        ready[std::size_t(slot)] = 0;
        error = std::move(errors[std::size_t(slot)]);
        errors[std::size_t(slot)] = nullptr;
      }
      if (error) std::rethrow_exception(error);
      write(written, slot);
      {
        std::lock_guard lock(mutex);
        ++written;
      }
      changed.notify_all();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}
