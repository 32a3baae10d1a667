// Reads every node of a .npy file once, where it lies, in bands of whole rows on a few
// threads, as a render reads its strips; prints the nodes' count and sum, so that the test
// around it (npy_memory_test.py) knows every node was read, and measures the peak memory.
//   npy_memory FILE.npy THREADS
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "io/npy_source.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: npy_memory FILE.npy THREADS\n");
    return 2;
  }
  try {
    GridLimits limits;
    limits.maxValues = std::size_t{1} << 34;
    const auto source = OpenNpyFile(argv[1], limits);
    const int columns = source->Columns(), rows = source->Rows();
    // Bands of about 1 MiB of doubles each.
    const int band = std::max(1, (1 << 17) / columns);
    std::atomic<int> next{0};
    std::mutex lock;
    long double sum = 0;
    long long count = 0;
    std::exception_ptr failure;
    const auto work = [&] {
      std::vector<double> values(std::size_t(band) * std::size_t(columns));
      long double mine = 0;
      long long seen = 0;
      try {
        for (int row; (row = next.fetch_add(band)) < rows;) {
          const int n = std::min(band, rows - row);
          source->Read(row, n, 0, columns, values.data());
          for (std::size_t k = 0; k < std::size_t(n) * std::size_t(columns); ++k) {
            mine += values[k];
            ++seen;
          }
        }
      } catch (...) {
        const std::lock_guard<std::mutex> guard(lock);
        failure = std::current_exception();
      }
      const std::lock_guard<std::mutex> guard(lock);
      sum += mine;
      count += seen;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < std::atoi(argv[2]); ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
    std::printf("%lld %.0Lf %zu\n", count, sum, source->HeldBytes());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "npy_memory: %s\n", e.what());
    return 1;
  }
}
