#pragma once
// The pictures colourfield writes itself (PNG, PPM, BMP), without Qt: the format a file's name
// asks for, the sizes these formats hold, and the field, with its figure, written in pieces.
// The command line runs on these alone where the picture is one of them (no Qt is loaded);
// picture/write_picture.h adds the formats Qt writes, through the same functions.
#include <cstddef>
#include <optional>
#include <string>

#include "figure/figure.h"
#include "figure/figure_picture.h"
#include "io/node_source.h"
#include "io/output_file.h"
#include "io/picture_source.h"
#include "io/stream_picture.h"

// Bytes of a picture held back where the output is a stream (standard output, a pipe), until
// the picture is complete: a picture up to this size is all or nothing even there, where
// nothing written can be taken back; a larger one flows out as it is made. On top of
// kPictureBudget, and only for streams: scripts rely on pictures this size being whole.
inline constexpr std::size_t kHeldBackBytes = std::size_t{8} << 20;

// Hands bytes on to the file, but where the file is a stream holds the first
// kHeldBackBytes back until the picture is complete. A file needs no holding: it is renamed
// into place only when complete.
class HeldBack {
 public:
  explicit HeldBack(OutputFile& file);
  HeldBack(const HeldBack&) = delete;
  HeldBack& operator=(const HeldBack&) = delete;
  void Write(const char* data, std::size_t size);
  // The picture is complete: out with the rest.
  void Release();

 private:
  OutputFile& file_;
  bool flowing_;
  std::string held_;
};

// The extension after the last dot of path's last component, in ASCII lower case; empty
// without one.
std::string PictureExtension(const std::string& path);

// The format a picture is saved in by its name: the extension, "png" without one and for "-"
// (standard output). Says nothing of whether any writer knows it.
std::string PictureFormatName(const std::string& path);

// Throws Exception "Cannot save PATH: REASON" ("standard output" for "-").
[[noreturn]] void CannotSave(const std::string& path, const std::string& reason);

// "W x H", or "W pixels wide" where the height is not known yet (0).
std::string PictureSizeText(long long width, long long height);

// Throws what CannotSave throws where a picture of width x height pixels (height 0: not known
// yet) cannot be written as format, naming the format's limit.
void CheckStreamPictureSize(const std::string& path, StreamFormat format, long long width,
                            long long height);

// Writes source as format into file through colourfield's own encoders; into a stream the
// first kHeldBackBytes are held back until the picture is complete.
void WriteStreamPicture(const PictureSource& source, StreamFormat format,
                        const StreamOptions& options, OutputFile& file);

// The field's picture as it is written: the field alone, or inside the figure that figure asks
// for (its fieldWidth, fieldHeight, min and max filled in here), what its arithmetic throws
// told at the field's pixel (PixelNamedPicture). nodes is used, not copied.
class DrawnField {
 public:
  DrawnField(const NodeSource& nodes, FieldAxis x, FieldAxis y, double Min, double Max,
             const FigureRequest& figure);
  DrawnField(const DrawnField&) = delete;
  DrawnField& operator=(const DrawnField&) = delete;
  // The whole picture: the field, or the figure around it.
  const PictureSource& Picture() const;
  // The figure's vectors, or nothing for the field alone.
  const DisplayList* List() const { return layout_ ? &layout_->List() : nullptr; }
  const FieldPicture& Field() const { return field_; }

 private:
  FieldPicture field_;
  PixelNamedPicture named_;
  std::optional<FigureLayout> layout_;
  std::optional<FigurePicture> figure_;
};

// How the command line's render names, checks and writes its pictures.
class PictureWriter {
 public:
  virtual ~PictureWriter() = default;
  // The format path is written in (PictureFormatName); throws for one this writer cannot write.
  virtual std::string FormatOf(const std::string& path) const = 0;
  // As CheckStreamPictureSize, for any format FormatOf gives.
  virtual void CheckSize(const std::string& path, const std::string& format, long long width,
                         long long height) const = 0;
  // The field of nodes (placed by x and y, coloured against Min..Max) with the figure asks
  // for, into file as format. Throws the size's refusal before any byte, the first error in
  // pixel order that the render meets, and the file's and encoders' errors.
  virtual void Write(const NodeSource& nodes, FieldAxis x, FieldAxis y, double Min, double Max,
                     const std::string& path, const std::string& format,
                     const StreamOptions& options, OutputFile& file,
                     const FigureRequest& figure) const = 0;
};

// PNG, PPM and BMP only; FormatOf throws for any other name.
const PictureWriter& StreamPictureWriter();
