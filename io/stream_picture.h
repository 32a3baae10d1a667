#pragma once
// A picture of any size in PNG, PPM or BMP, made and written in pieces, never whole: each
// piece is drawn (and for PNG filtered and compressed) on its own, on as many threads as
// asked and the memory budget allows, and the pieces are written in order. The bytes do not
// depend on the number of threads.
#include <cstddef>
#include <functional>
#include <string>

#include "io/encoder.h"
#include "io/picture_source.h"

// Receives the file's bytes, in order; throws to stop the picture.
using ByteSink = std::function<void(const char* data, std::size_t size)>;

// Told of the rows written so far, as they are.
using ProgressReport = std::function<void(long long rowsDone, long long rowsTotal)>;

// The memory the pieces and the workers take together, at most, whatever the number of
// threads: room for a few workers' pieces and their compressors.
inline constexpr std::size_t kPictureBudget = std::size_t{8} << 20;

struct StreamOptions {
  int threads = 1;                      // drawing and compressing threads, 1 or more
  ProgressReport progress;              // optional
  std::size_t budget = kPictureBudget;  // bytes for pieces and workers (threads beyond wait)
  // No-data pixels: transparent in PNG (set only where the picture has such pixels and no
  // colour was asked for them: the file gains an alpha channel), noDataColour elsewhere.
  bool noDataAlpha = false;
  TColor noDataColour = kDefaultNoDataColour;
};

// Writes source to sink as format, in order. Throws Exception for an empty picture or one
// too large for the format (before any byte is written) and the first error in pixel order
// that drawing meets, as drawing on one thread meets it; bytes already handed to sink stay
// handed. Its pieces and workers stay within options.budget whatever the picture's size and
// the threads asked for (threads beyond wait).
void EncodePicture(const PictureSource& source, StreamFormat format, const ByteSink& sink,
                   const StreamOptions& options);

// A run of a picture's pieces, made apart from the rest: what a part of the file holds and
// what the file's end needs of it.
struct PieceRun {
  unsigned long long bytes = 0;  // the pieces' bytes handed to the sink
  unsigned long check = 1;       // adler32 of the pieces' raw bytes, all of them in order (PNG)
  long long rawSize = 0;         // their length
};

// The file's first bytes, as EncodePicture writes them for source as format. Throws as
// EncodePicture does before any byte.
std::string PictureHeader(const PictureSource& source, StreamFormat format,
                          const StreamOptions& options);

// Makes pieces first to first + count - 1 of the picture EncodePicture makes of source as
// format (PictureCut's pieces) and hands their bytes to sink, in order, exactly as
// EncodePicture hands them, without the file's header and trailer. count may be 0. Throws as
// EncodePicture does, and Exception for a run beyond the picture's pieces.
PieceRun EncodePieces(const PictureSource& source, StreamFormat format, long long first,
                      long long count, const ByteSink& sink, const StreamOptions& options);

// The field against Min..Max, pixel for pixel as RenderField, written to sink as format by
// EncodePicture.
void StreamPicture(const FieldLayout& field, double Min, double Max, StreamFormat format,
                   const ByteSink& sink, const StreamOptions& options);
