#include "picture/picture.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include "runtime/errors.h"

ImageTarget::ImageTarget(QImage& image) {
  Q_ASSERT(image.width() == kFieldSize && image.height() == kFieldSize &&
           image.format() == QImage::Format_RGB32);
  for (int y = 0; y < kFieldSize; ++y) lines_[y] = reinterpret_cast<QRgb*>(image.scanLine(y));
}

QImage RenderPicture(GridRange range) {
  QImage picture(kFieldSize, kFieldSize, QImage::Format_RGB32);
  ImageTarget target(picture);
  RenderField(range.Min, range.Max, target);
  return picture;
}

namespace {

[[noreturn]] void CannotSave(const QString& path, const QString& reason) {
  throw Exception(QStringLiteral("Cannot save %1: %2").arg(path, reason).toStdString());
}

// The picture in the given format; encoding needs no disk, so it cannot fail half-way there.
QByteArray Encoded(const QImage& picture, const QByteArray& format, const QString& path) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(picture)) CannotSave(path, writer.errorString());
  return bytes;
}

}  // namespace

bool WriteAll(QIODevice& device, const QByteArray& bytes) {
  // A short write (the disk filling up) is followed by one that fails with the reason.
  for (qsizetype done = 0; done < bytes.size();) {
    const qint64 written = device.write(bytes.constData() + done, bytes.size() - done);
    if (written <= 0) return false;
    done += written;
  }
  return true;
}

void SavePicture(const QImage& picture, const QString& path) {
  const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
  const QByteArray chosen = format.isEmpty() ? QByteArray("png") : format;
  if (!QImageWriter::supportedImageFormats().contains(chosen))
    CannotSave(path, QStringLiteral("unknown image format"));
  const QByteArray bytes = Encoded(picture, chosen, path);

  const QFileInfo target(path);
  if (target.exists() && !target.isFile() && !target.isDir()) {
    // A device or a pipe (/dev/stdout, a FIFO) is written into, never replaced by a file.
    QFile device(path);
    if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !WriteAll(device, bytes))
      CannotSave(path, device.errorString());
    return;
  }
  // Written beside the file and renamed over it when complete: either the whole picture is
  // there or nothing has changed. Unbuffered, so that a failed write is seen where it
  // happens, not in a flush at commit.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !WriteAll(file, bytes)) {
    const QString reason = file.errorString();
    file.cancelWriting();
    CannotSave(path, reason);
  }
  if (!file.commit()) CannotSave(path, file.errorString());
}

QByteArray PngBytes(const QImage& picture) { return Encoded(picture, "png", "-"); }
