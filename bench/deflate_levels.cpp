// The PNG's compressor on real pieces: a PPM the command line wrote is cut as the encoder cuts
// it, each piece's rows Sub-filtered, and the pieces compressed with zlib as the encoder did
// (level 5, a sync flush a piece) and with libdeflate at each level asked, its output made
// joinable (io/deflate_join.h). Prints, a line each: the compressor, its CPU time (the best
// of ROUNDS), the bytes it gives, and for libdeflate the share of the time spent on the join.
// The memory each compressor allocates is told too, and the time of zlib's and libdeflate's
// checks. Every joined stream is inflated and checked
// against the filtered bytes. Usage: deflate_levels PICTURE.ppm ROUNDS LEVEL...
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/deflate_join.h"
#include "io/encoder.h"

namespace {

// What libdeflate allocates, counted.
std::size_t allocated = 0;
void* Counted(std::size_t size) {
  allocated += size;
  return std::malloc(size);
}

double Cpu() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::vector<std::vector<unsigned char>> FilteredPieces(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  long long width = 0, height = 0, most = 0;
  in >> magic >> width >> height >> most;
  in.get();
  std::vector<unsigned char> pixels((std::istreambuf_iterator<char>(in)), {});
  if (magic != "P6" || most != 255 || pixels.size() != std::size_t(3 * width * height)) {
    std::fprintf(stderr, "not a PPM picture\n");
    std::exit(2);
  }
  const PictureCut cut(width, height);
  std::vector<std::vector<unsigned char>> pieces;
  for (long long i = 0; i < cut.Count(); ++i) {
    const Piece p = cut.At(i);
    std::vector<unsigned char> out;
    for (int y = p.firstRow; y < p.firstRow + p.rows; ++y) {
      const unsigned char* row = pixels.data() + std::size_t(3 * width * y);
      for (int x = p.firstColumn; x < p.firstColumn + p.columns; ++x) {
        if (x == 0) out.push_back(1);
        for (int k = 0; k < 3; ++k)
          out.push_back(
              static_cast<unsigned char>(row[3 * x + k] - (x > 0 ? row[3 * x + k - 3] : 0)));
      }
    }
    pieces.push_back(std::move(out));
  }
  return pieces;
}

// The joined stream inflates to the pieces' bytes.
bool Inflates(const std::vector<unsigned char>& joined,
              const std::vector<std::vector<unsigned char>>& pieces) {
  std::vector<unsigned char> want;
  for (const auto& p : pieces) want.insert(want.end(), p.begin(), p.end());
  std::vector<unsigned char> got(want.size() + 1);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<unsigned char*>(joined.data());
  z.avail_in = uInt(joined.size());
  z.next_out = got.data();
  z.avail_out = uInt(got.size());
  const int status = inflate(&z, Z_FINISH);
  const bool same = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == want.size() &&
                    std::equal(want.begin(), want.end(), got.begin());
  inflateEnd(&z);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: deflate_levels PICTURE.ppm ROUNDS LEVEL...\n");
    return 2;
  }
  const auto pieces = FilteredPieces(argv[1]);
  const int rounds = std::atoi(argv[2]);
  // PART_BYTES=N: libdeflate takes each piece in parts of N filtered bytes.
  const char* partBytes = std::getenv("PART_BYTES");
  const std::size_t part = partBytes ? std::size_t(std::atoll(partBytes)) : 0;
  std::size_t raw = 0;
  for (const auto& p : pieces) raw += p.size();
  std::printf("%zu pieces, %zu filtered bytes\n", pieces.size(), raw);
  {
    // The checks over every filtered byte: zlib's and libdeflate's, the best of ROUNDS.
    double zlibAdler = 1e9, ownAdler = 1e9, zlibCrc = 1e9, ownCrc = 1e9;
    unsigned long sum = 0;
    for (int r = 0; r < rounds; ++r) {
      const auto timed = [&](double& best, auto check) {
        const double start = Cpu();
        for (const auto& p : pieces) sum += check(p);
        best = std::min(best, Cpu() - start);
      };
      timed(zlibAdler, [](const auto& p) { return adler32(1, p.data(), uInt(p.size())); });
      timed(ownAdler, [](const auto& p) { return libdeflate_adler32(1, p.data(), p.size()); });
      timed(zlibCrc, [](const auto& p) { return crc32(0, p.data(), uInt(p.size())); });
      timed(ownCrc, [](const auto& p) { return libdeflate_crc32(0, p.data(), p.size()); });
    }
    std::printf(
        "adler32: zlib %.4f s, libdeflate %.4f s; crc32: zlib %.4f s, libdeflate %.4f s (%lu)\n",
        zlibAdler, ownAdler, zlibCrc, ownCrc, sum & 1);
  }
  std::vector<unsigned char> out(2 * (1 << 20) + 4096), joined;
  DeflateJoiner joiner;
  {
    double best = 1e9;
    std::size_t bytes = 0;
    z_stream z{};
    deflateInit2(&z, 5, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    for (int r = 0; r < rounds; ++r) {
      if (r == 0) joined.clear();
      const double start = Cpu();
      bytes = 0;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        deflateReset(&z);
        z.next_in = const_cast<unsigned char*>(pieces[i].data());
        z.avail_in = uInt(pieces[i].size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, i + 1 == pieces.size() ? Z_FINISH : Z_SYNC_FLUSH);
        const std::size_t size = out.size() - z.avail_out;
        bytes += size;
        if (r == 0) joined.insert(joined.end(), out.begin(), out.begin() + std::ptrdiff_t(size));
      }
      best = std::min(best, Cpu() - start);
    }
    deflateEnd(&z);
    std::printf("zlib 5: %.3f s, %zu bytes, %s\n", best, bytes,
                Inflates(joined, pieces) ? "inflates" : "DOES NOT INFLATE");
  }
  for (int a = 3; a < argc; ++a) {
    const int level = std::atoi(argv[a]);
    allocated = 0;
    libdeflate_set_memory_allocator(Counted, std::free);
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::printf("libdeflate %d: compressor %zu bytes\n", level, allocated);
    double best = 1e9, bestJoin = 0;
    std::size_t bytes = 0;
    for (int r = 0; r < rounds; ++r) {
      if (r == 0) joined.clear();
      double join = 0;
      const double start = Cpu();
      bytes = 0;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        // In parts of at most part bytes (all of it when 0), each joinable but the file's last.
        std::size_t size = 0;
        const std::size_t whole = pieces[i].size();
        for (std::size_t from = 0; from < whole;) {
          const std::size_t length = part > 0 ? std::min(part, whole - from) : whole;
          std::size_t made = libdeflate_deflate_compress(c, pieces[i].data() + from, length,
                                                         out.data() + size, out.size() - size);
          from += length;
          if (i + 1 != pieces.size() || from < whole) {
            const double joinStart = Cpu();
            made = joiner.JoinableEnd(out.data() + size, made, out.size() - size);
            join += Cpu() - joinStart;
          }
          size += made;
        }
        bytes += size;
        if (r == 0) joined.insert(joined.end(), out.begin(), out.begin() + std::ptrdiff_t(size));
      }
      const double took = Cpu() - start;
      if (took < best) {
        best = took;
        bestJoin = join;
      }
    }
    libdeflate_free_compressor(c);
    std::printf("libdeflate %d: %.3f s, %zu bytes, join %.4f s (%.1f%%), %s\n", level, best, bytes,
                bestJoin, 100 * bestJoin / best,
                Inflates(joined, pieces) ? "inflates" : "DOES NOT INFLATE");
  }
}
