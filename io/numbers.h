#pragma once
// Numbers as numpy stores them, read as doubles: IEEE binary16, 32 and 64, and integers of 8
// to 64 bits, in either byte order. Each value becomes the double numpy's astype(float64)
// makes of it: exact, but for 64-bit integers beyond 2^53, rounded to nearest (ties to even).
// NaN stays NaN (a binary16 NaN keeps its payload, as numpy keeps it).
#include <cstddef>
#include <string_view>

// n values stored one after the other at bytes, as doubles into out.
using NumberDecoder = void (*)(const char* bytes, std::size_t n, double* out);

// The decoder for a numpy type code without its byte order ("f8", "f4", "f2", "i1" to "i8",
// "u1" to "u8"), for values stored in the machine's byte order or, with swap, the other;
// null for any other code.
NumberDecoder NumberDecoderFor(std::string_view code, bool swap);
