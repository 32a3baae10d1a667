// A grid held once, in memory, and its picture written as the command line writes it: what
// the picture side takes beyond the grid's own values, measured from outside by
// picture_memory_test.py.
//
//   picture_memory COLUMNS ROWS CELL FORMAT THREADS OUTPUT   writes the picture
//   picture_memory COLUMNS ROWS CELL none 1 -                only makes the grid
//   picture_memory --budget                                   prints the bytes a picture
//                                                             into a stream may hold
#include <cstdio>
#include <cstdlib>
#include <string>

#include "colour/field.h"
#include "io/output_file.h"
#include "picture/write_picture.h"
#include "runtime/errors.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--budget") {
    // The pieces' budget, and what a stream holds back on top of it.
    std::printf("%zu\n", kPictureBudget + kHeldBackBytes);
    return 0;
  }
  if (argc != 7) {
    std::fprintf(stderr, "usage: picture_memory COLUMNS ROWS CELL FORMAT THREADS OUTPUT\n");
    return 2;
  }
  const int columns = std::atoi(argv[1]), rows = std::atoi(argv[2]), cell = std::atoi(argv[3]);
  const std::string format = argv[4], output = argv[6];
  try {
    // Values that change from node to node, so that the picture does not compress away.
    Grid grid(columns, rows);
    for (int r = 0; r < rows; ++r) {
      double* row = grid.Row(r);
      for (int c = 0; c < columns; ++c) row[c] = double((c * 7919L + r * 104729L) % 1000);
    }
    const FieldLayout field{grid.View(), cell};
    if (format == "none") return 0;
    StreamOptions options;
    options.threads = std::atoi(argv[5]);
    CheckPictureSize(output, format, field.Width(), field.Height());
    OutputFile file(output);
    WritePicture(field, 0, 999, output, format, options, file);
    file.Commit();
  } catch (const Exception& e) {
    std::fprintf(stderr, "picture_memory: %s\n", e.what());
    return 1;
  }
  return 0;
}
