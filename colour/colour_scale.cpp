#include "colour_scale.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// One column per band; rows blue, green, red. Each colouring overwrites one entry of a copy.
// A band's column holds the channels its two stops share.
using ChannelTable = std::array<std::array<std::uint8_t, 4>, 3>;
enum Row { kBlueRow, kGreenRow, kRedRow };
constexpr ChannelTable kChannels = [] {
  ChannelTable table{};
  for (int band = 0; band < 4; ++band) {
    const TColor fixed = FixedChannels(band);
    table[kBlueRow][band] = fixed >> 16 & 0xFF;
    table[kGreenRow][band] = fixed >> 8 & 0xFF;
    table[kRedRow][band] = fixed & 0xFF;
  }
  return table;
}();
static_assert(kChannels == ChannelTable{{{255, 0, 0, 0}, {0, 255, 255, 0}, {0, 0, 0, 255}}});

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
  return ColourInBand(Value, static_cast<int>(bandPosition.TruncToInt64()));  // 0 to 3 here
}

TColor ColourScale::ColourInBand(double Value, int band) const {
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

TColor FastColourScale::Settle(TColor unsure, double value) const {
  if (unsure & kBandKnown) return exact_.ColourInBand(value, static_cast<int>(unsure >> 28));
  return Colour(value);
}

// TryColour's second half for estimates known to lie in one band, without a branch: every
// pixel gets its channel and whether the margin settles it, exactly as TryColour decides.
// The fraction is monotonic in i like the position, so bounding it at the stretch's two ends
// bounds it throughout and keeps every conversion to int defined; a stretch whose ends
// are out of bounds (no range that the fast path accepts gives one) is left unsure.
#if defined(__x86_64__) && defined(__GNUC__)
// Four doubles a step where the processor has AVX2, two (SSE2) on any x86-64.
__attribute__((target_clones("avx2", "default")))
#endif
int FastColourScale::ColourBand(int band, double a, double slope, int begin, int end,
                                TColor* colours) const {
  const double limit = exact_.Limit(band), toFraction = toFraction_[band];
  const auto fractionAt = [&](int i) { return (a + slope * i - limit) * toFraction; };
  if (!(std::fabs(fractionAt(begin)) < 1e6 && std::fabs(fractionAt(end - 1)) < 1e6)) {
    std::fill(colours + begin, colours + end, kUnsure);
    return end - begin;
  }
  const TColor fixed = kFixed[band];
  // An unsure channel may be anything; only its low byte is shifted in, so the marks above
  // bit 24 stay readable.
  const TColor unsureInBand = kUnsure | kBandKnown | static_cast<TColor>(band) << 28;
  const int shift = kShift[band], start = kStart[band], sign = kSign[band];
  int unsureCount = 0;
#pragma omp simd reduction(+ : unsureCount)
  for (int i = begin; i < end; ++i) {
    const double fraction = (a + slope * i - limit) * toFraction;
    const int low = static_cast<int>(fraction - kMargin);
    const int high = static_cast<int>(fraction + kMargin);
    const bool settled = (fraction > kMargin) & (fraction < 255 - kMargin) & (low == high);
    const TColor channel = static_cast<TColor>(start + sign * low) & 0xFF;
    colours[i] = (fixed | channel << shift) | (settled ? 0 : unsureInBand);
    unsureCount += !settled;
  }
  return unsureCount;
}

// The zone of each estimate is TryColour's decision up to the band: blue, red, unsure, or
// a band whose fraction is still to be placed. Positions, and so zones, are monotonic in i
// (every step rounds monotonically), so each zone is one stretch of the segment. Where a
// stretch ends is foreseen from the position's rate along the segment and then settled by
// the zones themselves, so the foresight needs no precision: it saves evaluations only.
int FastColourScale::TryColours(double a, double slope, int count, TColor* colours) const {
  if (!fast_) {
    std::fill(colours, colours + count, kUnsure);
    return count;
  }
  // The positions where the zone changes, in order: zone z lies between edge z - 1 and z.
  static constexpr double kEdges[12] = {-1e3,        -kMargin,    kMargin,     1 - kMargin,
                                        1 + kMargin, 2 - kMargin, 2 + kMargin, 3 - kMargin,
                                        3 + kMargin, 4 - kMargin, 4 + kMargin, 1e3};
  const auto positionAt = [&](int i) { return (a + slope * i - exact_.Min()) * toBand_; };
  const auto zoneAt = [&](int i) { return Zone(positionAt(i)); };
  const double rate = slope * toBand_;  // position change per pixel, near enough
  const int lastZone = zoneAt(count - 1);
  int unsureCount = 0;
  for (int begin = 0; begin < count;) {
    const int zone = zoneAt(begin);
    int last = count - 1;
    if (zone != lastZone) {
      const int edge = rate > 0 ? zone : zone - 1;  // the edge the positions move towards
      const double ahead = (kEdges[std::clamp(edge, 0, 11)] - positionAt(begin)) / rate;
      // Written so that a NaN (a rate of zero) foresees nothing rather than converting.
      last = begin + static_cast<int>(ahead > 0 ? std::min(ahead, double(count - 1 - begin)) : 0);
      while (last > begin && zoneAt(last) != zone) --last;
      while (last + 1 < count && zoneAt(last + 1) == zone) ++last;
    }
    const int end = last + 1;
    if (zone % 2 == 0) {
      std::fill(colours + begin, colours + end, kUnsure);
      unsureCount += end - begin;
    } else if (zone == 1 || zone == 11) {
      std::fill(colours + begin, colours + end, zone == 1 ? kBlue : kRed);
    } else {
      unsureCount += ColourBand((zone - 3) / 2, a, slope, begin, end, colours);
    }
    begin = end;
  }
  return unsureCount;
}
