#pragma once
// The field as a picture: rendered into a QImage and written to a file. Shared by the window
// and the command line, so both give the same pixels and the same messages. Needs QtGui only.
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <string>

#include "colour/render.h"

// TColor (0x00BBGGRR) as Qt's 0xAARRGGBB, opaque.
constexpr QRgb ToQRgb(TColor c) {
  return 0xFF000000u | (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
}

// And back: Qt's colour as TColor.
constexpr TColor FromQRgb(QRgb c) { return (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu); }

// Writes the field into an RGB32 image of any size through its scan lines; the pixels set
// must lie on the image.
class ImageTarget : public PixelTarget {
 public:
  explicit ImageTarget(QImage& image);
  void SetPixel(int x, int y, TColor colour) override { Line(y)[x] = ToQRgb(colour); }
  void SetPixels(int x, int y, const TColor* colours, int count) override {
    QRgb* line = Line(y) + x;
    for (int i = 0; i < count; ++i) line[i] = ToQRgb(colours[i]);
  }

 private:
  QRgb* Line(int y) const { return reinterpret_cast<QRgb*>(bits_ + std::ptrdiff_t(y) * stride_); }
  uchar* bits_;
  std::ptrdiff_t stride_;
};

// The field against range, as a new RGB32 image: the whole, field.Width() x field.Height(), or
// its top-left width x height pixels (the window shows the top-left 200 x 200 of its 3 x 3
// grid's 201 x 201). Throws what RenderField throws for those pixels, and Exception where no
// image of that size can be made (Qt's limits, memory); no image is returned then.
QImage RenderPicture(const FieldLayout& field, GridRange range);
QImage RenderPicture(const FieldLayout& field, GridRange range, long long width, long long height);

// Writes picture to path (bytes, exactly as given) through OutputFile, in the format its
// extension names (PNG without one; "-" is PNG on standard output), PNG, PPM and BMP through
// the command line's own encoders (WriteImage): either the whole file is written or nothing
// changes on disk. Throws Exception "Cannot save PATH: REASON"; for an extension no format
// answers, the reason lists SaveFormats(); for a size the format cannot hold, its limit.
void SavePicture(const QImage& picture, const std::string& path);
// The same for a name typed in the window.
void SavePicture(const QImage& picture, const QString& path);

// The format SavePicture writes path in, by its extension in lower case ("png" without one
// and for "-"). Throws the Exception SavePicture throws for an extension no format answers.
std::string SaveFormatOf(const std::string& path);

// The formats SavePicture can write, by their usual extension in lower case ("bmp", "png",
// ...), sorted: PNG, PPM, BMP, and the ones that Qt's image writers offer here and that do
// write a picture.
QStringList SaveFormats();

// The Save dialog's filters: one a format of SaveFormats, PNG first, then all files.
QString SaveDialogFilters();
