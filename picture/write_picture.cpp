#include "picture/write_picture.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <string>

#include "figure/figure_picture.h"
#include "io/picture_source.h"
#include "picture/picture.h"
#include "picture/vector_picture.h"
#include "runtime/errors.h"
#include "runtime/messages.h"

namespace {

// A finished image as a source for the encoders.
class ImageSource : public PictureSource {
 public:
  explicit ImageSource(const QImage& image) : image_(image) {}
  long long Width() const override { return image_.width(); }
  long long Height() const override { return image_.height(); }
  void Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
            int columns) const override {
    constexpr int kRun = 1024;
    TColor run[kRun];
    for (int y = firstRow; y < firstRow + rows; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image_.constScanLine(y));
      for (int x = firstColumn; x < firstColumn + columns; x += kRun) {
        const int count = std::min(kRun, firstColumn + columns - x);
        for (int i = 0; i < count; ++i) run[i] = FromQRgb(line[x + i]);
        target.SetPixels(x, y, run, count);
      }
    }
  }

 private:
  const QImage& image_;  // RGB32
};

// Writes into an image (RGB32, or ARGB32 for transparent no-data) through its scan lines,
// no-data pixels as noData.
class FileImageTarget : public PixelTarget {
 public:
  FileImageTarget(QImage& image, QRgb noData)
      : bits_(image.bits()), stride_(std::ptrdiff_t(image.bytesPerLine())), noData_(noData) {}
  void SetPixel(int x, int y, TColor colour) override { SetPixels(x, y, &colour, 1); }
  void SetPixels(int x, int y, const TColor* colours, int count) override {
    QRgb* line = reinterpret_cast<QRgb*>(bits_ + std::ptrdiff_t(y) * stride_) + x;
    for (int i = 0; i < count; ++i)
      line[i] = colours[i] == kNoDataColour ? noData_ : ToQRgb(colours[i]);
  }

 private:
  uchar* bits_;
  std::ptrdiff_t stride_;
  QRgb noData_;
};

// Whether Qt's writer of format keeps a transparent pixel transparent: a 2 x 1 picture with
// one is written and read back. Asked only of pictures that have no-data pixels.
bool KeepsAlpha(const std::string& format) {
  QImage probe(2, 1, QImage::Format_ARGB32);
  probe.setPixel(0, 0, 0x00000000u);
  probe.setPixel(1, 0, 0xFFFF0000u);
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, QByteArray::fromStdString(format)).write(probe)) return false;
  }
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  const QImage back = QImageReader(&buffer, QByteArray::fromStdString(format)).read();
  return !back.isNull() && back.hasAlphaChannel() && qAlpha(back.pixel(0, 0)) == 0 &&
         qAlpha(back.pixel(1, 0)) == 255;
}

// The picture drawn whole into an image, a band of rows at a time for the progress line;
// no-data pixels transparent in an ARGB32 image where the format keeps that (and they are
// asked to be), in options.noDataColour elsewhere.
QImage Drawn(const PictureSource& source, const std::string& path, const std::string& format,
             const StreamOptions& options) {
  const ProgressReport& progress = options.progress;
  const int width = static_cast<int>(source.Width()), height = static_cast<int>(source.Height());
  const bool alpha = options.noDataAlpha && KeepsAlpha(format);
  QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull())
    CannotSave(path, "not enough memory for a " + PictureSizeText(width, height) + " picture");
  FileImageTarget target(image, alpha ? 0x00000000u : ToQRgb(options.noDataColour));
  const int band = std::max(1, (1 << 20) / width);
  for (int y = 0; y < height; y += band) {
    const int rows = std::min(band, height - y);
    source.Draw(target, y, rows, 0, width);
    if (progress) progress(y + rows, height);
  }
  return image;
}

}  // namespace

namespace {

// The formats only Qt writes: icons up to kIconSide a side, the rest up to kWholeSide.
void CheckSides(const std::string& path, const std::string& format, long long width,
                long long height) {
  const bool icon = format == "ico" || format == "cur";
  const long long side = icon ? kIconSide : kWholeSide;
  if (width > side || height > side) {
    CannotSave(path, format + " holds at most " + std::to_string(side) +
                         " pixels a side; this picture is " + PictureSizeText(width, height) +
                         (icon ? "" : " (PNG, PPM, BMP: any size)"));
  }
}

}  // namespace

void CheckPictureSize(const std::string& path, const std::string& format, long long width,
                      long long height) {
  VectorFormat vector;
  if (VectorFormatFor(format, vector)) {
    CheckVectorSize(path, vector, width, height);
    return;
  }
  StreamFormat streamed;
  if (StreamFormatFor(format, streamed)) {
    CheckStreamPictureSize(path, streamed, width, height);
    return;
  }
  // Not known yet, the height is at least a row.
  if (width * std::max(height, 1LL) > kWholePixels) {
    CannotSave(path, format + " is written whole, at most " + std::to_string(kWholePixels) +
                         " pixels (PNG, PPM, BMP: any size)");
  }
  CheckSides(path, format, width, height);
}

namespace {

// source is the whole picture; list, where given, the figure it draws (SVG and PDF draw its
// vectors as such), the field alone otherwise.
void WriteField(const PictureSource& source, const std::string& path, const std::string& format,
                const StreamOptions& options, OutputFile& file, const DisplayList* list = nullptr,
                const std::string& title = {}) {
  VectorFormat vector;
  if (VectorFormatFor(format, vector)) {
    VectorOptions vectorOptions;
    vectorOptions.metadata = options.metadata;
    if (options.metadata.dpi > 0) vectorOptions.dpi = options.metadata.dpi;
    vectorOptions.title = title;
    vectorOptions.noDataAlpha = options.noDataAlpha;
    vectorOptions.noDataColour = options.noDataColour;
    WriteVectorPicture(list ? *list : FieldAlone(source.Width(), source.Height()), source, vector,
                       vectorOptions, path, file);
    return;
  }
  StreamFormat streamed;
  if (!StreamFormatFor(format, streamed)) {
    WriteImage(Drawn(source, path, format, options), path, format, file);
    return;
  }
  WriteStreamPicture(source, streamed, options, file);
}

}  // namespace

void WritePicture(const FieldLayout& field, double Min, double Max, const std::string& path,
                  const std::string& format, const StreamOptions& options, OutputFile& file) {
  CheckPictureSize(path, format, field.Width(), field.Height());
  WriteField(FieldPicture(field, Min, Max), path, format, options, file);
}

void WritePicture(const NodeSource& nodes, FieldAxis x, FieldAxis y, double Min, double Max,
                  const std::string& path, const std::string& format, const StreamOptions& options,
                  OutputFile& file, const FigureRequest& figure) {
  CheckPictureSize(path, format, x.Pixels(), y.Pixels());
  const DrawnField drawn(nodes, x, y, Min, Max, figure);
  const PictureSource& picture = drawn.Picture();
  VectorFormat vector;
  // SVG and PDF hold the field's pixels whole (checked above), the rest as vectors.
  if (!VectorFormatFor(format, vector))
    CheckPictureSize(path, format, picture.Width(), picture.Height());
  WriteField(picture, path, format, options, file, drawn.List(), figure.title);
}

namespace {

// Every format SaveFormats offers.
class AnyFormatWriter : public PictureWriter {
 public:
  std::string FormatOf(const std::string& path) const override { return SaveFormatOf(path); }
  void CheckSize(const std::string& path, const std::string& format, long long width,
                 long long height) const override {
    CheckPictureSize(path, format, width, height);
  }
  void Write(const NodeSource& nodes, FieldAxis x, FieldAxis y, double Min, double Max,
             const std::string& path, const std::string& format, const StreamOptions& options,
             OutputFile& file, const FigureRequest& figure) const override {
    WritePicture(nodes, x, y, Min, Max, path, format, options, file, figure);
  }
};

}  // namespace

const PictureWriter& AnyPictureWriter() {
  static const AnyFormatWriter writer;
  return writer;
}

void WriteImage(const QImage& image, const std::string& path, const std::string& format,
                OutputFile& file, const PictureMetadata& metadata) {
  if (image.isNull()) CannotSave(path, "the picture is empty");
  VectorFormat vector;
  if (VectorFormatFor(format, vector)) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    VectorOptions options;
    options.metadata = metadata;
    WriteVectorPicture(FieldAlone(rgb.width(), rgb.height()), ImageSource(rgb), vector, options,
                       path, file);
    return;
  }
  StreamFormat streamed;
  if (StreamFormatFor(format, streamed)) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    StreamOptions options;
    options.metadata = metadata;
    EncodePicture(
        ImageSource(rgb), streamed,
        [&](const char* data, std::size_t size) { file.Write(data, size); }, options);
    return;
  }
  CheckSides(path, format, image.width(), image.height());
  // Encoded before anything is written: an encoder's failure writes nothing.
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArray::fromStdString(format));
    if (!writer.write(image)) CannotSave(path, writer.errorString().toStdString());
  }
  constexpr qsizetype kChunk = 1 << 16;
  for (qsizetype done = 0; done < bytes.size(); done += kChunk)
    file.Write(bytes.constData() + done,
               static_cast<std::size_t>(std::min(kChunk, bytes.size() - done)));
}
