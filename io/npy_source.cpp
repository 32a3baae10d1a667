#include "io/npy_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "io/chunk_reader.h"
#include "io/input.h"
#include "io/npy_reader.h"
#include "runtime/errors.h"
#include "runtime/messages.h"

namespace {

[[noreturn]] void CannotRead(const std::string& name, const std::string& why) {
  const std::string shown = BytesText(name);
  throw GridError(GridError::Worded{}, shown, "Cannot read " + shown + ": " + why);
}

// Reads n bytes at offset into p, or throws: a file that got shorter since it was opened is
// named as such.
void ReadAt(int fd, const std::string& name, char* p, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t done = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) CannotRead(name, std::strerror(errno));
    if (done == 0) CannotRead(name, "the file was cut short since it was opened");
    p += done;
    n -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
}

class NpyFileSource : public NodeSource {
 public:
  NpyFileSource(int fd, std::string name, const NpyLayout& layout, std::uint64_t dataOffset,
                const FileState& state)
      : fd_(fd),
        name_(std::move(name)),
        state_(state),
        layout_(layout),
        data_(dataOffset),
        bandRows_(layout.fortran ? kBandBytes / (layout.columns * layout.itemBytes) : 0) {}
  ~NpyFileSource() override { ::close(fd_); }
  NpyFileSource(const NpyFileSource&) = delete;
  NpyFileSource& operator=(const NpyFileSource&) = delete;

  int Columns() const override { return static_cast<int>(layout_.columns); }
  int Rows() const override { return static_cast<int>(layout_.rows); }

  // Nodes of one version of the file: a file rewritten in place since it was opened (as
  // through a memory map) would give a block, or a picture, of two. An fstat after each read
  // costs little beside it.
  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const override {
    ReadBlock(firstRow, rows, firstColumn, columns, out);
    CheckUnchanged(fd_, state_, BytesText(name_));
  }

  std::size_t HeldBytes() const override {
    const std::uint64_t band = bandRows_ > 1 ? std::min<std::uint64_t>(bandRows_, layout_.rows) *
                                                   layout_.columns * layout_.itemBytes
                                             : 0;
    // A band being read while another takes its place: one more than are kept.
    return kPiece * (layout_.itemBytes + 2 * sizeof(double)) +
           static_cast<std::size_t>((kBands + 1) * band);
  }

 private:
  // C order: a run of values per row of the block (one run for a band of whole rows);
  // Fortran order: a run per column (one for a band of whole columns), each value put at its
  // place across the block.
  void ReadBlock(int firstRow, int rows, int firstColumn, int columns, double* out) const {
    if (rows <= 0 || columns <= 0) return;
    Buffers buffers;
    const std::uint64_t width = layout_.columns, height = layout_.rows;
    const std::size_t outWidth = std::size_t(columns);
    if (!layout_.fortran) {
      if (std::uint64_t(columns) == width) {
        Run(buffers, std::uint64_t(firstRow) * width, std::uint64_t(rows) * width, out, 1, 0);
        return;
      }
      for (int r = 0; r < rows; ++r) {
        Run(buffers, std::uint64_t(firstRow + r) * width + std::uint64_t(firstColumn),
            std::uint64_t(columns), out + std::size_t(r) * outWidth, 1, 0);
      }
      return;
    }
    if (std::uint64_t(rows) == height) {
      // Whole columns lie one after another: node k of the run is (k / rows, k % rows).
      Run(buffers, std::uint64_t(firstColumn) * height, std::uint64_t(columns) * height, out,
          outWidth, std::size_t(rows));
      return;
    }
    // Bands for strips across most columns, as pictures are made; a read per column for the
    // rest.
    if (bandRows_ > 1 && std::uint64_t(columns) * 2 > width) {
      FromBands(firstRow, rows, firstColumn, columns, out);
      return;
    }
    for (int c = 0; c < columns; ++c) {
      Run(buffers, std::uint64_t(firstColumn + c) * height + std::uint64_t(firstRow),
          std::uint64_t(rows), out + c, outWidth, SIZE_MAX);
    }
  }

  static constexpr std::size_t kPiece = std::size_t{1} << 15;  // values per read
  // Fortran order read a few rows at a time would cost a read per column per strip: the
  // values of bands of rows across every column are kept instead, read once a column each.
  static constexpr std::size_t kBandBytes = std::size_t{4} << 20;
  static constexpr std::size_t kBands = 2;  // for two strips read at once

  struct Band {
    std::uint64_t index = UINT64_MAX;
    std::vector<char> bytes;  // column by column, bandRows_ values each (fewer in the last)
    std::uint64_t used = 0;   // when last asked for
  };

  // Rows of bands across every column, from the kept bands, each read where it is missing.
  void FromBands(int firstRow, int rows, int firstColumn, int columns, double* out) const {
    const std::size_t item = layout_.itemBytes;
    std::vector<double> values(kPiece);
    for (int row = firstRow; row < firstRow + rows;) {
      const std::uint64_t index = std::uint64_t(row) / bandRows_;
      const std::uint64_t bandStart = index * bandRows_;
      const std::size_t height =
          static_cast<std::size_t>(std::min<std::uint64_t>(bandRows_, layout_.rows - bandStart));
      const int n = static_cast<int>(
          std::min<std::uint64_t>(bandStart + height, std::uint64_t(firstRow + rows)) -
          std::uint64_t(row));
      const std::size_t skip = std::size_t(row) - std::size_t(bandStart);
      std::shared_ptr<const Band> band = BandAt(index, height);
      for (int c = 0; c < columns; ++c) {
        const char* p = band->bytes.data() + (std::size_t(firstColumn + c) * height + skip) * item;
        for (int done = 0; done < n;) {
          const int m = std::min(n - done, static_cast<int>(kPiece));
          layout_.decode(p + std::size_t(done) * item, std::size_t(m), values.data());
          for (int k = 0; k < m; ++k) {
            out[std::size_t(row - firstRow + done + k) * std::size_t(columns) + std::size_t(c)] =
                values[std::size_t(k)];
          }
          done += m;
        }
      }
      row += n;
    }
  }

  std::shared_ptr<const Band> BandAt(std::uint64_t index, std::size_t height) const {
    const std::lock_guard<std::mutex> guard(bandsLock_);
    ++clock_;
    for (auto& band : bands_) {
      if (band && band->index == index) {
        band->used = clock_;
        return band;
      }
    }
    // The least recently asked for makes way; a reader still using it keeps it alive.
    auto oldest = std::min_element(bands_.begin(), bands_.end(), [](const auto& a, const auto& b) {
      return (a ? a->used : 0) < (b ? b->used : 0);
    });
    oldest->reset();
    auto band = std::make_shared<Band>();
    const std::size_t item = layout_.itemBytes;
    band->bytes.resize(layout_.columns * height * item);
    for (std::size_t c = 0; c < layout_.columns; ++c) {
      ReadAt(fd_, name_, band->bytes.data() + c * height * item, height * item,
             data_ + (std::uint64_t(c) * layout_.rows + index * bandRows_) * item);
    }
    band->index = index;
    band->used = clock_;
    *oldest = band;
    return band;
  }

  struct Buffers {
    std::vector<char> bytes;
    std::vector<double> values;
  };

  // Values first to first + n - 1 of the data. Value k goes to out[k] where stride is 1;
  // else, for a run down one column (period SIZE_MAX), to out[k * stride]; for a run of whole
  // columns of period values each, to out[(k % period) * stride + k / period].
  void Run(Buffers& buffers, std::uint64_t first, std::uint64_t n, double* out, std::size_t stride,
           std::size_t period) const {
    const std::size_t item = layout_.itemBytes;
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, kPiece));
    if (buffers.bytes.size() < piece * item) buffers.bytes.resize(piece * item);
    if (stride != 1 && buffers.values.size() < piece) buffers.values.resize(piece);
    for (std::uint64_t done = 0; done < n;) {
      const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, kPiece));
      ReadAt(fd_, name_, buffers.bytes.data(), m * item, data_ + (first + done) * item);
      if (stride == 1) {
        layout_.decode(buffers.bytes.data(), m, out + done);
      } else {
        layout_.decode(buffers.bytes.data(), m, buffers.values.data());
        for (std::size_t k = 0; k < m; ++k) {
          const std::uint64_t i = done + k;
          const std::uint64_t at =
              period == SIZE_MAX ? i * stride : (i % period) * stride + i / period;
          out[at] = buffers.values[k];
        }
      }
      done += m;
    }
  }

  int fd_;
  std::string name_;
  FileState state_;  // the file as it was opened
  NpyLayout layout_;
  std::uint64_t data_;      // where the first value lies in the file
  std::uint64_t bandRows_;  // rows in a kept band (Fortran order; 0 or 1: none kept)
  mutable std::mutex bandsLock_;
  mutable std::array<std::shared_ptr<Band>, kBands> bands_;
  mutable std::uint64_t clock_ = 0;
};

}  // namespace

std::unique_ptr<NodeSource> OpenNpyFile(int fd, const std::string& name, std::uint64_t offset,
                                        const GridLimits& limits, std::uint64_t length) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) CannotRead(name, std::strerror(errno));
  try {
    struct stat status;
    if (::fstat(own, &status) != 0) CannotRead(name, std::strerror(errno));
    const std::uint64_t size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
    const std::uint64_t available =
        offset >= size ? 0 : std::min<std::uint64_t>(size - offset, length);
    std::uint64_t position = 0;
    const ReadChunk read = [&](char* buffer, std::size_t n) -> std::size_t {
      const std::size_t k =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, available - position));
      if (k > 0) ReadAt(own, name, buffer, k, offset + position);
      position += k;
      return k;
    };
    ChunkReader bytes(read);
    const NpyLayout layout = ReadNpyHeader(bytes, limits, false);
    const std::uint64_t held = available - layout.dataStart;  // the header was read whole
    if (held < layout.DataBytes()) {
      throw Exception("the .npy data is truncated: " + std::to_string(held) + " of " +
                      std::to_string(layout.DataBytes()) + " bytes");
    }
    return std::make_unique<NpyFileSource>(own, name, layout, offset + layout.dataStart,
                                           FileState::Of(status));
  } catch (...) {
    ::close(own);
    throw;
  }
}

std::unique_ptr<NodeSource> OpenNpyFile(const std::string& path, const GridLimits& limits) {
  const Input input(path, false);  // a file only: opening never waits
  return OpenNpyFile(input.Descriptor(), path, 0, limits);
}
