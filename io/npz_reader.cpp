/*
 * Finds one member of a zip archive and hands its bytes to the .npy readers. Archive reads the
 * caller's descriptor at absolute offsets: Members parses the directory at the file's end, Choose
 * picks an entry, and DataOffset follows that entry to its data. A stored member is checksummed in
 * one pass and then opened in place. A deflated one is pulled through Inflater and a ChunkReader
 * into ReadNpyStream, and its size and CRC are compared once the stream is drained. Faults of the
 * archive travel as ArchiveError, which the handlers in OpenNpz let through with their wording
 * unchanged.
 */
#include "io/npz_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/chunk_reader.h"
#include "io/input.h"
#include "io/npy_reader.h"
#include "io/npy_source.h"
#include "runtime/errors.h"
#include "runtime/messages.h"

// The zip format is read by hand: zlib inflates, but reads no archive, and Debian's archive
// libraries (libzip, minizip) read members only as streams, where a stored member is to be
// read in place, by positioned reads, without a copy.
namespace {

// A fault of the archive itself, its message whole (not prefixed with the array's name), naming
// the archive in its own words.
class ArchiveError : public GridError {
 public:
  ArchiveError(const std::string& archive, std::string message)
      : GridError(Worded{}, archive, std::move(message)) {}
};

// Each signature is written as Little returns it: the file's bytes 50 4B 05 06 compare equal to
// 0x06054b50.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// Sizes of the fixed parts alone; names, extra fields and comments follow them with lengths of
// their own.
constexpr std::size_t kEndBytes = 22, kLocatorBytes = 20, kZip64EndBytes = 56;
constexpr std::size_t kEntryBytes = 46, kLocalBytes = 30;
// Compared with the claimed directory size before the buffer for it is allocated, so that a false
// size cannot ask for huge memory.
constexpr std::uint64_t kMaxDirectoryBytes = std::uint64_t{16} << 20;
constexpr std::size_t kListed = 20;  // names listed in a message at most

// Builds the value from the highest byte down, so it does not depend on the machine's byte order:
// bytes 34 12 give 0x1234. The caller must have checked that p has that many bytes, at most 8.
std::uint64_t Little(const unsigned char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes; i-- > 0;) value = value << 8 | p[i];
  return value;
}

// One entry of the central directory. Sizes, checksum and method are taken from here, not from the
// local header before the data.
struct Member {
  std::string name;  // as stored
  unsigned flags = 0, method = 0;
  std::uint32_t crc = 0;
  std::uint64_t packedBytes = 0, bytes = 0, localOffset = 0;
};

// The array a member holds, as the user names it: its name without ".npy".
std::string ArrayName(const std::string& stored) {
  // One suffix is removed at most: "a.npy.npy" becomes "a.npy".
  std::string_view name = stored;
  if (name.ends_with(".npy")) name.remove_suffix(4);
  return std::string(name);
}

// Borrows the descriptor and does not close it. Its reads are positioned, so they leave the
// descriptor's file offset alone.
class Archive {
 public:
  // shown_ is made from the member name_, not from the parameter, which has been moved from by
  // then; this relies on name_ being declared before shown_.
  Archive(int fd, std::string name) : fd_(fd), name_(std::move(name)), shown_(BytesText(name_)) {
    struct stat status;
    if (::fstat(fd_, &status) != 0) Fail(std::string(" cannot be read: ") + std::strerror(errno));
    size_ = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
  }

  const std::string& Shown() const { return shown_; }

  // The archive's name is put directly before what, so callers begin their text with a space or a
  // colon.
  [[noreturn]] void Fail(const std::string& what) const {
    throw ArchiveError(shown_, shown_ + what);
  }
  [[noreturn]] void Truncated(const std::string& what) const { Fail(" is truncated: " + what); }

  void ReadAt(void* out, std::size_t n, std::uint64_t offset) const {
    // Written with a subtraction because offset + n could wrap around for offsets taken from the
    // file. Reading 0 bytes at the very end is allowed.
    if (offset > size_ || n > size_ - offset) Truncated("it ends before its contents do");
    char* p = static_cast<char*>(out);
    while (n > 0) {
      const ssize_t done = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) {
        throw ArchiveError(shown_, "Cannot read " + shown_ + ": " + std::strerror(errno));
      }
      // The range was checked against the size taken at opening, so an end of file here means that
      // the file has shrunk since.
      if (done == 0) {
        throw ArchiveError(
            shown_, "Cannot read " + shown_ + ": the file was cut short since it was opened");
      }
      p += done;
      n -= static_cast<std::size_t>(done);
      offset += static_cast<std::uint64_t>(done);
    }
  }

  // Locates the end record, takes the directory's place from it or from its ZIP64 counterpart,
  // then reads the directory whole and walks its entries. Members come back in directory order.
  std::vector<Member> Members() const {
    // The end record lies in the last 22 bytes, or before a comment of up to 65535 bytes.
    const std::size_t tail =
        static_cast<std::size_t>(std::min<std::uint64_t>(size_, kEndBytes + 0xFFFF));
    std::vector<unsigned char> end(tail);
    ReadAt(end.data(), tail, size_ - tail);
    std::size_t at = SIZE_MAX;
    // Searches backwards from the last place where a whole record fits. In a file of 100 bytes
    // without a comment, i starts at 79 and is tested first as 78, where 78 + 22 + 0 = 100.
    // Requiring the comment to end exactly at the file's end rejects signature bytes that merely
    // occur inside a comment. A file under 22 bytes skips the loop.
    for (std::size_t i = tail >= kEndBytes ? tail - kEndBytes + 1 : 0; i-- > 0;) {
      if (Little(&end[i], 4) == kEndSignature && i + kEndBytes + Little(&end[i + 20], 2) == tail) {
        at = i;
        break;
      }
    }
    if (at == SIZE_MAX)
      Fail(" is not a .npz file, or is truncated: it has no zip directory at its end");
    const std::uint64_t endOffset = size_ - tail + at;
    std::uint64_t count = Little(&end[at + 10], 2);
    std::uint64_t directoryBytes = Little(&end[at + 12], 4);
    std::uint64_t directory = Little(&end[at + 16], 4);
    // A field filled with ones says that the real value is in the ZIP64 record, which is found
    // through a locator standing directly before the end record. All three values are then taken
    // from that record.
    if (count == 0xFFFF || directoryBytes == 0xFFFFFFFF || directory == 0xFFFFFFFF) {
      unsigned char locator[kLocatorBytes], record[kZip64EndBytes];
      if (endOffset < kLocatorBytes) Fail(" is damaged: its ZIP64 directory is missing");
      ReadAt(locator, kLocatorBytes, endOffset - kLocatorBytes);
      if (Little(locator, 4) != kZip64LocatorSignature) {
        Fail(" is damaged: its ZIP64 directory is missing");
      }
      ReadAt(record, kZip64EndBytes, Little(locator + 8, 8));
      if (Little(record, 4) != kZip64EndSignature)
        Fail(" is damaged: its ZIP64 directory is missing");
      count = Little(record + 32, 8);
      directoryBytes = Little(record + 40, 8);
      directory = Little(record + 48, 8);
    }
    if (directoryBytes > kMaxDirectoryBytes) {
      Fail(" is damaged: its directory claims " + std::to_string(directoryBytes) + " bytes");
    }
    // The directory has to end at or before the end record: with endOffset 1000 and directory 900,
    // at most 100 bytes are accepted.
    if (directory > endOffset || directoryBytes > endOffset - directory) {
      Truncated("its directory runs past the end of the file");
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(directoryBytes));
    ReadAt(bytes.data(), bytes.size(), directory);

    std::vector<Member> members;
    std::size_t p = 0;
    // count is only a claim, but each turn needs 46 more bytes of the directory, so a false count
    // fails here instead of growing members without limit. p never passes bytes.size(), which
    // keeps the subtraction from wrapping.
    for (std::uint64_t k = 0; k < count; ++k) {
      if (bytes.size() - p < kEntryBytes || Little(&bytes[p], 4) != kEntrySignature) {
        Fail(" is damaged: its directory cannot be read");
      }
      const unsigned char* e = &bytes[p];
      Member m;
      m.flags = static_cast<unsigned>(Little(e + 8, 2));
      m.method = static_cast<unsigned>(Little(e + 10, 2));
      m.crc = static_cast<std::uint32_t>(Little(e + 16, 4));
      m.packedBytes = Little(e + 20, 4);
      m.bytes = Little(e + 24, 4);
      m.localOffset = Little(e + 42, 4);
      const std::size_t nameBytes = Little(e + 28, 2), extraBytes = Little(e + 30, 2),
                        commentBytes = Little(e + 32, 2);
      // The check above guarantees the fixed 46 bytes, so this subtraction cannot wrap; the three
      // lengths are 16-bit, so their sum cannot overflow.
      if (bytes.size() - p - kEntryBytes < nameBytes + extraBytes + commentBytes) {
        Fail(" is damaged: its directory cannot be read");
      }
      m.name.assign(reinterpret_cast<const char*>(e + kEntryBytes), nameBytes);
      // ZIP64: the sizes and offset that do not fit 32 bits follow in an extra field, in order.
      const unsigned char* extra = e + kEntryBytes + nameBytes;
      // Each extra field is a 2-byte id, a 2-byte length and its contents. One that claims more
      // than is left ends the walk without an error.
      for (std::size_t x = 0; x + 4 <= extraBytes;) {
        const std::uint64_t id = Little(extra + x, 2), length = Little(extra + x + 2, 2);
        if (x + 4 + length > extraBytes) break;
        if (id == 1) {
          const unsigned char* field = extra + x + 4;
          std::size_t left = length;
          // Only values whose 32-bit field is full are present, in this order. If just localOffset
          // is 0xFFFFFFFF, the first 8 bytes are the offset; reading a fixed layout would assign
          // them to the wrong value.
          for (std::uint64_t* value : {&m.bytes, &m.packedBytes, &m.localOffset}) {
            if (*value != 0xFFFFFFFF) continue;
            if (left < 8) Fail(" is damaged: its directory cannot be read");
            *value = Little(field, 8);
            field += 8;
            left -= 8;
          }
        }
        x += 4 + length;
      }
      members.push_back(std::move(m));
      p += kEntryBytes + nameBytes + extraBytes + commentBytes;
    }
    return members;
  }

  // Where the member's data starts, checked to lie within the file.
  std::uint64_t DataOffset(const Member& m, const std::string& array) const {
    unsigned char local[kLocalBytes];
    if (m.localOffset > size_ || size_ - m.localOffset < kLocalBytes) {
      Truncated("array '" + array + "' runs past the end of the file");
    }
    ReadAt(local, kLocalBytes, m.localOffset);
    if (Little(local, 4) != kLocalSignature) {
      Fail(" is damaged: array '" + array + "' is not where its directory says");
    }
    // The local header's own name and extra lengths are used, since its extra field may differ in
    // length from the directory's. With a header at 0, a 5-byte name and 20 extra bytes, the data
    // starts at 30 + 5 + 20 = 55.
    const std::uint64_t data =
        m.localOffset + kLocalBytes + Little(local + 26, 2) + Little(local + 28, 2);
    if (data > size_ || m.packedBytes > size_ - data) {
      Truncated("array '" + array + "' runs past the end of the file");
    }
    return data;
  }

  // The CRC-32 of n bytes from offset, read in pieces.
  std::uint32_t Crc(std::uint64_t offset, std::uint64_t n) const {
    std::vector<unsigned char> piece(std::size_t{1} << 20);
    // This call returns zlib's starting value, which is also the result for an empty member.
    uLong crc = crc32(0, nullptr, 0);
    for (std::uint64_t done = 0; done < n;) {
      const std::size_t k =
          static_cast<std::size_t>(std::min<std::uint64_t>(n - done, piece.size()));
      ReadAt(piece.data(), k, offset + done);
      crc = crc32(crc, piece.data(), static_cast<uInt>(k));
      done += k;
    }
    return static_cast<std::uint32_t>(crc);
  }

  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }

 private:
  int fd_;
  std::string name_, shown_;
  std::uint64_t size_ = 0;
};

// For 23 members it gives the first 20 names, then " and 3 more".
std::string NameList(const std::vector<Member>& members) {
  std::string list;
  for (std::size_t i = 0; i < members.size() && i < kListed; ++i) {
    if (i > 0) list += ", ";
    list += BytesText(ArrayName(members[i].name));
  }
  if (members.size() > kListed)
    list += " and " + std::to_string(members.size() - kListed) + " more";
  return list;
}

// An array's name held by two members or more (a zip may hold one name twice; "a" and "a.npy"
// name one array): which is meant cannot be told (numpy reads the last, other readers the
// first), so the archive is refused, whichever array is asked for.
void CheckNamesOnce(const Archive& archive, const std::vector<Member>& members) {
  // Sorting by name, then by position, brings equal names together with the earliest member first.
  // For b, a, b, a the groups are a at 1 and 3, b at 0 and 2; b is reported, because 0 is the
  // lowest position.
  std::vector<std::pair<std::string, std::size_t>> names;  // and where each stands
  names.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i)
    names.emplace_back(ArrayName(members[i].name), i);
  std::sort(names.begin(), names.end());
  // The first name held twice, in the archive's order.
  const std::string* twice = nullptr;
  std::size_t at = SIZE_MAX, count = 0;
  for (std::size_t i = 0; i < names.size();) {
    std::size_t j = i + 1;
    while (j < names.size() && names[j].first == names[i].first) ++j;
    if (j - i > 1 && names[i].second < at) {
      twice = &names[i].first;
      at = names[i].second;
      count = j - i;
    }
    i = j;
  }
  if (twice == nullptr) return;
  archive.Fail(" holds " + std::to_string(count) + " arrays called '" + BytesText(*twice) +
               "'; which is meant cannot be told");
}

// The result refers into members, which must outlive it. Duplicates are refused before the name is
// looked at, so the search for "a" cannot meet both "a" and "a.npy".
const Member& Choose(const Archive& archive, const std::vector<Member>& members,
                     const std::string& arrayName) {
  if (members.empty()) archive.Fail(" holds no arrays");
  CheckNamesOnce(archive, members);
  if (arrayName.empty()) {
    if (members.size() == 1) return members.front();
    throw ArchiveError(archive.Shown(),
                       archive.Shown() + " holds " + std::to_string(members.size()) +
                           " arrays: " + NameList(members) + "; choose one with --array NAME or " +
                           archive.Shown() + ":NAME");
  }
  for (const Member& m : members) {
    if (m.name == arrayName || m.name == arrayName + ".npy") return m;
  }
  throw ArchiveError(archive.Shown(), archive.Shown() + " has no array '" + BytesText(arrayName) +
                                          "'; it holds " + NameList(members));
}

// The member's bytes inflated, a chunk at a time, checked against its entry as they come.
class Inflater {
 public:
  // Keeps references to archive and member, so both must outlive it. data is the offset of the
  // first compressed byte.
  Inflater(const Archive& archive, const Member& member, std::uint64_t data, std::string array)
      : archive_(archive),
        member_(member),
        next_(data),
        left_(member.packedBytes),
        array_(std::move(array)),
        input_(std::size_t{64} << 10) {
    // Negative window bits select raw deflate, which is what a zip holds: there is no zlib header
    // or trailing checksum, so the CRC has to be kept here.
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
      throw ArchiveError(archive_.Shown(),
                         "Cannot inflate " + archive_.Shown() + ": out of memory");
    }
    crc_ = crc32(0, nullptr, 0);
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Returns at least one byte until the stream ends, then 0. size must be above 0, since running
  // the loop without room for output makes no progress.
  std::size_t Read(char* buffer, std::size_t size) {
    if (ended_) return 0;
    stream_.next_out = reinterpret_cast<Bytef*>(buffer);
    stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, UINT32_MAX));
    // inflate may take in input without giving any output yet; returning 0 then would look like
    // the end to the caller.
    while (stream_.next_out == reinterpret_cast<Bytef*>(buffer)) {
      if (stream_.avail_in == 0) {
        if (left_ == 0) {
          archive_.Truncated("array '" + array_ + "' ends inside its compressed data");
        }
        const std::size_t k =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, input_.size()));
        archive_.ReadAt(input_.data(), k, next_);
        next_ += k;
        left_ -= k;
        stream_.next_in = input_.data();
        stream_.avail_in = static_cast<uInt>(k);
      }
      const int status = inflate(&stream_, Z_NO_FLUSH);
      // Output made by this last call is still counted and returned below; ended_ makes the next
      // call return 0.
      if (status == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      // Z_BUF_ERROR only says that no progress was possible with the present input, so the loop
      // goes round for more.
      if (status != Z_OK && status != Z_BUF_ERROR) {
        archive_.Fail(": array '" + array_ + "' is damaged: " +
                      (stream_.msg ? stream_.msg : "its compressed data cannot be inflated"));
      }
    }
    const std::size_t n =
        static_cast<std::size_t>(stream_.next_out - reinterpret_cast<Bytef*>(buffer));
    // total_ never exceeds member_.bytes, so the subtraction cannot wrap. With an entry of 100
    // bytes and 96 given, a further 8 are refused, which stops a stream that expands far past its
    // claim.
    if (n > member_.bytes - total_) {
      archive_.Fail(": array '" + array_ + "' inflates to more than the " +
                    std::to_string(member_.bytes) + " bytes its entry says");
    }
    total_ += n;
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(n));
    return n;
  }

  // Once the stream has ended: its size and checksum against the entry's.
  void Check() const {
    // Only a shortfall can show here, as Read has already refused any excess.
    if (total_ != member_.bytes) {
      archive_.Fail(": array '" + array_ + "' inflates to " + std::to_string(total_) +
                    " bytes, its entry says " + std::to_string(member_.bytes));
    }
    if (static_cast<std::uint32_t>(crc_) != member_.crc) {
      archive_.Fail(": array '" + array_ + "' fails its CRC check");
    }
  }

 private:
  const Archive& archive_;
  const Member& member_;
  std::uint64_t next_, left_;  // of the compressed data
  std::string array_;
  std::vector<Bytef> input_;
  z_stream stream_{};
  uLong crc_ = 0;
  std::uint64_t total_ = 0;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<NodeSource> OpenNpz(int fd, const std::string& name, const std::string& arrayName,
                                    const GridLimits& limits) {
  const Archive archive(fd, name);
  const std::vector<Member> members = archive.Members();
  const Member& member = Choose(archive, members, arrayName);
  const std::string array = BytesText(ArrayName(member.name));
  // Bit 0 of a zip entry's flags marks encrypted data.
  if (member.flags & 1u) archive.Fail(": array '" + array + "' is encrypted");
  // Method 0 is stored, 8 is deflate.
  if (member.method != 0 && member.method != 8) {
    archive.Fail(": array '" + array + "' is compressed by method " +
                 std::to_string(member.method) + "; only stored and deflated arrays can be read");
  }
  const std::uint64_t data = archive.DataOffset(member, array);

  // What the caller's onShape throws passes through as it is.
  std::exception_ptr told;
  GridLimits inner = limits;
  if (limits.onShape) {
    inner.onShape = [&](long long columns, long long rows) {
      try {
        limits.onShape(columns, rows);
      } catch (...) {
        // Remembered so that the handler below can tell the caller's own exception from a fault of
        // the .npy data, which gets a prefix.
        told = std::current_exception();
        throw;
      }
    };
  }
  try {
    if (member.method == 0) {
      if (member.packedBytes != member.bytes) {
        archive.Fail(": array '" + array + "' is stored in " + std::to_string(member.packedBytes) +
                     " bytes, its entry says " + std::to_string(member.bytes));
      }
      // Done before opening because the returned source reads the data in place, not through this
      // check. It costs one full read of the member.
      if (archive.Crc(data, member.bytes) != member.crc) {
        archive.Fail(": array '" + array + "' fails its CRC check");
      }
      return OpenNpyFile(archive.Fd(), name, data, inner, member.bytes);
    }
    // inflater, read and bytes each refer to the one before, so they are declared in this order
    // and all live until the member is drained.
    Inflater inflater(archive, member, data, array);
    const ReadChunk read = [&](char* buffer, std::size_t size) {
      return inflater.Read(buffer, size);
    };
    ChunkReader bytes(read);
    std::unique_ptr<NodeSource> source = ReadNpyStream(bytes, inner);
    // The rest of the member, for its size and checksum.
    do bytes.Consume(bytes.Size());
    while (bytes.More());
    // Valid only after the loop above has reached the stream's end: until then the total and the
    // CRC cover just part of the member. A mismatch throws, and the finished source is discarded.
    inflater.Check();
    return source;
  } catch (const GridError&) {
    // This handler must stand before the one for Exception, which would otherwise add a second
    // archive name to a message that is already whole.
    throw;  // the archive's own, or a read of it
  } catch (const Exception& e) {
    if (told) std::rethrow_exception(told);
    // Messages that begin this way are passed on without the archive and array prefix.
    if (e.Message().starts_with("Cannot ")) throw;
    throw GridError(GridError::Worded{}, archive.Shown(),
                    archive.Shown() + ", array '" + array + "': " + e.Message());
  }
}

std::unique_ptr<NodeSource> OpenNpz(const std::string& path, const std::string& arrayName,
                                    const GridLimits& limits) {
  // input stays open until the call below has returned; path also serves as the name in messages.
  const Input input(path, false);  // a file only: opening never waits
  return OpenNpz(input.Descriptor(), path, arrayName, limits);
}
