#include "io/numbers.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Stored values of type Value (as Bits, swapped where the file's order is not the machine's)
// as doubles: the conversions of C, as numpy's astype(float64) makes them (to nearest, ties to
// even, for 64-bit integers beyond 2^53); one loop for each type and order.
template <typename Bits, bool kSwap>
Bits Load(const char* p) {
  Bits bits;
  std::memcpy(&bits, p, sizeof bits);
  if constexpr (kSwap) {
    if constexpr (sizeof(Bits) == 8) {
      bits = __builtin_bswap64(bits);
    } else if constexpr (sizeof(Bits) == 4) {
      bits = __builtin_bswap32(bits);
    } else if constexpr (sizeof(Bits) == 2) {
      bits = __builtin_bswap16(bits);
    }
  }
  return bits;
}

template <typename Bits, typename Value, bool kSwap>
void Decode(const char* p, std::size_t n, double* out) {
  for (std::size_t k = 0; k < n; ++k, p += sizeof(Bits)) {
    out[k] = static_cast<double>(std::bit_cast<Value>(Load<Bits, kSwap>(p)));
  }
}

// IEEE half precision, which C++20 has no type for: every value is exact as a double. NaN
// keeps its payload, moved to the top of the double's, as numpy moves it.
double HalfToDouble(std::uint16_t h) {
  const std::uint64_t sign = std::uint64_t{h & 0x8000u} << 48;
  const unsigned exponent = (h >> 10) & 31u, fraction = h & 1023u;
  if (exponent == 31) {
    return std::bit_cast<double>(sign | 0x7FF0000000000000u | std::uint64_t{fraction} << 42);
  }
  const double magnitude = exponent == 0 ? std::ldexp(static_cast<double>(fraction), -24)
                                         : std::ldexp(static_cast<double>(1024u + fraction),
                                                      static_cast<int>(exponent) - 25);
  return sign ? -magnitude : magnitude;
}

template <bool kSwap>
void DecodeHalf(const char* p, std::size_t n, double* out) {
  for (std::size_t k = 0; k < n; ++k, p += 2) out[k] = HalfToDouble(Load<std::uint16_t, kSwap>(p));
}

template <typename Bits, typename Value>
NumberDecoder DecoderOf(bool swap) {
  return swap ? Decode<Bits, Value, true> : Decode<Bits, Value, false>;
}

}  // namespace

NumberDecoder NumberDecoderFor(std::string_view code, bool swap) {
  if (code == "f8") return DecoderOf<std::uint64_t, double>(swap);
  if (code == "f4") return DecoderOf<std::uint32_t, float>(swap);
  if (code == "f2") return swap ? DecodeHalf<true> : DecodeHalf<false>;
  if (code == "i1") return DecoderOf<std::uint8_t, std::int8_t>(false);
  if (code == "u1") return DecoderOf<std::uint8_t, std::uint8_t>(false);
  if (code == "i2") return DecoderOf<std::uint16_t, std::int16_t>(swap);
  if (code == "u2") return DecoderOf<std::uint16_t, std::uint16_t>(swap);
  if (code == "i4") return DecoderOf<std::uint32_t, std::int32_t>(swap);
  if (code == "u4") return DecoderOf<std::uint32_t, std::uint32_t>(swap);
  if (code == "i8") return DecoderOf<std::uint64_t, std::int64_t>(swap);
  if (code == "u8") return DecoderOf<std::uint64_t, std::uint64_t>(swap);
  return nullptr;
}
