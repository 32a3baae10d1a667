#pragma once
// A field picture of any size, made and written in strips, never whole: each strip is
// rendered (and for PNG filtered and compressed) on its own, on as many threads as asked,
// and the strips are written in order. The bytes do not depend on the number of threads:
// the strips are cut by the picture's width alone and compressed independently.
#include <cstddef>
#include <functional>
#include <string>

#include "colour/render.h"

enum class StreamFormat { Png, Ppm, Bmp };

// The format named by a file's extension (any case), or false when it is none of these.
bool StreamFormatFor(const std::string& extension, StreamFormat& format);

// Receives the file's bytes, in order; throws to stop the render.
using ByteSink = std::function<void(const char* data, std::size_t size)>;

// Told of the rows written so far, as they are.
using ProgressReport = std::function<void(long long rowsDone, long long rowsTotal)>;

struct StreamOptions {
  int threads = 1;          // rendering and compressing threads, 1 or more
  ProgressReport progress;  // optional
  bool legend = false;      // a colour bar below the field, labelled with the stops' values
  std::string decimalSeparator = ".";  // for the legend's labels
};

// The largest picture side the stream takes, and the largest width: one row of any
// picture must fit the memory bound many times over.
inline constexpr long long kMaxStreamSide = 0x7FFFFFFF;
inline constexpr long long kMaxStreamWidth = 1 << 22;

// Rows the legend adds below the field.
int LegendHeight();

// Renders the field against Min..Max, pixel for pixel as RenderField, and writes it to
// sink as format. Throws Exception for a picture too large for the format (before any byte
// is written) and the first error in pixel order that the render meets, as a render on one
// thread meets it; bytes already handed to sink stay handed. Peak memory is a few strips,
// whatever the picture's size.
void StreamPicture(const FieldLayout& field, double Min, double Max, StreamFormat format,
                   const ByteSink& sink, const StreamOptions& options);
