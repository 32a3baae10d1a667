/*
 * Puts a field pixel or a swatch into words for display, numbers through FloatToStr and colours
 * named by the shared colour code.
 */
#include "window/readout.h"

#include "colour/words.h"
#include "picture/picture.h"
#include "runtime/conversion.h"

namespace {

QString Number(double value) { return QString::fromStdString(FloatToStr(value)); }

QString Words(TColor colour) { return QString::fromStdString(ColourInWords(colour)); }

}  // namespace

QString FieldReadout(const FieldLayout& field, const QImage& picture, int x, int y) {
  // Picture and layout arrive separately, so both sizes bound the point: with widths 100 and 120,
  // x = 100 already gives an empty string.
  if (picture.isNull() || x < 0 || y < 0 || x >= picture.width() || y >= picture.height() ||
      x >= field.Width() || y >= field.Height())
    return {};
  // The value is sampled afresh from the layout but the colour is read from the picture, so
  // picture must be the one drawn from field.
  return QStringLiteral("Pixel (%1, %2) of the field drawn last\nValue %3\nColour %4")
      .arg(x)
      .arg(y)
      .arg(Number(SampleField(field, x, y)), Words(FromQRgb(picture.pixel(x, y))));
}

QString SwatchReadout(TColor colour, const std::optional<Probe>& probe) {
  if (!probe) return QStringLiteral("No colour yet");
  return QStringLiteral("Colour %1\nMin %2, Max %3, Value %4")
      .arg(QString::fromStdString(ProbeColourWords(colour, probe->Min, probe->Max, probe->Value)),
           Number(probe->Min), Number(probe->Max), Number(probe->Value));
}
