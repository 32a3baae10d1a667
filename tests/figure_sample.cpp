// Writes a figure of a small test field to a PNG and prints its texts, one a line, each after
// the box it stands in ("LEFT TOP WIDTH HEIGHT<tab>TEXT"): what the OCR test reads back, and
// what the figure benchmark times. Usage:
//   figure_sample OUT.png WIDTH HEIGHT [below|right|none] [--title T] [--label L]
//                 [--axes LEFT RIGHT TOP BOTTOM] [--range MIN MAX] [--threads N] [--plain]
// --plain writes the field alone, for comparison.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "figure/figure.h"
#include "figure/figure_picture.h"
#include "io/stream_picture.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: figure_sample OUT.png WIDTH HEIGHT [below|right|none] [options]\n";
    return 2;
  }
  try {
    FigureRequest request;
    request.fieldWidth = std::atoll(argv[2]);
    request.fieldHeight = std::atoll(argv[3]);
    request.min = 440;
    request.max = 470;
    int threads = 1;
    bool plain = false;
    for (int i = 4; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "below")
        request.bar = BarPlace::kBelow;
      else if (a == "right")
        request.bar = BarPlace::kRight;
      else if (a == "none")
        request.bar = BarPlace::kNone;
      else if (a == "--title")
        request.title = argv[++i];
      else if (a == "--label")
        request.label = argv[++i];
      else if (a == "--threads")
        threads = std::atoi(argv[++i]);
      else if (a == "--plain")
        plain = true;
      else if (a == "--range") {
        request.min = StrToFloat(argv[i + 1], ".");
        request.max = StrToFloat(argv[i + 2], ".");
        i += 2;
      } else if (a == "--axes") {
        FieldCoordinates c{};
        c.left = StrToFloat(argv[i + 1], ".");
        c.right = StrToFloat(argv[i + 2], ".");
        c.top = StrToFloat(argv[i + 3], ".");
        c.bottom = StrToFloat(argv[i + 4], ".");
        request.axes = c;
        i += 4;
      } else {
        std::cerr << "figure_sample: unknown argument " << a << "\n";
        return 2;
      }
    }
    // A field whose corners span the range: every colour of the scale appears.
    const int columns = 3, rows = 3;
    const double span = request.max - request.min;
    std::vector<double> nodes = {request.min,
                                 request.min + span / 4,
                                 request.min + span / 2,
                                 request.min + span / 4,
                                 request.min + span / 2,
                                 request.min + 3 * span / 4,
                                 request.min + span / 2,
                                 request.min + 3 * span / 4,
                                 request.max};
    if ((request.fieldWidth - 1) % (columns - 1) != 0 && request.fieldWidth % (columns - 1) != 0)
      throw Exception("the sample field's width must be even");
    // (C - 1) * spacing pixels: the field as the picture sources make it today.
    const int spacingX = int(request.fieldWidth / (columns - 1));
    const int spacingY = int(request.fieldHeight / (rows - 1));
    if (spacingX != spacingY) throw Exception("the sample field must be square");
    const GridView grid(nodes.data(), columns, rows, 1, columns);
    const FieldPicture field(FieldLayout{grid, spacingX}, request.min, request.max);
    request.fieldWidth = field.Width();
    request.fieldHeight = field.Height();
    const FigureLayout layout(request);
    const FigurePicture figure(field, layout);
    StreamOptions options;
    options.threads = threads;
    std::ofstream out(argv[1], std::ios::binary);
    const PictureSource& source = plain ? static_cast<const PictureSource&>(field) : figure;
    EncodePicture(
        source, StreamFormat::Png,
        [&](const char* data, std::size_t size) { out.write(data, std::streamsize(size)); },
        options);
    if (!out.flush()) throw Exception(std::string("cannot write ") + argv[1]);
    for (const TextRun& t : layout.List().texts) {
      const long long ascent = std::llround(std::ceil(t.ascent));
      const long long descent = std::llround(std::ceil(t.descent));
      const long long width = std::llround(std::ceil(t.width));
      const long long x = std::llround(t.x), y = std::llround(t.baseline);
      if (t.rotated) {
        std::cout << x - ascent << " " << y - width << " " << ascent + descent << " " << width;
      } else {
        std::cout << x << " " << y - ascent << " " << width << " " << ascent + descent;
      }
      std::cout << "\t" << t.text << "\n";
    }
    return 0;
  } catch (const Exception& e) {
    std::cerr << "figure_sample: " << e.what() << "\n";
    return 1;
  }
}
