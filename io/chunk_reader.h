#pragma once
// An input read a chunk at a time through one buffer, for the readers of grids and values:
// bytes looked at where they lie, and pieces (a line, a value) that run across chunks gathered
// whole, up to a bound. Errors of the input are passed on as thrown; the input is never asked
// again once it has ended, so that a terminal is not asked twice.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// Up to size bytes of the input into buffer; 0 only at the end of the input. A read error is
// thrown (as Exception), never reported as the end. Never called again once it returned 0.
using ReadChunk = std::function<std::size_t(char* buffer, std::size_t size)>;

class ChunkReader {
 public:
  static constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

  // read is used, not copied: it must outlive the reader.
  explicit ChunkReader(const ReadChunk& read);

  // The bytes held and not yet consumed.
  const char* Data() const { return buffer_.get() + position_; }
  std::size_t Size() const { return end_ - position_; }
  void Consume(std::size_t n) { position_ += n; }

  // Reads more behind what is held; false at the end of the input.
  bool More();

  // Holds at least n bytes (n up to a chunk), unless the input ends first.
  void Want(std::size_t n);

  // Up to n bytes into out; fewer only at the end of the input.
  std::size_t Take(char* out, std::size_t n);

  // The bytes from here up to the first one stop (a byte, or a test of a byte) accepts, or up
  // to the end of the input; consumed, the stopping byte left. A view into the buffer, or
  // into carry where the piece is longer than a chunk; valid until the reader is used again.
  // Longer than limit: std::nullopt, with at least limit + 1 of its bytes consumed, in carry.
  template <typename Stop>
  std::optional<std::string_view> Until(const Stop& stop, std::size_t limit, std::string& carry);

  // Consumes the bytes up to the first one stop accepts (left), or to the end of the input,
  // without holding them.
  template <typename Stop>
  void SkipUntil(const Stop& stop);

 private:
  template <typename Stop>
  static const char* Find(const char* p, const char* end, const Stop& stop);
  template <typename Stop>
  std::optional<std::string_view> Gather(const Stop& stop, std::size_t limit, std::string& carry);

  const ReadChunk& read_;
  std::unique_ptr<char[]> buffer_;
  std::size_t position_ = 0, end_ = 0;
  bool ended_ = false;
};

// ---- Details -----------------------------------------------------------------------------

template <typename Stop>
const char* ChunkReader::Find(const char* p, const char* end, const Stop& stop) {
  if constexpr (std::is_same_v<Stop, char>) {
    const void* found = std::memchr(p, stop, static_cast<std::size_t>(end - p));
    return found ? static_cast<const char*>(found) : end;
  } else {
    while (p < end && !stop(*p)) ++p;
    return p;
  }
}

template <typename Stop>
std::optional<std::string_view> ChunkReader::Until(const Stop& stop, std::size_t limit,
                                                   std::string& carry) {
  // Where the piece runs to the end of what is held, more is read behind it, in the buffer
  // as long as it fits there.
  std::size_t length = 0;
  for (;;) {
    const char* p = Data();
    const std::size_t held = Size();
    length = static_cast<std::size_t>(Find(p + length, p + held, stop) - p);
    if (length > limit) {
      carry.assign(p, length);
      Consume(length);
      return std::nullopt;
    }
    if (length < held) break;
    if (held == kChunkBytes) return Gather(stop, limit, carry);
    if (!More()) break;
  }
  const char* p = Data();
  Consume(length);
  return std::string_view(p, length);
}

template <typename Stop>
std::optional<std::string_view> ChunkReader::Gather(const Stop& stop, std::size_t limit,
                                                    std::string& carry) {
  carry.assign(Data(), Size());
  Consume(Size());
  while (More()) {
    const char* p = Data();
    const std::size_t held = Size();
    const std::size_t length = static_cast<std::size_t>(Find(p, p + held, stop) - p);
    // Never held past the limit's first byte beyond, and grown by doubling only while far
    // from it, then to it at once: a piece at the limit costs the limit, not the limit and
    // the copy a doubling makes of it.
    const std::size_t kept = std::min(length, limit + 1 - carry.size());
    if (carry.size() + kept > carry.capacity()) {
      const std::size_t capacity = carry.capacity();
      carry.reserve(
          std::max(carry.size() + kept, capacity > (limit + 1) / 4 ? limit + 1 : 2 * capacity));
    }
    carry.append(p, kept);
    Consume(kept);
    if (carry.size() > limit) return std::nullopt;
    if (length < held) break;
  }
  return std::string_view(carry);
}

template <typename Stop>
void ChunkReader::SkipUntil(const Stop& stop) {
  do {
    const char* p = Data();
    const std::size_t held = Size();
    const std::size_t length = static_cast<std::size_t>(Find(p, p + held, stop) - p);
    Consume(length);
    if (length < held) return;
  } while (More());
}
