#pragma once
// A picture made in parts by separate processes and joined byte for byte. WritePart writes
// part K of N of a picture (a contiguous run of its pieces) as a part file; PartJoin checks a
// list of part files (one render, every part once, in order) and writes the file one process
// would have written, copying the parts' bytes, never drawing or compressing. Errors are
// Exceptions naming the file and what is wrong with it.
//
// A part file, integers little-endian:
//   header (88 bytes): "\x89CFPART\n", version (u32, 2), K (u32), N (u32), format (u32: 1 PNG,
//     2 PPM, 3 BMP), width (u64), height (u64), the picture's pieces (u64), the part's first
//     piece (u64) and count (u64), render identity (u64), bytes of the file's header carried
//     (u64: part 1 only), CRC-32 of the 80 bytes before it (u32), 0 (u32);
//   the file's header bytes (part 1), then the part's pieces as the file holds them;
//   end (40 bytes): "\x89CFEND\r\n", bytes of the pieces (u64), their raw length (u64),
//     adler32 of their raw bytes (u32: what PNG's trailer needs; 1 for PPM and BMP), CRC-32
//     of everything between header and end (u32), CRC-32 of the end's 32 bytes before it
//     (u32), 0 (u32).
// The end comes last because a part is written as it is made, into a stream if need be. Its
// own check came with version 2: the raw length and adler32 go into the joined file's check
// as they are, so a damaged one would make a picture that fails it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/encoder.h"
#include "io/picture_source.h"
#include "io/stream_picture.h"

inline constexpr int kMaxParts = 10000;

// The pieces part (1 to parts) of parts holds of a picture of pieces pieces: as equal as
// whole pieces allow, in order; none where parts exceed pieces (such a part is still made
// and joined: an empty run).
struct PartPieces {
  long long first = 0, count = 0;
};
PartPieces PiecesOfPart(long long pieces, int part, int parts);

// Everything a picture's bytes depend on, for RenderIdentity.
struct RenderInputs {
  std::uint64_t gridCheck = 0;  // the grid survey's check of the values and their places
  long long columns = 0, rows = 0;
  double min = 0, max = 0;  // the range the colours are taken against
  // The field's pixels across and down (the picture's width and height hold what lies around
  // them too), and whether its rows are drawn last first.
  long long fieldWidth = 0, fieldHeight = 0;
  bool flipped = false;
  std::string figure;  // everything drawn around the field, described in full
  // The no-data the render was given: whether the raster's own counts (not with --nodata
  // none), and the value --nodata gives, as a number (-9999 and -9999.0 are one render).
  bool rasterNoData = true;
  std::optional<double> noData;
  std::uint32_t noDataColour = 0;
  StreamFormat format = StreamFormat::Png;
  long long width = 0, height = 0;
};

// A 64-bit identity of one render: equal inputs give equal identities on any machine; any
// difference, almost surely a different one.
std::uint64_t RenderIdentity(const RenderInputs& inputs);

// The format of the picture a part file at path is part of: named by its extension after a
// final ".part" is set aside (field.ppm.part, field-3.bmp.part), PNG for none or "-";
// extension is set to what was found, in lower case (empty for none). False where it names
// a format not made in parts.
bool PartFormatFor(const std::string& path, StreamFormat& format, std::string& extension);

// Writes part of parts (1 <= part <= parts <= kMaxParts) of the picture EncodePicture makes
// of source as format, as a part file, into sink. Throws as EncodePicture does.
void WritePart(const PictureSource& source, StreamFormat format, int part, int parts,
               std::uint64_t identity, const ByteSink& sink, const StreamOptions& options);

class PartJoin {
 public:
  // Reads and checks each part file's header and end, and that they make one picture: "PATH
  // is not a colourfield part file", "PATH is cut short", "PATH is damaged", "Cannot read
  // PATH: a part file must be a file, not a stream" (never waiting on a FIFO), "PATH is from
  // another render than PATH1", "part 3 of 5 comes before part 2", "part 4 of 5 is missing",
  // "part 2 of 5 is given twice", as Exceptions. Holds no file open.
  explicit PartJoin(const std::vector<std::string>& paths);
  StreamFormat Format() const { return format_; }
  // The bytes Write writes.
  long long Size() const;
  // Writes the joined file into sink: the header part 1 carries, the parts' pieces in order
  // copied through a small buffer, the trailer made from the parts' checks. Throws for a
  // part that has changed since it was checked or whose bytes do not match their CRC-32,
  // and what sink throws.
  void Write(const ByteSink& sink) const;
  // Reads every part's bytes against their CRC-32 without writing them, for a target where
  // what is written stays written (a stream); throws as Write does.
  void Verify() const;

 private:
  struct Part {
    std::string path;
    std::string head;  // the header's bytes, to see that the file is still the one checked
    int part = 0, parts = 0;
    long long size = 0, carried = 0, bytes = 0, rawSize = 0;
    unsigned long check = 1, crc = 0;
  };
  // Checks part's bytes (its carried header and pieces) and hands them to sink, if any.
  void CopyPart(const Part& part, const ByteSink* sink) const;
  std::vector<Part> parts_;
  std::uint64_t identity_ = 0;
  StreamFormat format_ = StreamFormat::Png;
  long long width_ = 0, height_ = 0;
};
