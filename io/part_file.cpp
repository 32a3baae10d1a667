#include "io/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "io/input.h"
#include "runtime/errors.h"

namespace {

// The bytes folded one at a time into a 64-bit state (xor, then a multiply by a large odd
// number that spreads each byte over the higher bits): cheap, and the same on every machine.
std::uint64_t FoldBytes(const std::string& bytes) {
  std::uint64_t state = 0xcbf29ce484222325ULL;
  for (const unsigned char byte : bytes) state = (state ^ byte) * 0x100000001b3ULL;
  return state;
}

constexpr char kMagic[8] = {'\x89', 'C', 'F', 'P', 'A', 'R', 'T', '\n'};
constexpr char kEndMagic[8] = {'\x89', 'C', 'F', 'E', 'N', 'D', '\r', '\n'};
constexpr std::uint32_t kVersion = 2;
// The end's fields before its own check.
constexpr std::size_t kHeadBytes = 88, kEndBytes = 40, kEndChecked = 32;
constexpr long long kHead = kHeadBytes, kEnd = kEndBytes, kHeadAndEnd = kHead + kEnd,
                    kMagicBytes = sizeof kMagic;
// A file's header is a few dozen bytes; anything near this is not one.
constexpr long long kMostCarried = 1 << 16;
// The join's copy buffer: the parts' bytes pass through it, whatever their size.
constexpr std::size_t kCopyBytes = std::size_t{1} << 20;

void Put(std::string& out, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i) out += char(v >> 8 * i);
}

std::uint64_t Get(const char* in, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(in[i]);
  return v;
}

std::uint32_t Crc(std::uint32_t crc, const char* data, std::size_t size) {
  return static_cast<std::uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

std::uint32_t FormatCode(StreamFormat format) {
  switch (format) {
    case StreamFormat::Png: return 1;
    case StreamFormat::Ppm: return 2;
    case StreamFormat::Bmp: break;
  }
  return 3;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// The extension of the last part of path (after its last dot, not a leading one), or empty.
std::string ExtensionOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

// A part file opened for reading: closed when it goes.
class PartReader {
 public:
  explicit PartReader(const std::string& path) : path_(path) {
    // Opened without waiting, so that fstat can tell a FIFO or a device is no part file.
    fd_ = OpenWithoutWaiting(path);
    if (fd_ < 0) Fail(errno);
    try {
      struct stat st {};
      if (fstat(fd_, &st) != 0) Fail(errno);
      if (S_ISDIR(st.st_mode)) Fail(EISDIR);
      if (!S_ISREG(st.st_mode))
        throw Exception("Cannot read " + path + ": a part file must be a file, not a stream");
      // A file's reads never wait; cleared all the same, so that they are plain reads.
      if (!ReadsWait(fd_)) Fail(errno);
      size_ = st.st_size;
    } catch (...) {
      close(fd_);
      throw;
    }
  }
  ~PartReader() { close(fd_); }
  PartReader(const PartReader&) = delete;
  PartReader& operator=(const PartReader&) = delete;

  long long Size() const { return size_; }
  // size bytes from offset, all of them, or Exception.
  void ReadAt(char* out, std::size_t size, long long offset) const {
    while (size > 0) {
      const ssize_t got = pread(fd_, out, size, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) Fail(errno);
      if (got == 0) throw Exception(path_ + " is cut short: it ended while being read");
      out += got;
      size -= std::size_t(got);
      offset += got;
    }
  }

 private:
  [[noreturn]] void Fail(int error) const {
    throw Exception("Cannot read " + path_ + ": " + std::strerror(error));
  }
  std::string path_;
  int fd_ = -1;
  long long size_ = 0;
};

}  // namespace

PartPieces PiecesOfPart(long long pieces, int part, int parts) {
  // Boundaries at floor(k * pieces / parts): sizes differ by one at most. pieces stays far
  // below 2^63 / kMaxParts (a piece is a row at least).
  const long long first = pieces * (part - 1) / parts, next = pieces * part / parts;
  return {first, next - first};
}

std::uint64_t RenderIdentity(const RenderInputs& in) {
  // Every input written out at a fixed width (strings with their length), so that no two
  // different inputs write the same bytes; then mixed so that every bit counts everywhere.
  std::string bytes = "colourfield render 3";
  const auto bits = [](double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  Put(bytes, in.gridCheck, 8);
  Put(bytes, std::uint64_t(in.columns), 8);
  Put(bytes, std::uint64_t(in.rows), 8);
  Put(bytes, bits(in.min), 8);
  Put(bytes, bits(in.max), 8);
  Put(bytes, std::uint64_t(in.fieldWidth), 8);
  Put(bytes, std::uint64_t(in.fieldHeight), 8);
  Put(bytes, in.flipped ? 1 : 0, 1);
  Put(bytes, in.figure.size(), 8);
  bytes += in.figure;
  Put(bytes, in.rasterNoData ? 1 : 0, 1);
  Put(bytes, in.noData ? 1 : 0, 1);
  // Nodes equal to the value are no-data, and -0 equals 0: one render.
  Put(bytes, in.noData ? bits(*in.noData + 0.0) : 0, 8);
  Put(bytes, in.noDataColour, 4);
  Put(bytes, FormatCode(in.format), 4);
  Put(bytes, std::uint64_t(in.width), 8);
  Put(bytes, std::uint64_t(in.height), 8);
  std::uint64_t h = FoldBytes(bytes);
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

bool PartFormatFor(const std::string& path, StreamFormat& format, std::string& extension) {
  std::string named = path;
  if (named.size() > 5 && Lower(named.substr(named.size() - 5)) == ".part")
    named.resize(named.size() - 5);
  extension = path == "-" ? std::string() : Lower(ExtensionOf(named));
  if (extension.empty()) {
    format = StreamFormat::Png;
    return true;
  }
  return StreamFormatFor(extension, format);
}

void WritePart(const PictureSource& source, StreamFormat format, int part, int parts,
               std::uint64_t identity, const ByteSink& sink, const StreamOptions& options) {
  if (parts < 1 || parts > kMaxParts || part < 1 || part > parts)
    throw Exception("a picture is made in 1 to " + std::to_string(kMaxParts) +
                    " parts, numbered from 1");
  // The header first: it refuses what the format cannot hold before any byte.
  const std::string fileHeader = PictureHeader(source, format, options);
  const PictureCut cut(source.Width(), source.Height());
  const PartPieces pieces = PiecesOfPart(cut.Count(), part, parts);
  const std::string carried = part == 1 ? fileHeader : std::string();

  std::string head(kMagic, sizeof kMagic);
  Put(head, kVersion, 4);
  Put(head, std::uint64_t(part), 4);
  Put(head, std::uint64_t(parts), 4);
  Put(head, FormatCode(format), 4);
  Put(head, std::uint64_t(cut.Width()), 8);
  Put(head, std::uint64_t(cut.Height()), 8);
  Put(head, std::uint64_t(cut.Count()), 8);
  Put(head, std::uint64_t(pieces.first), 8);
  Put(head, std::uint64_t(pieces.count), 8);
  Put(head, identity, 8);
  Put(head, carried.size(), 8);
  Put(head, Crc(0, head.data(), head.size()), 4);
  Put(head, 0, 4);
  sink(head.data(), head.size());

  std::uint32_t crc = Crc(0, carried.data(), carried.size());
  sink(carried.data(), carried.size());
  const PieceRun run = EncodePieces(
      source, format, pieces.first, pieces.count,
      [&](const char* data, std::size_t size) {
        crc = Crc(crc, data, size);
        sink(data, size);
      },
      options);

  std::string end(kEndMagic, sizeof kEndMagic);
  Put(end, run.bytes, 8);
  Put(end, std::uint64_t(run.rawSize), 8);
  Put(end, run.check, 4);
  Put(end, crc, 4);
  Put(end, Crc(0, end.data(), end.size()), 4);
  Put(end, 0, 4);
  sink(end.data(), end.size());
}

PartJoin::PartJoin(const std::vector<std::string>& paths) {
  if (paths.empty()) throw Exception("no part files to join");
  for (const std::string& path : paths) {
    const PartReader file(path);
    Part part;
    part.path = path;
    part.size = file.Size();
    char head[kHeadBytes];
    const bool whole = part.size >= kHead;
    if (whole) file.ReadAt(head, kHeadBytes, 0);
    if (part.size < kMagicBytes || (whole && std::memcmp(head, kMagic, sizeof kMagic) != 0)) {
      throw Exception(path + " is not a colourfield part file");
    }
    if (!whole) {
      char magic[sizeof kMagic];
      file.ReadAt(magic, sizeof magic, 0);
      if (std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        throw Exception(path + " is not a colourfield part file");
      throw Exception(path + " is cut short: it ends inside its header");
    }
    const std::uint32_t version = std::uint32_t(Get(head + 8, 4));
    if (version != kVersion)
      throw Exception(path + " is a part file of another colourfield (version " +
                      std::to_string(version) + "); make the parts again with this one");
    const std::string damaged = path + " is damaged: ";
    if (Get(head + 80, 4) != Crc(0, head, 80) || Get(head + 84, 4) != 0)
      throw Exception(damaged + "its header does not match its check");
    part.head.assign(head, kHeadBytes);
    part.part = int(Get(head + 12, 4));
    part.parts = int(Get(head + 16, 4));
    const std::uint32_t code = std::uint32_t(Get(head + 20, 4));
    const long long width = static_cast<long long>(Get(head + 24, 8)),
                    height = static_cast<long long>(Get(head + 32, 8));
    const std::uint64_t pieces = Get(head + 40, 8);
    const std::uint64_t first = Get(head + 48, 8), count = Get(head + 56, 8);
    const std::uint64_t identity = Get(head + 64, 8);
    part.carried = static_cast<long long>(Get(head + 72, 8));
    // A header that matches its check yet does not hold together was not written by this
    // program: refuse it before any of its numbers is used.
    StreamFormat format = StreamFormat::Png;
    const bool known = code >= 1 && code <= 3;
    if (known)
      format = code == 1 ? StreamFormat::Png : code == 2 ? StreamFormat::Ppm : StreamFormat::Bmp;
    bool sound = known && part.parts >= 1 && part.parts <= kMaxParts && part.part >= 1 &&
                 part.part <= part.parts && width >= 1 && height >= 1 &&
                 StreamSizeProblem(format, width, height).empty() && part.carried >= 0 &&
                 part.carried <= kMostCarried && (part.part == 1 || part.carried == 0);
    if (sound) {
      const PictureCut cut(width, height);
      const PartPieces expected = PiecesOfPart(cut.Count(), part.part, part.parts);
      sound = pieces == std::uint64_t(cut.Count()) && first == std::uint64_t(expected.first) &&
              count == std::uint64_t(expected.count);
    }
    if (!sound) throw Exception(damaged + "its header does not hold together");

    if (part.size < kHeadAndEnd + part.carried)
      throw Exception(path + " is cut short: it ends before its pieces");
    char end[kEndBytes];
    file.ReadAt(end, kEndBytes, part.size - kEnd);
    if (std::memcmp(end, kEndMagic, sizeof kEndMagic) != 0)
      throw Exception(path + " is cut short (or still being written): its end is missing");
    // Every field of the end is used as it is (the raw length and adler32 go into the joined
    // file's own check): its own check is over them all.
    if (Get(end + kEndChecked, 4) != Crc(0, end, kEndChecked) || Get(end + kEndChecked + 4, 4) != 0)
      throw Exception(damaged + "its end does not match its check");
    part.bytes = static_cast<long long>(Get(end + 8, 8));
    part.rawSize = static_cast<long long>(Get(end + 16, 8));
    part.check = static_cast<unsigned long>(Get(end + 24, 4));
    part.crc = static_cast<unsigned long>(Get(end + 28, 4));
    if (part.bytes != part.size - kHeadAndEnd - part.carried || part.rawSize < 0)
      throw Exception(damaged + "its length does not match its end's");

    if (!parts_.empty()) {
      const Part& one = parts_.front();
      if (identity != identity_ || format != format_ || width != width_ || height != height_)
        throw Exception(path + " is from another render than " + one.path);
      if (part.parts != one.parts)
        throw Exception(path + " is one of " + std::to_string(part.parts) + " parts, " + one.path +
                        " one of " + std::to_string(one.parts));
    } else {
      identity_ = identity;
      format_ = format;
      width_ = width;
      height_ = height;
    }
    parts_.push_back(std::move(part));
  }

  const int n = parts_.front().parts;
  const std::string of = " of " + std::to_string(n);
  std::vector<const Part*> byNumber(std::size_t(n) + 1, nullptr);
  for (const Part& part : parts_) {
    const Part*& seen = byNumber[std::size_t(part.part)];
    if (seen)
      throw Exception("part " + std::to_string(part.part) + of + " is given twice: " + seen->path +
                      " and " + part.path);
    seen = &part;
  }
  for (int k = 1; k <= n; ++k) {
    if (!byNumber[std::size_t(k)])
      throw Exception("part " + std::to_string(k) + of + " is missing");
  }
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (parts_[i].part != int(i) + 1)
      throw Exception("part " + std::to_string(parts_[i].part) + of + " comes before part " +
                      std::to_string(i + 1));
  }
}

long long PartJoin::Size() const {
  long long size =
      static_cast<long long>(MakeEncoder(format_, PictureCut(width_, height_))->Trailer().size());
  for (const Part& part : parts_) size += part.carried + part.bytes;
  return size;
}

void PartJoin::Verify() const {
  for (const Part& part : parts_) CopyPart(part, nullptr);
}

void PartJoin::Write(const ByteSink& sink) const {
  const PictureCut cut(width_, height_);
  // The trailer comes from the format's own encoder, told of each part as of one piece: the
  // checks combine the same whether piece by piece or part by part.
  const std::unique_ptr<PictureEncoder> encoder = MakeEncoder(format_, cut);
  for (const Part& part : parts_) {
    CopyPart(part, &sink);
    EncodedPiece piece;
    piece.size = std::size_t(part.bytes);
    piece.check = part.check;
    piece.rawSize = part.rawSize;
    encoder->Written(piece);
  }
  const std::string trailer = encoder->Trailer();
  sink(trailer.data(), trailer.size());
}

void PartJoin::CopyPart(const Part& part, const ByteSink* sink) const {
  const PartReader file(part.path);
  char head[kHeadBytes];
  if (file.Size() == part.size) file.ReadAt(head, kHeadBytes, 0);
  if (file.Size() != part.size || part.head.compare(0, kHeadBytes, head, kHeadBytes) != 0)
    throw Exception(part.path + " has changed while the parts were joined");
  const std::unique_ptr<char[]> buffer(new char[kCopyBytes]);
  std::uint32_t crc = 0;
  long long offset = kHead;
  const long long end = offset + part.carried + part.bytes;
  while (offset < end) {
    const std::size_t size = std::size_t(std::min<long long>(end - offset, kCopyBytes));
    file.ReadAt(buffer.get(), size, offset);
    crc = Crc(crc, buffer.get(), size);
    if (sink) (*sink)(buffer.get(), size);
    offset += static_cast<long long>(size);
  }
  if (crc != part.crc)
    throw Exception(part.path + " is damaged: its bytes do not match their check");
}
