#pragma once
// A grid file and its rewriting in place, for the tests that a render's nodes are of one
// version of the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

// 3 x 3 float64 nodes first, first + 1, ... as an .npy, row by row or column by column.
inline std::string Npy3x3(double first, bool fortran) {
  std::string header = std::string("{'descr': '<f8', 'fortran_order': ") +
                       (fortran ? "True" : "False") + ", 'shape': (3, 3), }";
  header.resize(128 - 10 - 1, ' ');
  header += '\n';
  std::string bytes = std::string("\x93NUMPY\x01\x00", 8) + char(header.size()) + '\0' + header;
  for (int i = 0; i < 9; ++i) {
    const double value = first + i;
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  return bytes;
}

// Rewrites the file in place, the same file as a writer through a memory map leaves it, and
// (where keepModified) with its modification time put back. Rewritten again until a stat tells
// it, where the file system's clock is coarser than the time this takes.
inline void RewriteInPlace(const std::filesystem::path& path, const std::string& bytes,
                           bool keepModified = false) {
  struct stat before, after;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  do {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, off_t(bytes.size())), 0);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    if (keepModified) {
      ASSERT_EQ(::futimens(fd, times), 0);
    }
    ::close(fd);
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    if (after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (true);
}
