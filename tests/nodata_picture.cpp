// A grid with no-data drawn to PNG, PPM or BMP by the streaming encoders, for the exact
// model's pixel-by-pixel check before the readers hand NaN on:
//   nodata_picture GRID CELL OUTPUT [alpha | #RRGGBB | default] [MIN MAX]
// GRID: rows of numbers, top row first, "nan" for no-data. The range, unless given, is the
// smallest and largest value that is not no-data. Exit 1 with the error on standard error.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/stream_picture.h"
#include "runtime/errors.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5 && argc != 7) {
    std::fprintf(stderr,
                 "usage: nodata_picture GRID CELL OUTPUT [alpha | #RRGGBB | default] [MIN MAX]\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::vector<double> values;
  int columns = 0, rows = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    int count = 0;
    for (std::string word; words >> word; ++count)
      values.push_back(std::strtod(word.c_str(), nullptr));
    if (count == 0) continue;
    columns = count;
    ++rows;
  }
  try {
    const Grid grid(columns, rows, values);
    GridRange range{NAN, NAN};
    for (int c = 0; c < columns; ++c) {  // column by column, as RangeOf
      for (int r = 0; r < rows; ++r) {
        const double v = grid(c, r);
        if (std::isnan(v)) continue;
        if (std::isnan(range.Min) || v < range.Min) range.Min = v;
        if (std::isnan(range.Max) || v > range.Max) range.Max = v;
      }
    }
    StreamOptions options;
    options.threads = 2;
    if (argc >= 5 && std::string(argv[4]) == "alpha") {
      options.noDataAlpha = true;
    } else if (argc >= 5 && argv[4][0] == '#') {
      const unsigned long rgb = std::strtoul(argv[4] + 1, nullptr, 16);
      options.noDataColour =
          TColor(rgb >> 16 & 0xFF) | TColor(rgb & 0xFF00) | TColor(rgb & 0xFF) << 16;
    }
    if (argc == 7) range = {std::strtod(argv[5], nullptr), std::strtod(argv[6], nullptr)};
    const std::string output = argv[3];
    StreamFormat format = StreamFormat::Png;
    if (!StreamFormatFor(output.substr(output.rfind('.') + 1), format)) return 2;
    std::ofstream out(output, std::ios::binary);
    StreamPicture(
        FieldLayout{grid.View(), std::atoi(argv[2])}, range.Min, range.Max, format,
        [&](const char* data, std::size_t size) { out.write(data, std::streamsize(size)); },
        options);
    return out.good() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
