#include "io/grid_survey.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "colour/words.h"
#include "runtime/errors.h"

namespace {

// Values read at a time: bands of rows, each row in parts where one is longer.
constexpr long long kBlockValues = 1 << 19;  // 4 MiB of doubles

std::uint64_t Mix(std::uint64_t x) {  // splitmix64's finaliser
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// A place in column order, for "the first" of several nodes as the window orders cells.
struct Place {
  int c = -1, r = -1;
  bool Set() const { return c >= 0; }
  bool Before(int column, int row) const { return c < column || (c == column && r < row); }
};

}  // namespace

GridSurvey SurveyGrid(const NodeSource& source, const SurveyProgress& progress) {
  const int columns = source.Columns(), rows = source.Rows();
  const int width = static_cast<int>(std::min<long long>(columns, kBlockValues));
  const int band =
      static_cast<int>(std::max<long long>(1, std::min<long long>(rows, kBlockValues / width)));
  std::vector<double> block(std::size_t(width) * std::size_t(band));

  GridSurvey survey;
  Place low, high, infinite;
  double infiniteValue = 0;
  // Of equal values the one first in column order stands, as RangeOf keeps it: it matters only
  // to the sign of a zero.
  const auto consider = [&](double v, int c, int r) {
    if (!low.Set() || v < survey.range.Min || (v == survey.range.Min && !low.Before(c, r))) {
      survey.range.Min = v;
      low = {c, r};
    }
    if (!high.Set() || v > survey.range.Max || (v == survey.range.Max && !high.Before(c, r))) {
      survey.range.Max = v;
      high = {c, r};
    }
  };
  // How many nodes hold an extreme, and the first of them in reading order (the bands are
  // read in that order only where a row fits one block).
  const auto count = [](Extreme& extreme, bool beyond, bool anew, int c, int r) {
    if (beyond) return;
    if (anew) {
      extreme.count = 0;
      extreme.row = r;
      extreme.column = c;
    } else if (r < extreme.row || (r == extreme.row && c < extreme.column)) {
      extreme.row = r;
      extreme.column = c;
    }
    ++extreme.count;
  };
  const long long nodes = (long long)columns * rows;
  long long surveyed = 0;
  for (int r0 = 0; r0 < rows; r0 += band) {
    const int bandRows = std::min(band, rows - r0);
    for (int c0 = 0; c0 < columns; c0 += width) {
      const int bandColumns = std::min(width, columns - c0);
      source.Read(r0, bandRows, c0, bandColumns, block.data());
      for (int i = 0; i < bandRows; ++i) {
        const int r = r0 + i;
        const double* row = block.data() + std::size_t(i) * std::size_t(bandColumns);
        for (int j = 0; j < bandColumns; ++j) {
          const int c = c0 + j;
          const double v = row[j];
          const std::uint64_t place = std::uint64_t(r) * std::uint64_t(columns) + std::uint64_t(c);
          if (std::isnan(v)) {
            ++survey.noData;
            if (r < rows - 1 && c < columns - 1) ++survey.innerNoData;
            survey.check += Mix(place * 0x9E3779B97F4A7C15u ^ 0x7FF8000000000000u);
            continue;
          }
          survey.check += Mix(place * 0x9E3779B97F4A7C15u ^ std::bit_cast<std::uint64_t>(v));
          if (std::isinf(v)) {
            if (!infinite.Set() || !infinite.Before(c, r)) {
              infinite = {c, r};
              infiniteValue = v;
            }
            continue;
          }
          ++survey.values;
          // Most values lie inside the range found so far: two compares settle them.
          if (low.Set() && v > survey.range.Min && v < survey.range.Max) continue;
          count(survey.lowest, low.Set() && v > survey.range.Min,
                !low.Set() || v < survey.range.Min, c, r);
          count(survey.highest, low.Set() && v < survey.range.Max,
                !low.Set() || v > survey.range.Max, c, r);
          consider(v, c, r);
        }
      }
      surveyed += (long long)bandRows * bandColumns;
      if (progress) progress(surveyed, nodes);
    }
  }
  survey.lowest.value = survey.range.Min;
  survey.highest.value = survey.range.Max;
  if (infinite.Set()) {
    throw Exception(CellPlace(infinite.r, infinite.c) + ": " +
                    (infiniteValue > 0 ? "inf" : "-inf") + " is not a finite number");
  }
  return survey;
}
