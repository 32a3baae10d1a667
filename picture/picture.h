#pragma once
// The field as a picture: rendered into a QImage and written to a file. Shared by the window
// and the command line, so both give the same pixels and the same messages. Needs QtGui only.
#include <QIODevice>
#include <QImage>
#include <QString>
#include <array>

#include "colour/field.h"

// TColor (0x00BBGGRR) as Qt's 0xAARRGGBB, opaque.
constexpr QRgb ToQRgb(TColor c) {
  return 0xFF000000u | (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
}

// And back: Qt's colour as TColor.
constexpr TColor FromQRgb(QRgb c) { return (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu); }

// Writes the field into a 200 x 200 RGB32 image through its scan lines.
class ImageTarget : public PixelTarget {
 public:
  explicit ImageTarget(QImage& image);
  void SetPixel(int x, int y, TColor colour) override { lines_[y][x] = ToQRgb(colour); }
  void SetPixels(int x, int y, const TColor* colours, int count) override {
    for (int i = 0; i < count; ++i) lines_[y][x + i] = ToQRgb(colours[i]);
  }

 private:
  std::array<QRgb*, kFieldSize> lines_;
};

// The whole field of GridValues against range, as a new 200 x 200 image. Throws what
// RenderField throws; no image is returned then.
QImage RenderPicture(GridRange range);

// Writes picture to path atomically, in the format its extension names (PNG without one):
// either the whole file is written or nothing changes on disk. A device or pipe already
// there (/dev/stdout) is written into instead. Throws Exception
// "Cannot save PATH: REASON" otherwise.
void SavePicture(const QImage& picture, const QString& path);

// The picture as PNG bytes.
QByteArray PngBytes(const QImage& picture);

// Writes every byte, as many writes as it takes; false with the device's errorString set
// when one fails.
bool WriteAll(QIODevice& device, const QByteArray& bytes);
