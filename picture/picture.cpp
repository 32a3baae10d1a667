/*
 * Draws a field into a Qt image and saves an image in the format its path asks for. A save settles
 * the format first, so an unknown extension fails before the OutputFile is made; then it encodes
 * into that file and commits last. The list of formats is found once, by trial, and serves the
 * format check, its error message and the dialog's filters.
 */
#include "picture/picture.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <algorithm>
#include <climits>
#include <string>

#include "io/encoder.h"
#include "io/output_file.h"
#include "picture/messages.h"
#include "picture/stream_write.h"
#include "picture/vector_picture.h"
#include "picture/write_picture.h"
#include "runtime/errors.h"

// bits() detaches the image from any copies sharing its pixels. The pointer is kept, so the image
// must outlive the target and keep its buffer.
ImageTarget::ImageTarget(QImage& image)
    : bits_(image.bits()), stride_(std::ptrdiff_t(image.bytesPerLine())) {
  Q_ASSERT(!image.isNull() && image.format() == QImage::Format_RGB32);
}

QImage RenderPicture(const FieldLayout& field, GridRange range) {
  return RenderPicture(field, range, field.Width(), field.Height());
}

QImage RenderPicture(const FieldLayout& field, GridRange range, long long width, long long height) {
  // A request beyond the field is cut to it: 300 x 150 of a 201 x 201 field gives 201 x 150.
  width = std::min(width, field.Width());
  height = std::min(height, field.Height());
  QImage picture;
  // The range is tested before narrowing to int. A size outside it leaves picture null, just as a
  // failed allocation does, and both end in the exception below.
  if (width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX)
    picture = QImage(int(width), int(height), QImage::Format_RGB32);
  if (picture.isNull()) {
    throw Exception("Cannot make a picture of " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels in memory");
  }
  ImageTarget target(picture);
  RenderField(field, range.Min, range.Max, target, 0, picture.height(), 0, picture.width());
  return picture;
}

QStringList SaveFormats() {
  static const QStringList formats = [] {
    // PNG, PPM and BMP are colourfield's own, SVG and PDF drawn through Qt's vector writers;
    // the rest are the ones that Qt's image writers offer here and that do write a picture.
    QStringList working{QStringLiteral("bmp"), QStringLiteral("pdf"), QStringLiteral("png"),
                        QStringLiteral("ppm"), QStringLiteral("svg")};
    QImage probe(2, 2, QImage::Format_RGB32);
    probe.fill(Qt::red);
    for (const QByteArray& format : QImageWriter::supportedImageFormats()) {
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      QImageWriter writer(&buffer, format);
      // A format Qt lists counts only if it turns the 2 x 2 probe into at least one byte.
      if (writer.write(probe) && !bytes.isEmpty()) working << QString::fromLatin1(format);
    }
    working.sort();
    // Qt's writers also offer names already in the list, such as bmp and png.
    working.removeDuplicates();
    return working;
  }();
  return formats;
}

std::string SaveFormatOf(const std::string& path) {
  const QByteArray format = QByteArray::fromStdString(PictureFormatName(path));
  // colourfield's own formats answer without asking Qt's writers (which loads them all).
  StreamFormat own;
  if (StreamFormatFor(format.toStdString(), own)) return format.toStdString();
  VectorFormat vector;
  if (VectorFormatFor(format.toStdString(), vector)) return format.toStdString();
  if (!SaveFormats().contains(QString::fromLatin1(format))) {
    const QString shown =
        path == "-" ? QStringLiteral("standard output") : FromUtf8(BytesText(path));
    throw Exception(
        QStringLiteral("Cannot save %1: unknown image format '%2' (%3)")
            .arg(shown, FromUtf8(BytesText(format.toStdString())), SaveFormats().join(", "))
            .toStdString());
  }
  return format.toStdString();
}

QString SaveDialogFilters() {
  QStringList filters{QStringLiteral("PNG image (*.png)")};
  for (const QString& format : SaveFormats()) {
    if (format != QLatin1String("png"))
      filters << QStringLiteral("%1 image (*.%2)").arg(format.toUpper(), format);
  }
  filters << QStringLiteral("All files (*)");
  return filters.join(QLatin1String(";;"));
}

void SavePicture(const QImage& picture, const std::string& path, const PictureMetadata& metadata) {
  const std::string format = SaveFormatOf(path);
  OutputFile file(path);
  PictureMetadata recorded = metadata;
  // The Software entry is only a default: a caller's own text entries replace it entirely.
  if (recorded.text.empty()) recorded.text = {{"Software", "colourfield " COLOURFIELD_VERSION}};
  WriteImage(picture, path, format, file, recorded);
  // An exception from WriteImage skips this, so a partly written picture is not committed.
  file.Commit();
}

void SavePicture(const QImage& picture, const QString& path, const PictureMetadata& metadata) {
  SavePicture(picture, QFile::encodeName(path).toStdString(), metadata);
}
