#include "io/node_store.h"

#include <fcntl.h>
#include <sys/statvfs.h>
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
#include "runtime/messages.h"

namespace {

constexpr const char* kCannotKeep = "Cannot keep the grid in a temporary file: ";

[[noreturn]] void FailStore(int error) {
  throw Exception(std::string(kCannotKeep) + std::strerror(error));
}

// $TMPDIR, or /tmp.
std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

// An unnamed file in folder, gone with its last descriptor: O_TMPFILE where the file system
// has it, else a named one unlinked at once.
int OpenTemporaryFile(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/colourfield-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) FailStore(errno);
  ::unlink(name.c_str());
  return fd;
}

// A size as people read it, in the largest binary unit it reaches, to one decimal where it is
// not whole: rounded up for what is needed, down for what is free, so that the two never
// read the same when one is short.
std::string SizeText(std::uint64_t bytes, bool up) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  int unit = 0;
  while (unit < 5 && bytes >= (std::uint64_t{1024} << (10 * (unit + 1)))) ++unit;
  const std::uint64_t size = std::uint64_t{1024} << (10 * unit);
  // Tenths, without a double's rounding: the whole part, then the tenth rounded as asked.
  const std::uint64_t whole = bytes / size, rest = bytes % size;
  std::uint64_t tenths = (rest / (size / 1024) * 10 + (up ? 1023 : 0)) / 1024;
  if (up && rest > 0 && tenths == 0) tenths = 1;
  std::uint64_t units = whole;
  if (tenths == 10) {
    ++units;
    tenths = 0;
  }
  std::string text = std::to_string(units);
  if (tenths > 0) text += '.' + std::to_string(tenths);
  return text + ' ' + kUnits[unit];
}

// Refuses a file of bytes in folder where its file system has less room for it.
void CheckRoom(const std::string& folder, std::uint64_t bytes) {
  struct statvfs room;
  if (::statvfs(folder.c_str(), &room) != 0) return;  // opening the file says what is wrong
  const std::uint64_t free = std::uint64_t(room.f_bavail) * std::uint64_t(room.f_frsize);
  if (bytes <= free) return;
  throw Exception(std::string(kCannotKeep) + "it needs " + SizeText(bytes, true) + " in " +
                  BytesText(folder) + ", which has " + SizeText(free, false) + " free");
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

// The store's values, as doubles: decode's, or (decode null) the doubles themselves.
struct StoredType {
  std::size_t itemBytes;
  NumberDecoder decode;

  void ToDoubles(const char* bytes, std::size_t n, double* out) const {
    if (decode) {
      decode(bytes, n, out);
    } else {
      std::memcpy(out, bytes, n * sizeof(double));
    }
  }
};

class MemorySource : public NodeSource {
 public:
  MemorySource(int columns, int rows, StoredType type, std::vector<char> bytes)
      : columns_(columns), rows_(rows), type_(type), bytes_(std::move(bytes)) {}
  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }
  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const override {
    for (int r = 0; r < rows; ++r) {
      const std::size_t first =
          std::size_t(firstRow + r) * std::size_t(columns_) + std::size_t(firstColumn);
      type_.ToDoubles(bytes_.data() + first * type_.itemBytes, std::size_t(columns),
                      out + std::size_t(r) * std::size_t(columns));
    }
  }
  std::size_t HeldBytes() const override { return bytes_.capacity(); }

 private:
  int columns_, rows_;
  StoredType type_;
  std::vector<char> bytes_;
};

// The values in the temporary file, row by row, as stored: doubles read straight into the
// caller's block, a whole band of rows at once where it spans every column; other types
// through a small buffer of the reader's own, so that threads may read at once.
class FileSource : public NodeSource {
 public:
  FileSource(int fd, int columns, int rows, StoredType type)
      : fd_(fd), columns_(columns), rows_(rows), type_(type) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }
  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const override {
    if (rows <= 0 || columns <= 0) return;
    const std::uint64_t width = std::uint64_t(columns_);
    if (columns == columns_) {
      ReadValues(std::uint64_t(firstRow) * width, std::uint64_t(rows) * width, out);
      return;
    }
    for (int r = 0; r < rows; ++r) {
      ReadValues(std::uint64_t(firstRow + r) * width + std::uint64_t(firstColumn),
                 std::uint64_t(columns), out + std::size_t(r) * std::size_t(columns));
    }
  }
  std::size_t HeldBytes() const override { return 0; }

 private:
  static constexpr std::size_t kPieceBytes = std::size_t{32} << 10;

  // n values from value first on.
  void ReadValues(std::uint64_t first, std::uint64_t n, double* out) const {
    const std::size_t itemBytes = type_.itemBytes;
    if (!type_.decode) {
      ReadAt(reinterpret_cast<char*>(out), n * sizeof(double), first * sizeof(double));
      return;
    }
    char piece[kPieceBytes];
    while (n > 0) {
      const std::size_t k =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof piece / itemBytes));
      ReadAt(piece, k * itemBytes, first * itemBytes);
      type_.decode(piece, k, out);
      out += k;
      first += k;
      n -= k;
    }
  }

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
  StoredType type_;
};

}  // namespace

struct NodeStore::State {
  int columns;
  StoredType type;
  std::size_t memoryBytes;     // the most held in memory, whole values
  std::vector<char> bytes;     // all values, or those not yet written to the file
  std::uint64_t count = 0;     // appended in all
  std::uint64_t expected = 0;  // said to come; 0: not said
  int fd = -1;                 // the temporary file, once there is one
  bool finished = false;

  void Spill() {
    if (fd < 0) {
      const std::string folder = TemporaryFolder();
      if (expected > 0) CheckRoom(folder, expected * type.itemBytes);
      fd = OpenTemporaryFile(folder);
    }
    WriteAll(fd, bytes.data(), bytes.size());
    bytes.clear();
  }
};

NodeStore::NodeStore(int columns, std::size_t memoryBytes)
    : NodeStore(columns, sizeof(double), nullptr, memoryBytes) {}

NodeStore::NodeStore(int columns, std::size_t itemBytes, NumberDecoder decode,
                     std::size_t memoryBytes)
    : state_(std::make_unique<State>()) {
  if (columns < 1) throw std::invalid_argument("a node store needs at least 1 column");
  if (itemBytes < 1 || itemBytes > sizeof(double) || (!decode && itemBytes != sizeof(double))) {
    throw std::invalid_argument("a node store's values need a size and a decoder");
  }
  state_->columns = columns;
  state_->type = StoredType{itemBytes, decode};
  state_->memoryBytes = std::max<std::size_t>(memoryBytes / itemBytes, 1) * itemBytes;
}

NodeStore::~NodeStore() {
  if (state_->fd >= 0) ::close(state_->fd);
}

void NodeStore::Expect(std::uint64_t values) { state_->expected = values; }

void NodeStore::AppendRow(const double* values) {
  AppendValues(values, static_cast<std::size_t>(state_->columns));
}

void NodeStore::AppendValues(const double* values, std::size_t n) {
  if (state_->type.decode) {
    throw std::logic_error("doubles appended to a node store of another type");
  }
  AppendStored(reinterpret_cast<const char*>(values), n);
}

void NodeStore::AppendStored(const char* values, std::size_t n) {
  State& s = *state_;
  if (s.finished) throw std::logic_error("a node store appended to after Finish");
  // Rows beyond an int's count cannot be read back as a source.
  if (s.count + n > std::uint64_t(s.columns) * std::uint64_t(INT32_MAX)) {
    throw Exception("too many numbers: a grid holds at most " + std::to_string(INT32_MAX) +
                    " rows");
  }
  const std::size_t itemBytes = s.type.itemBytes;
  while (n > 0) {
    if (s.bytes.size() >= s.memoryBytes) s.Spill();
    // Grown by doubling up to the bound, so that a small grid costs what it holds. The bound
    // and what is held are whole values.
    if (s.bytes.capacity() - s.bytes.size() < itemBytes) {
      s.bytes.reserve(std::min(
          s.memoryBytes,
          std::max({s.bytes.capacity() * 2, s.bytes.size() + itemBytes, 4096 * sizeof(double)})));
    }
    const std::size_t room = std::min(s.bytes.capacity(), s.memoryBytes) - s.bytes.size();
    const std::size_t k = std::min(n, room / itemBytes);
    s.bytes.insert(s.bytes.end(), values, values + k * itemBytes);
    values += k * itemBytes;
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
    s.bytes.resize(static_cast<std::size_t>(whole) * s.type.itemBytes);
    s.bytes.shrink_to_fit();
    return std::make_unique<MemorySource>(s.columns, rows, s.type, std::move(s.bytes));
  }
  s.Spill();
  std::vector<char>().swap(s.bytes);
  // The unfinished row's values, if any, lie beyond what is read.
  const int fd = s.fd;
  s.fd = -1;
  return std::make_unique<FileSource>(fd, s.columns, rows, s.type);
}
