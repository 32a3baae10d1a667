#pragma once
// Three finite doubles from the first 24 bytes of a fuzzer's input, as bit patterns.
#include <cmath>
#include <cstddef>
#include <cstring>

// False when the input is shorter or a pattern is an infinity or a NaN.
inline bool ThreeFiniteDoubles(const unsigned char* data, std::size_t size, double (&v)[3]) {
  if (size < sizeof v) return false;
  std::memcpy(v, data, sizeof v);
  for (double x : v) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}
