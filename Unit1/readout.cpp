#include "readout.h"

#include <QColor>

#include "colour/field.h"
#include "colour/words.h"
#include "picture.h"
#include "runtime/conversion.h"

namespace {

QString Number(double value) { return QString::fromStdString(FloatToStr(value)); }

// "#RRGGBB, between green and yellow".
QString ColourInWords(TColor colour) {
  const std::string place = ScalePlace(colour);
  return HexColour(colour) + (place.empty() ? QString() : ", " + QString::fromStdString(place));
}

}  // namespace

QString HexColour(TColor colour) { return QColor(ToQRgb(colour)).name().toUpper(); }

QString FieldReadout(const double (&grid)[3][3], const QImage& picture, int x, int y) {
  if (picture.isNull() || x < 0 || y < 0 || x >= kFieldSize || y >= kFieldSize) return {};
  return QStringLiteral("Pixel (%1, %2) of the field drawn last\nValue %3\nColour %4")
      .arg(x)
      .arg(y)
      .arg(Number(SampleField(grid, x, y)), ColourInWords(FromQRgb(picture.pixel(x, y))));
}

QString SwatchReadout(TColor colour, const std::optional<Probe>& probe) {
  QString text = QStringLiteral("Colour %1").arg(ColourInWords(colour));
  if (probe) {
    text += QStringLiteral("\nMin %1, Max %2, Value %3")
                .arg(Number(probe->Min), Number(probe->Max), Number(probe->Value));
  }
  return text;
}
