// --render: the field picture of a grid file, streamed in strips for PNG, PPM and BMP, made
// whole for the formats only Qt writes.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <string>
#include <thread>

#include "cli/modes.h"
#include "cli/progress.h"
#include "colour/field.h"
#include "io/grid_file.h"
#include "io/input.h"
#include "io/output_file.h"
#include "io/stream_picture.h"
#include "picture/messages.h"
#include "picture/picture.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"

namespace {

Grid ReadNodes(const std::string& path) {
  Input input(path);
  return ReadGridFile([&](char* buffer, std::size_t size) { return input.Read(buffer, size); });
}

// Pictures in the formats Qt writes whole are made whole, in memory: up to this many pixels.
constexpr long long kWholePixels = 1 << 22;

// Hands bytes on to the file, but where the file is a stream (standard output, a pipe)
// holds the first megabytes back until the picture is complete: a picture that small is all
// or nothing even there, where nothing written can be taken back. A file needs no holding:
// it is renamed into place only when complete.
class HeldBack {
 public:
  explicit HeldBack(OutputFile& file) : file_(file), flowing_(!file.IsStream()) {
    if (!flowing_) held_.reserve(kHeld);  // one allocation, never grown
  }
  void Write(const char* data, std::size_t size) {
    if (!flowing_ && held_.size() + size <= kHeld) {
      held_.append(data, size);
      return;
    }
    Release();
    file_.Write(data, size);
  }
  // The picture is complete: out with the rest.
  void Release() {
    flowing_ = true;
    if (!held_.empty()) file_.Write(held_.data(), held_.size());
    std::string().swap(held_);
  }

 private:
  static constexpr std::size_t kHeld = std::size_t{8} << 20;
  OutputFile& file_;
  bool flowing_;
  std::string held_;
};

// A picture in a format only Qt writes, encoded whole before a byte goes to the file: an
// encoder's failure leaves the file as it was.
void WriteWhole(const QImage& picture, const std::string& format, OutputFile& file,
                const std::string& path) {
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArray::fromStdString(format));
    if (!writer.write(picture))
      throw Exception("Cannot save " + BytesText(path) + ": " + writer.errorString().toStdString());
  }
  file.Write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  file.Commit();
}

}  // namespace

void RunRender(const RenderRequest& request) {
  // An unknown format is told before anything is read or made, and a target that cannot be
  // replaced before the grid is read: both in a moment, whatever the grid's size. The file
  // is opened once, here, and the picture goes into it.
  const std::string format = SaveFormatOf(request.output);
  StreamFormat streamed;
  const bool streaming = StreamFormatFor(format, streamed);
  OutputFile file(request.output);
  const Grid nodes = ReadNodes(request.grid);
  const GridRange range = request.fixedRange
                              ? GridRange{StrToFloat(request.min), StrToFloat(request.max)}
                              : RangeOf(nodes.View());
  const FieldLayout field{nodes.View(), request.cell};

  StreamOptions options;
  options.threads = request.threads > 0
                        ? request.threads
                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  options.legend = request.legend;
  options.decimalSeparator = LocaleDecimalSeparator();
  ProgressLine progress(STDERR_FILENO, field.Width());
  if (!request.quiet) {
    options.progress = [&](long long done, long long total) { progress.Report(done, total); };
  }
  if (streaming) {
    HeldBack out(file);
    StreamPicture(
        field, range.Min, range.Max, streamed,
        [&](const char* data, std::size_t size) { out.Write(data, size); }, options);
    out.Release();
    file.Commit();
    return;
  }
  const long long pixels = field.Width() * (field.Height() + (request.legend ? LegendHeight() : 0));
  if (pixels > kWholePixels) {
    throw Exception("Cannot save " + BytesText(request.output) + ": " + format +
                    " is written whole, at most " + std::to_string(kWholePixels) +
                    " pixels (PNG, PPM, BMP: any size)");
  }
  std::string ppm;
  StreamPicture(
      field, range.Min, range.Max, StreamFormat::Ppm,
      [&](const char* data, std::size_t size) { ppm.append(data, size); }, options);
  const QImage picture = QImage::fromData(reinterpret_cast<const uchar*>(ppm.data()),
                                          static_cast<int>(ppm.size()), "PPM");
  WriteWhole(picture, format, file, request.output);
}
