#pragma once
// What the window tells of its pictures when asked: the texts of the hover tips.
#include <QImage>
#include <QString>
#include <optional>

#include "colour/field.h"

// The tip for pixel (x, y) of picture, drawn from field: the pixel, the blended value there
// (one SampleField, shortest exact text in the user's decimal notation) and the picture's
// colour. Empty while there is no picture, and off it.
QString FieldReadout(const FieldLayout& field, const QImage& picture, int x, int y);

// The numbers a swatch colour was computed from.
struct Probe {
  double Min, Max, Value;
};

// The tip for the swatch: its colour (and where Value stands when it is outside Min..Max) and
// the numbers it came from; "No colour yet" before the first.
QString SwatchReadout(TColor colour, const std::optional<Probe>& probe);
