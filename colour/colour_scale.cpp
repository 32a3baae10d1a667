#include "colour_scale.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// One column per band; rows blue, green, red. Each colouring overwrites one entry of a copy.
using ChannelTable = std::array<std::array<std::uint8_t, 4>, 3>;
constexpr ChannelTable kChannels = {{{255, 0, 0, 0}, {0, 255, 255, 0}, {0, 0, 0, 255}}};
enum Row { kBlueRow, kGreenRow, kRedRow };

// The nearest extended value to 0.04, 0xA3D70A3D70A3D70A x 2^-68, a hair below it: bands
// come from a product, not a division by 25, and the difference shows at the band limits.
const Extended kBandFactor = Extended::FromParts(false, -68, 0xA3D70A3D70A3D70A);

std::uint8_t LowByte(Extended x) { return static_cast<std::uint8_t>(Trunc(x)); }

}  // namespace

ColourScale::ColourScale(double Min, double Max) : min_(Min), range_(Extended{Max} - Min) {
  const double step = Store(range_ * 0.25);
  for (int i = 0; i < 5; ++i) limits_[i] = Store(Extended(i) * step + Min);
  for (int i = 0; i < 4; ++i) widths_[i] = Extended{limits_[i + 1]} - limits_[i];
}

TColor ColourScale::Colour(double Value) const {
  const double percent = Store(Divide(Extended{Value} - min_, range_) * 100);
  // Beyond Min, away from Max, has no band of its own: it takes Min's colour.
  if (percent < 0) return kBlue;
  const Extended bandPosition = percent * kBandFactor;
  if (bandPosition >= 4) return kRed;  // compared, not converted: percent may be huge
  const int band = static_cast<int>(bandPosition.TruncToInt64());  // 0 to 3 here

  const double fraction = Store(Divide(Extended{Value} - limits_[band], widths_[band]) * 255);

  ChannelTable channels = kChannels;
  switch (band) {
    case 0: channels[kGreenRow][0] = LowByte(fraction); break;
    case 1: channels[kBlueRow][1] = LowByte(255 - Extended{fraction}); break;
    case 2: channels[kRedRow][2] = LowByte(fraction); break;
    default: channels[kGreenRow][3] = LowByte(255 - Extended{fraction}); break;
  }
  return TColor{channels[kBlueRow][band]} << 16 | TColor{channels[kGreenRow][band]} << 8 |
         TColor{channels[kRedRow][band]};
}

namespace {

bool Usable(double factor) { return std::isnormal(factor); }

}  // namespace

FastColourScale::FastColourScale(double Min, double Max) : exact_(Min, Max) {
  const double range = exact_.Range().ToDouble();
  toBand_ = 4 / range;
  fast_ = std::isfinite(range) && Usable(toBand_);
  for (int band = 0; band < 4; ++band) {
    toFraction_[band] = 255 / exact_.Width(band).ToDouble();
    fast_ = fast_ && Usable(toFraction_[band]);
    steepest_ = std::max(steepest_, std::fabs(toFraction_[band]));
  }
  steepest_ = std::max(steepest_, std::fabs(toBand_));
}
