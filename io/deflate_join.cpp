/*
 * Finds where a deflate stream ends by walking its blocks, then patches the tail so that another
 * stream can follow. JoinableEnd has EndBit check the whole stream first, so bytes refused there
 * leave data as it was. EndBit reads each block's header, builds the codes a compressed block
 * uses, and lets SkipSymbols run to the end-of-block code. The tables in codes_ are rebuilt for
 * each such block, so two threads cannot share one joiner.
 */
#include "io/deflate_join.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/errors.h"

namespace {

[[noreturn]] void Refuse(const char* why) {
  throw Exception(std::string("Cannot join compressed pieces: ") + why);
}

// Bits least significant first, as deflate packs them. Past the end it reads zeros, so that a
// code near the end can be looked up with its longest length; taking any bit past the end
// throws.
class Bits {
 public:
  Bits(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t Peek(int n) {
    if (have_ < n) Refill();
    return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
  }
  void Drop(int n) {
    used_ += std::size_t(n);
    if (used_ > 8 * size_) Refuse("a block runs past the end");
    buffer_ >>= n;
    have_ -= n;
  }
  std::uint32_t Take(int n) {
    const std::uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  // Skips to the next byte boundary, then bytes more.
  void SkipBytes(std::size_t bytes) {
    // used_ gives the position, since next_ has run ahead with the bytes loaded: 35 bits taken
    // make at 5. The buffer is then emptied and next_ set back, or later bits would come from the
    // wrong place.
    const std::size_t at = (used_ + 7) / 8;
    if (bytes > size_ - std::min(at, size_) || at > size_)
      Refuse("a stored block runs past the end");
    used_ = 8 * (at + bytes);
    next_ = at + bytes;
    buffer_ = 0;
    have_ = 0;
  }
  std::size_t Used() const { return used_; }

 private:
  // At least 56 bits in the buffer: eight bytes at once away from the end.
  void Refill() {
    if (next_ + 8 <= size_) {
      std::uint64_t word;
      std::memcpy(&word, data_ + next_, 8);
      buffer_ |= word << have_;
      // Only whole bytes that fit count as loaded: with have_ 10, six bytes are added and have_
      // becomes 58, which is 10 | 56. Bits of the next byte may already sit above have_; the next
      // refill ORs the same bits over them, so they do no harm.
      next_ += std::size_t(63 - have_) / 8;
      have_ |= 56;
      return;
    }
    while (have_ <= 56) {
      buffer_ |= std::uint64_t(next_ < size_ ? data_[next_] : 0) << have_;
      ++next_;
      have_ += 8;
    }
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t next_ = 0;  // the next byte to load
  std::uint64_t buffer_ = 0;
  int have_ = 0;
  std::size_t used_ = 0;  // bits taken
};

constexpr int kMaxCodeBits = 15;

// A canonical Huffman code as one table indexed by the next longest-code bits: each entry the
// symbol and its length (symbol << 4 | length), 0 where no code begins so.
template <int kMostBits>
class Code {
 public:
  void Build(const std::uint8_t* lengths, int count) {
    int perLength[kMaxCodeBits + 1] = {};
    bits_ = 0;
    for (int s = 0; s < count; ++s) {
      ++perLength[lengths[s]];
      if (lengths[s] > bits_) bits_ = lengths[s];
      if (lengths[s] > kMostBits) Refuse("a code longer than its kind has");
    }
    perLength[0] = 0;
    int left = 1;
    int next[kMaxCodeBits + 1] = {};
    for (int n = 1; n <= kMaxCodeBits; ++n) {
      // left counts the codes of length n still free: two symbols of length 1 leave 0, three give
      // -1 and are refused. Codes left free at the end are allowed; their entries stay 0 and
      // Decode refuses them.
      left = 2 * left - perLength[n];
      if (left < 0) Refuse("a code has more symbols than its lengths allow");
      // The first code of each length: lengths 2, 1, 3, 3 give next[1] = 0, next[2] = 2 and
      // next[3] = 6, so the symbols get 10, 0, 110 and 111.
      next[n] = (next[n - 1] + perLength[n - 1]) << 1;
    }
    const std::size_t entries = std::size_t{1} << bits_;
    std::fill(table_.begin(), table_.begin() + std::ptrdiff_t(entries), std::uint16_t{0});
    for (int s = 0; s < count; ++s) {
      const int n = lengths[s];
      if (n == 0) continue;
      const unsigned code = unsigned(next[n]++);
      unsigned reversed = 0;
      // Codes arrive highest bit first, but Peek puts the first bit lowest, so the index is the
      // code reversed. Code 110 becomes 3, and in a table of 16 entries it fills 3 and 11,
      // whatever the bit after it.
      for (int b = 0; b < n; ++b) reversed |= ((code >> b) & 1u) << (n - 1 - b);
      for (std::size_t i = reversed; i < entries; i += std::size_t{1} << n)
        table_[i] = static_cast<std::uint16_t>(s << 4 | n);
    }
  }
  int Decode(Bits& bits) const {
    const std::uint16_t entry = table_[bits.Peek(bits_)];
    // A real entry has a length of at least 1, so 0 can only be a gap. A code with no symbols has
    // bits_ 0 and ends here too.
    if (entry == 0) Refuse("bits that are no code");
    bits.Drop(entry & 15);
    return entry >> 4;
  }

 private:
  int bits_ = 0;
  std::array<std::uint16_t, std::size_t{1} << kMostBits> table_{};
};

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

}  // namespace

struct DeflateJoiner::Codes {
  Code<kMaxCodeBits> literals, distances;
  Code<7> lengths;  // the code lengths' own code: 3 bits a length
};

namespace {

using Codes = DeflateJoiner::Codes;

// One block's symbols, from after its header to its end-of-block code.
void SkipSymbols(Bits& bits, const Codes& codes) {
  for (;;) {
    const int symbol = codes.literals.Decode(bits);
    if (symbol < 256) continue;
    if (symbol == 256) return;
    // The fixed codes also have symbols 286 and 287 and distances 30 and 31; this check and the
    // one below keep them from indexing past the extra-bit tables.
    if (symbol > 285) Refuse("a length code that is none");
    bits.Take(kLengthExtra[symbol - 257]);
    const int distance = codes.distances.Decode(bits);
    if (distance > 29) Refuse("a distance code that is none");
    bits.Take(kDistanceExtra[distance]);
  }
}

void ReadDynamicCodes(Bits& bits, Codes& codes) {
  const int literals = int(bits.Take(5)) + 257, distances = int(bits.Take(5)) + 1;
  const int lengthCodes = int(bits.Take(4)) + 4;
  // Five bits can give 288 and 32, more than lengths has room for.
  if (literals > 286 || distances > 30) Refuse("more codes than deflate has");
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::uint8_t lengths[286 + 30] = {};
  for (int i = 0; i < lengthCodes; ++i) lengths[kOrder[i]] = std::uint8_t(bits.Take(3));
  codes.lengths.Build(lengths, 19);
  std::fill(std::begin(lengths), std::end(lengths), std::uint8_t{0});
  // Literal and distance lengths form one run, so a repeat may cross from the first into the
  // second.
  for (int i = 0; i < literals + distances;) {
    const int symbol = codes.lengths.Decode(bits);
    int repeat = 1;
    std::uint8_t value = 0;
    if (symbol < 16) {
      value = std::uint8_t(symbol);
    } else if (symbol == 16) {
      if (i == 0) Refuse("a repeat with nothing before it");
      value = lengths[i - 1];
      repeat = 3 + int(bits.Take(2));
    } else {
      repeat = symbol == 17 ? 3 + int(bits.Take(3)) : 11 + int(bits.Take(7));
    }
    if (repeat > literals + distances - i) Refuse("code lengths past their count");
    for (; repeat > 0; --repeat) lengths[i++] = value;
  }
  codes.literals.Build(lengths, literals);
  codes.distances.Build(lengths + literals, distances);
}

void FixedCodes(Codes& codes) {
  std::uint8_t lengths[288];
  for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  codes.literals.Build(lengths, 288);
  std::fill(lengths, lengths + 32, std::uint8_t{5});
  codes.distances.Build(lengths, 32);
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "Bits loads words as deflate packs them");

DeflateJoiner::DeflateJoiner() : codes_(new Codes) {}
DeflateJoiner::~DeflateJoiner() = default;

std::size_t DeflateJoiner::EndBit(const unsigned char* data, std::size_t size,
                                  std::size_t& finalBit) {
  Bits bits(data, size);
  Codes* codes = codes_.get();
  for (;;) {
    const std::size_t header = bits.Used();
    const bool final = bits.Take(1) != 0;
    switch (bits.Take(2)) {
      case 0: {
        bits.SkipBytes(0);
        const std::uint32_t length = bits.Take(16), complement = bits.Take(16);
        if (length != (~complement & 0xFFFF)) Refuse("a stored block's length is not checked");
        bits.SkipBytes(length);
        break;
      }
      case 1:
        FixedCodes(*codes);
        SkipSymbols(bits, *codes);
        break;
      case 2:
        ReadDynamicCodes(bits, *codes);
        SkipSymbols(bits, *codes);
        break;
      default: Refuse("a block of no known type");
    }
    if (final) {
      finalBit = header;
      break;
    }
  }
  const std::size_t end = bits.Used();
  if ((end + 7) / 8 != size) Refuse("bytes after the last block");
  return end;
}

std::size_t DeflateJoiner::JoinableEnd(unsigned char* data, std::size_t size, std::size_t room) {
  std::size_t finalBit = 0;
  const std::size_t end = EndBit(data, size, finalBit);
  data[finalBit / 8] = static_cast<unsigned char>(data[finalBit / 8] & ~(1u << finalBit % 8));
  // An empty stored block: three zero bits (not final, stored) where the last block ends,
  // zeros to the byte's end, then its length 0 and the length's complement.
  const std::size_t header = end + 3;
  // With end 77 the three bits close byte 9 and aligned is 10, so the stream grows by 4 bytes;
  // with end 78 they spill over, aligned is 11 and it grows by 5.
  const std::size_t aligned = (header + 7) / 8;
  if (room < aligned + 4) Refuse("no room for the joining block");
  // The padding after the end may hold anything, but the new header's bits can fall there and must
  // be zero.
  if (end % 8 != 0)
    data[end / 8] = static_cast<unsigned char>(data[end / 8] & ((1u << end % 8) - 1));
  for (std::size_t i = (end + 7) / 8; i < aligned; ++i) data[i] = 0;
  data[aligned] = 0;
  data[aligned + 1] = 0;
  data[aligned + 2] = 0xFF;
  data[aligned + 3] = 0xFF;
  return aligned + 4;
}

// Two tables of 32,768 two-byte entries take 128 KiB, and the one for lengths 256 bytes more.
static_assert(sizeof(DeflateJoiner::Codes) <= kDeflateJoinerBytes,
              "the tables as the header tells");
