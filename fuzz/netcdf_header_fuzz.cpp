// Any bytes as a classic netCDF file: its header checked against its size, read through the
// same positioned reads as a file on disk. Either it passes or it is refused naming the file;
// never a crash, a hang, or memory beyond a chunk of the header.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "io/netcdf_header.h"
#include "runtime/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto read = [&](std::uint64_t offset, char* buffer, std::size_t wanted) -> std::size_t {
    if (offset >= size) return 0;
    const std::size_t n = std::min<std::size_t>(wanted, size - static_cast<std::size_t>(offset));
    std::copy_n(data + offset, n, buffer);
    return n;
  };
  try {
    CheckClassicNetcdf(read, size, "fuzz.nc");
  } catch (const Exception& error) {
    if (std::string(error.what()).rfind("fuzz.nc: ", 0) != 0) std::abort();
  }
  return 0;
}
