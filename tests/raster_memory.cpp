// Reads a whole raster through its node source, strip by strip on THREADS threads, and prints
// what it read: "columns rows nodata-count sum min max" (sum exact for integer values up to
// 2^64). For the peak-memory test run from outside (raster_memory_test.py).
// Usage: raster_memory FILE THREADS ROWS-PER-READ
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/raster.h"
#include "runtime/errors.h"

// Worker threads claim strips from a shared counter, read each into a buffer of their own and keep
// their own tallies, merging them under the mutex when they finish. The main thread joins them all
// before it prints. The exit status is 0 on success, 1 for a file that is no raster or a failed
// read, and 2 for a wrong argument count.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: raster_memory FILE THREADS ROWS-PER-READ\n");
    return 2;
  }
  try {
    const auto source = OpenRaster(argv[1], {});
    if (!source) {
      std::fprintf(stderr, "not a raster\n");
      return 1;
    }
    const int threads = std::atoi(argv[2]);
    const int step = std::atoi(argv[3]);
    std::atomic<int> next{0};
    std::mutex mutex;
    long long nodata = 0;
    long double sum = 0;
    double low = INFINITY, high = -INFINITY;
    std::string failure;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        std::vector<double> rows(static_cast<std::size_t>(step) * source->Columns());
        long long ownNoData = 0;
        long double ownSum = 0;
        double ownLow = INFINITY, ownHigh = -INFINITY;
        try {
          // fetch_add returns the old value, so no two threads get the same strip. With 250 rows
          // and a step of 100 the claims are 0, 100 and 200, the last for 50 rows, and 300 ends
          // the loop.
          for (int first; (first = next.fetch_add(step)) < source->Rows();) {
            const int count = std::min(step, source->Rows() - first);
            source->Read(first, count, 0, source->Columns(), rows.data());
            // Goes by count, not step: after a short last strip the rest of the buffer holds older
            // values.
            for (std::size_t i = 0; i < static_cast<std::size_t>(count) * source->Columns(); ++i) {
              if (std::isnan(rows[i])) {
                ++ownNoData;
              } else {
                ownSum += rows[i];
                ownLow = std::min(ownLow, rows[i]);
                ownHigh = std::max(ownHigh, rows[i]);
              }
            }
          }
        } catch (const Exception& error) {
          // An exception leaving a thread would end the program, so its message is kept and thrown
          // again after the joins.
          std::lock_guard lock(mutex);
          failure = error.Message();
        }
        std::lock_guard lock(mutex);
        nodata += ownNoData;
        sum += ownSum;
        low = std::min(low, ownLow);
        high = std::max(high, ownHigh);
      });
    }
    for (auto& worker : workers) worker.join();
    if (!failure.empty()) throw Exception(failure);
    std::printf("%d %d %lld %.0Lf %.17g %.17g\n", source->Columns(), source->Rows(), nodata, sum,
                low, high);
    return 0;
  } catch (const Exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
