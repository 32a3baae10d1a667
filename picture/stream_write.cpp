/*
 * Writes PNG, PPM and BMP pictures piece by piece, without Qt. A path gives a format name, the
 * size is checked against that format, and DrawnField chooses between the bare field and a
 * decorated figure as the source. EncodePicture then feeds that source's bytes through HeldBack
 * into the output file, which is left for the caller to commit.
 */
#include "picture/stream_write.h"

#include <algorithm>
#include <string>

#include "runtime/errors.h"
#include "runtime/messages.h"

std::string PictureExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  // A leading dot marks a hidden file, not an extension: ".png" has none, while "a.b.PNG" gives
  // "png". "plot." gives an empty one, which PictureFormatName turns into PNG.
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::string PictureFormatName(const std::string& path) {
  const std::string extension = path == "-" ? std::string() : PictureExtension(path);
  return extension.empty() ? "png" : extension;
}

void CannotSave(const std::string& path, const std::string& reason) {
  throw Exception("Cannot save " +
                  (path == "-" ? std::string("standard output") : BytesText(path)) + ": " + reason);
}

std::string PictureSizeText(long long width, long long height) {
  // Without a positive height only the width is told: 300 and 0 give "300 pixels wide".
  return height > 0 ? std::to_string(width) + " x " + std::to_string(height)
                    : std::to_string(width) + " pixels wide";
}

void CheckStreamPictureSize(const std::string& path, StreamFormat format, long long width,
                            long long height) {
  const std::string problem = StreamSizeProblem(format, width, height);
  if (!problem.empty()) CannotSave(path, problem);
}

namespace {

FigureRequest Laid(FigureRequest figure, const FieldPicture& field, double Min, double Max) {
  figure.fieldWidth = field.Width();
  figure.fieldHeight = field.Height();
  figure.min = Min;
  figure.max = Max;
  return figure;
}

class StreamWriter : public PictureWriter {
 public:
  std::string FormatOf(const std::string& path) const override {
    const std::string format = PictureFormatName(path);
    StreamFormat streamed;
    if (!StreamFormatFor(format, streamed))
      CannotSave(path, "only PNG, PPM and BMP are written without Qt");
    return format;
  }
  void CheckSize(const std::string& path, const std::string& format, long long width,
                 long long height) const override {
    CheckStreamPictureSize(path, Streamed(path, format), width, height);
  }
  void Write(const NodeSource& nodes, FieldAxis x, FieldAxis y, double Min, double Max,
             const std::string& path, const std::string& format, const StreamOptions& options,
             OutputFile& file, const FigureRequest& figure) const override {
    const StreamFormat streamed = Streamed(path, format);
    // The field's own size is tested before anything is built from the nodes.
    CheckStreamPictureSize(path, streamed, x.Pixels(), y.Pixels());
    const DrawnField drawn(nodes, x, y, Min, Max, figure);
    const PictureSource& picture = drawn.Picture();
    // A decorated figure has a size of its own, so the picture really written is checked again.
    CheckStreamPictureSize(path, streamed, picture.Width(), picture.Height());
    WriteStreamPicture(picture, streamed, options, file);
  }

 private:
  static StreamFormat Streamed(const std::string& path, const std::string& format) {
    StreamFormat streamed;
    if (!StreamFormatFor(format, streamed))
      CannotSave(path, "only PNG, PPM and BMP are written without Qt");
    return streamed;
  }
};

}  // namespace

// Bytes sent to a stream cannot be taken back, so the first ones wait in memory, where an early
// drawing error can still leave the stream untouched. Other outputs flow from the start.
HeldBack::HeldBack(OutputFile& file) : file_(file), flowing_(!file.IsStream()) {
  if (!flowing_) held_.reserve(kHeldBackBytes);  // one allocation, never grown
}

void HeldBack::Write(const char* data, std::size_t size) {
  if (!flowing_ && held_.size() + size <= kHeldBackBytes) {
    held_.append(data, size);
    return;
  }
  // The first write that does not fit ends the holding for good; held bytes go out before the new
  // ones to keep the order.
  Release();
  file_.Write(data, size);
}

void HeldBack::Release() {
  flowing_ = true;
  if (!held_.empty()) file_.Write(held_.data(), held_.size());
  // Swapping with an empty string gives the memory back, which clear() need not do. A second
  // Release then writes nothing.
  std::string().swap(held_);
}

void WriteStreamPicture(const PictureSource& source, StreamFormat format,
                        const StreamOptions& options, OutputFile& file) {
  HeldBack out(file);
  EncodePicture(
      source, format, [&](const char* data, std::size_t size) { out.Write(data, size); }, options);
  // A small picture may still be held entirely and would otherwise never reach the file. An
  // exception from EncodePicture skips this.
  out.Release();
}

DrawnField::DrawnField(const NodeSource& nodes, FieldAxis x, FieldAxis y, double Min, double Max,
                       const FigureRequest& figure)
    : field_(nodes, x, y, Min, Max), named_(field_) {
  if (!Decorated(figure)) return;
  // The layout must exist before the figure that is built from it; without decoration both stay
  // empty.
  layout_.emplace(Laid(figure, field_, Min, Max));
  figure_.emplace(named_, *layout_);
}

// The reference points into this object, so the DrawnField must outlive its use.
const PictureSource& DrawnField::Picture() const {
  return figure_ ? static_cast<const PictureSource&>(*figure_) : named_;
}

const PictureWriter& StreamPictureWriter() {
  static const StreamWriter writer;
  return writer;
}
