#include "io/netcdf_header.h"

#include <algorithm>
#include <vector>

#include "runtime/errors.h"

// Written here rather than asked of libnetcdf: libnetcdf is what allocates what the header
// says, and the classic header is a short, fixed grammar of big-endian counts.

namespace {

constexpr std::uint32_t kDimensionTag = 0x0A, kVariableTag = 0x0B, kAttributeTag = 0x0C;
constexpr std::uint64_t kStreaming = 0xFFFFFFFF;  // numrecs: records not yet counted

class Header {
 public:
  Header(const ReadAt& read, std::uint64_t size, const std::string& name)
      : read_(read), size_(size), name_(name) {}

  [[noreturn]] void Fail(const std::string& reason) const {
    throw GridError(name_, reason + " (a netCDF header that does not fit its file)");
  }

  // Bytes of the file after what has been read.
  std::uint64_t Left() const { return size_ - std::min(size_, position_); }

  std::uint64_t Unsigned(int bytes) {
    unsigned char buffer[8];
    Take(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(bytes));
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | buffer[i];
    return value;
  }

  void Skip(std::uint64_t bytes) {
    if (bytes > Left()) Fail("it ends inside its header");
    position_ += bytes;  // the buffer is read again only where the position leaves it
  }

 private:
  void Take(char* out, std::size_t count) {
    if (count > Left()) Fail("it ends inside its header");
    while (count > 0) {
      if (position_ < start_ || position_ >= end_) Fill();
      const std::size_t from = static_cast<std::size_t>(position_ - start_);
      const std::size_t n =
          std::min<std::size_t>(count, static_cast<std::size_t>(end_ - position_));
      std::copy_n(buffer_.data() + from, n, out);
      out += n, count -= n, position_ += n;
    }
  }

  void Fill() {
    constexpr std::size_t kChunk = 64 << 10;
    buffer_.resize(kChunk);
    const std::size_t got = read_(position_, buffer_.data(), kChunk);
    if (got == 0) Fail("it ends inside its header");
    start_ = position_;
    end_ = position_ + got;
  }

  const ReadAt& read_;
  const std::uint64_t size_;
  const std::string& name_;
  std::vector<char> buffer_;
  std::uint64_t start_ = 0, end_ = 0, position_ = 0;
};

std::uint64_t Padded(std::uint64_t bytes) { return bytes + (4 - bytes % 4) % 4; }

// Bytes a value of a netCDF type takes; 0 for no type of the version.
std::uint64_t TypeBytes(std::uint64_t type, bool cdf5) {
  switch (type) {
    case 1:
    case 2: return 1;  // byte, char
    case 3: return 2;  // short
    case 4:
    case 5: return 4;             // int, float
    case 6: return 8;             // double
    case 7: return cdf5 ? 1 : 0;  // ubyte
    case 8: return cdf5 ? 2 : 0;  // ushort
    case 9: return cdf5 ? 4 : 0;  // uint
    case 10:
    case 11: return cdf5 ? 8 : 0;  // int64, uint64
    default: return 0;
  }
}

struct Reader {
  Header& header;
  const bool cdf5;
  const int countBytes;  // NON_NEG: 4 bytes, 8 in CDF-5

  std::uint64_t Count() { return header.Unsigned(countBytes); }

  // A list's tag and count; 0 for an absent list. Each of its elements takes at least least
  // bytes, so a count the rest of the file cannot hold is refused before anything is made.
  std::uint64_t List(std::uint32_t tag, std::uint64_t least, const char* what) {
    const std::uint64_t found = header.Unsigned(4);
    const std::uint64_t count = Count();
    if (found == 0 && count == 0) return 0;
    if (found != tag) header.Fail(std::string("its list of ") + what + " is damaged");
    if (count > header.Left() / least)
      header.Fail("it declares " + std::to_string(count) + " " + what);
    return count;
  }

  void Name(const char* what) {
    const std::uint64_t length = Count();
    if (length == 0 || Padded(length) > header.Left())
      header.Fail(std::string("a name of ") + what + " runs past its end");
    header.Skip(Padded(length));
  }

  void Attributes() {
    const std::uint64_t count = List(kAttributeTag, 8 + 2 * countBytes, "attributes");
    for (std::uint64_t i = 0; i < count; ++i) {
      Name("an attribute");
      const std::uint64_t bytes = TypeBytes(header.Unsigned(4), cdf5);
      if (bytes == 0) header.Fail("an attribute is of no netCDF type");
      const std::uint64_t values = Count();
      if (values > header.Left() / bytes)
        header.Fail("an attribute declares " + std::to_string(values) + " values");
      header.Skip(Padded(values * bytes));
    }
  }
};

}  // namespace

bool IsClassicNetcdf(std::string_view head) {
  return head.size() >= 4 && head.substr(0, 3) == "CDF" &&
         (head[3] == '\x01' || head[3] == '\x02' || head[3] == '\x05');
}

void CheckClassicNetcdf(const ReadAt& read, std::uint64_t fileSize, const std::string& name) {
  Header header(read, fileSize, name);
  header.Skip(3);
  const std::uint64_t version = header.Unsigned(1);
  const bool cdf5 = version == 5;
  Reader reader{header, cdf5, cdf5 ? 8 : 4};
  std::uint64_t records = reader.Count();
  if (records == kStreaming && !cdf5) records = 0;  // counted from the file by libnetcdf

  std::vector<std::uint64_t> lengths;
  const std::uint64_t dimensions =
      reader.List(kDimensionTag, 4 + 2 * reader.countBytes, "dimensions");
  for (std::uint64_t i = 0; i < dimensions; ++i) {
    reader.Name("a dimension");
    const std::uint64_t length = reader.Count();
    lengths.push_back(length == 0 ? records : length);  // 0: the record dimension
    if (lengths.back() > fileSize) {
      header.Fail("a dimension of " + std::to_string(lengths.back()) +
                  " values is longer than the file");
    }
  }
  reader.Attributes();
  const std::uint64_t least = 4 + reader.countBytes * 3 + 4 + 4 + 8;
  const std::uint64_t variables = reader.List(kVariableTag, least, "variables");
  for (std::uint64_t v = 0; v < variables; ++v) {
    reader.Name("a variable");
    const std::uint64_t rank = reader.Count();
    if (rank > header.Left() / reader.countBytes)
      header.Fail("a variable declares " + std::to_string(rank) + " dimensions");
    std::uint64_t values = 1;
    for (std::uint64_t d = 0; d < rank; ++d) {
      const std::uint64_t id = reader.Count();
      if (id >= lengths.size()) header.Fail("a variable names a dimension it does not have");
      // The product, refused as soon as it passes the file's size (never overflowing).
      const std::uint64_t length = lengths[id];
      if (length != 0 && values > fileSize / length)
        values = fileSize + 1;
      else
        values *= length;
    }
    reader.Attributes();
    const std::uint64_t bytes = TypeBytes(header.Unsigned(4), cdf5);
    if (bytes == 0) header.Fail("a variable is of no netCDF type");
    reader.Count();  // vsize: libnetcdf works it out again
    const std::uint64_t begin = header.Unsigned(version == 1 ? 4 : 8);
    if (values > fileSize / bytes || begin > fileSize)
      header.Fail("a variable's values lie beyond its end");
  }
}
