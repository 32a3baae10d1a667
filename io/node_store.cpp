#include "io/node_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/errors.h"

namespace {

[[noreturn]] void FailStore(int error) {
  throw Exception(std::string("Cannot keep the grid in a temporary file: ") + std::strerror(error));
}

// An unnamed file in $TMPDIR (or /tmp), gone with its last descriptor: O_TMPFILE where the
// file system has it, else a named one unlinked at once.
int OpenTemporaryFile() {
  const char* folder = std::getenv("TMPDIR");
  std::string dir = folder && *folder ? folder : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/colourfield-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) FailStore(errno);
  ::unlink(name.c_str());
  return fd;
}

void WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd, p, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      FailStore(errno);
    }
    p += done;
    n -= static_cast<std::size_t>(done);
  }
}

class MemorySource : public NodeSource {
 public:
  MemorySource(int columns, int rows, std::vector<double> values)
      : columns_(columns), rows_(rows), values_(std::move(values)) {}
  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }
  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const override {
    for (int r = 0; r < rows; ++r) {
      std::memcpy(out + std::size_t(r) * std::size_t(columns),
                  values_.data() + std::size_t(firstRow + r) * std::size_t(columns_) +
                      std::size_t(firstColumn),
                  std::size_t(columns) * sizeof(double));
    }
  }
  std::size_t HeldBytes() const override { return values_.capacity() * sizeof(double); }

 private:
  int columns_, rows_;
  std::vector<double> values_;
};

// The values in the temporary file, row by row, as the machine holds doubles: read straight
// into the caller's block, a whole band of rows at once where it spans every column.
class FileSource : public NodeSource {
 public:
  FileSource(int fd, int columns, int rows) : fd_(fd), columns_(columns), rows_(rows) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }
  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const override {
    if (rows <= 0 || columns <= 0) return;
    const std::uint64_t width = std::uint64_t(columns_);
    if (columns == columns_) {
      ReadAt(reinterpret_cast<char*>(out), std::uint64_t(rows) * width * sizeof(double),
             std::uint64_t(firstRow) * width * sizeof(double));
      return;
    }
    for (int r = 0; r < rows; ++r) {
      ReadAt(reinterpret_cast<char*>(out + std::size_t(r) * std::size_t(columns)),
             std::uint64_t(columns) * sizeof(double),
             (std::uint64_t(firstRow + r) * width + std::uint64_t(firstColumn)) * sizeof(double));
    }
  }
  std::size_t HeldBytes() const override { return 0; }

 private:
  void ReadAt(char* p, std::uint64_t n, std::uint64_t offset) const {
    while (n > 0) {
      const ssize_t done = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        throw Exception(std::string("Cannot read the grid back from its temporary file: ") +
                        (done < 0 ? std::strerror(errno) : "it was cut short"));
      }
      p += done;
      n -= static_cast<std::uint64_t>(done);
      offset += static_cast<std::uint64_t>(done);
    }
  }

  int fd_;
  int columns_, rows_;
};

}  // namespace

struct NodeStore::State {
  int columns;
  std::size_t memoryValues;    // the most held in memory
  std::vector<double> values;  // all of them, or those not yet written to the file
  std::uint64_t count = 0;     // appended in all
  int fd = -1;                 // the temporary file, once there is one
  bool finished = false;

  void Spill() {
    if (fd < 0) fd = OpenTemporaryFile();
    WriteAll(fd, reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
    values.clear();
  }
};

NodeStore::NodeStore(int columns, std::size_t memoryBytes) : state_(std::make_unique<State>()) {
  if (columns < 1) throw std::invalid_argument("a node store needs at least 1 column");
  state_->columns = columns;
  state_->memoryValues = std::max<std::size_t>(memoryBytes / sizeof(double), 1);
}

NodeStore::~NodeStore() {
  if (state_->fd >= 0) ::close(state_->fd);
}

void NodeStore::AppendRow(const double* values) {
  AppendValues(values, static_cast<std::size_t>(state_->columns));
}

void NodeStore::AppendValues(const double* values, std::size_t n) {
  State& s = *state_;
  if (s.finished) throw std::logic_error("a node store appended to after Finish");
  // Rows beyond an int's count cannot be read back as a source.
  if (s.count + n > std::uint64_t(s.columns) * std::uint64_t(INT32_MAX)) {
    throw Exception("too many numbers: a grid holds at most " + std::to_string(INT32_MAX) +
                    " rows");
  }
  while (n > 0) {
    if (s.values.size() >= s.memoryValues) s.Spill();
    // Grown by doubling up to the bound, so that a small grid costs what it holds.
    if (s.values.size() == s.values.capacity()) {
      s.values.reserve(
          std::min(s.memoryValues, std::max<std::size_t>(s.values.capacity() * 2, 4096)));
    }
    const std::size_t k = std::min(n, s.values.capacity() - s.values.size());
    s.values.insert(s.values.end(), values, values + k);
    values += k;
    n -= k;
    s.count += k;
  }
}

int NodeStore::Rows() const {
  return static_cast<int>(state_->count / std::uint64_t(state_->columns));
}

std::unique_ptr<NodeSource> NodeStore::Finish() {
  State& s = *state_;
  if (s.finished) throw std::logic_error("a node store finished twice");
  s.finished = true;
  const int rows = Rows();
  const std::uint64_t whole = std::uint64_t(rows) * std::uint64_t(s.columns);
  if (s.fd < 0) {
    s.values.resize(static_cast<std::size_t>(whole));
    s.values.shrink_to_fit();
    return std::make_unique<MemorySource>(s.columns, rows, std::move(s.values));
  }
  s.Spill();
  std::vector<double>().swap(s.values);
  // The unfinished row's values, if any, lie beyond what is read.
  const int fd = s.fd;
  s.fd = -1;
  return std::make_unique<FileSource>(fd, s.columns, rows);
}
