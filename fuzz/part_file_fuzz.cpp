// The part files --join reads: any bytes, cut into files where a part file's magic begins
// (so that one input can be several parts), each put where the join reads it. The checks
// refuse them with an Exception or accept them; accepted parts are written, and what is
// written is the size the join says, or refused with an Exception. The first byte's lowest
// bit has the harness mend the files' three checks first, as this program writes them, so
// that mutations also reach what comes after the checks.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/part_file.h"
#include "runtime/errors.h"

namespace {

constexpr std::size_t kMostParts = 6;
constexpr std::size_t kHead = 88, kEnd = 40;
constexpr std::string_view kMagic(
    "\x89"
    "CFPART\n",
    8);

void PutU32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = static_cast<char>(v >> 8 * i);
}

std::uint32_t Crc(const std::string& bytes, std::size_t from, std::size_t to) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + from), static_cast<uInt>(to - from)));
}

// The header's check, the pieces' check and the end's own check, made to match.
void Mend(std::string& part) {
  if (part.size() < kHead + kEnd) return;
  PutU32(part, 80, Crc(part, 0, 80));
  const std::size_t end = part.size() - kEnd;
  PutU32(part, end + 28, Crc(part, kHead, end));
  PutU32(part, end + 32, Crc(part, end, end + 32));
}

// A file in memory for each part, reached by a path: the join opens parts by their paths.
struct Files {
  Files() {
    for (std::size_t i = 0; i < kMostParts; ++i) {
      fds[i] = memfd_create("part", 0);
      if (fds[i] < 0) std::abort();
      paths[i] = "/proc/self/fd/" + std::to_string(fds[i]);
    }
  }
  void Put(std::size_t i, const std::string& bytes) {
    if (ftruncate(fds[i], 0) != 0 ||
        pwrite(fds[i], bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      std::abort();
  }
  int fds[kMostParts];
  std::string paths[kMostParts];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  static Files files;
  const bool mend = data[0] & 1;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Cut before each magic after the first byte: the parts, in order.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() + 1 < kMostParts) {
    const std::size_t next = input.find(kMagic, start + 1);
    if (next == std::string_view::npos) break;
    parts.emplace_back(input.substr(start, next - start));
    start = next;
  }
  parts.emplace_back(input.substr(start));

  std::vector<std::string> paths;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (mend) Mend(parts[i]);
    files.Put(i, parts[i]);
    paths.push_back(files.paths[i]);
  }
  std::optional<PartJoin> join;
  try {
    join.emplace(paths);
  } catch (const Exception&) {
    return 0;
  }
  // Accepted parts: written whole, as many bytes as the join says, or refused; read through
  // again without writing they give the same answer (the files have not changed).
  long long written = 0;
  bool wrote = true, verified = true;
  try {
    join->Write([&](const char*, std::size_t n) { written += static_cast<long long>(n); });
  } catch (const Exception&) {
    wrote = false;
  }
  try {
    join->Verify();
  } catch (const Exception&) {
    verified = false;
  }
  if (wrote != verified || (wrote && written != join->Size())) std::abort();
  return 0;
}
