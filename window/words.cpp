#include "window/words.h"

#include <cmath>

#include "runtime/conversion.h"

std::string CursorWords(double value, TColor colour, int x, int y) {
  // Two decimals are what an ear can take; beyond 1e15 a double has none to drop.
  double heard =
      std::isfinite(value) && std::fabs(value) < 1e15 ? std::round(value * 100) / 100 : value;
  if (heard == 0) heard = 0;  // no "-0"
  const std::string place = ScalePlace(colour);
  return FloatToStr(heard) + ", " + (place.empty() ? HexColour(colour) : place) + ", x " +
         std::to_string(x) + ", y " + std::to_string(y);
}

std::string SwatchNews(TColor colour) { return "Swatch " + ColourInWords(colour); }

std::string FieldNews(GridView grid) { return "Field drawn: " + FieldExtremes(grid); }

std::string RangeWords(int top, int left, int bottom, int right) {
  if (top == bottom && left == right) return CellPlace(top, left);
  return std::to_string((bottom - top + 1) * (right - left + 1)) + " cells, " +
         CellPlace(top, left) + " to " + CellPlace(bottom, right);
}

std::string CellsWords(int top, int left, const std::vector<std::vector<std::string>>& rows) {
  std::string words = CellPlace(top, left) + ":";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    words += r == 0 ? " " : "; ";
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      words += (c == 0 ? "" : ", ") + (rows[r][c].empty() ? std::string("empty") : rows[r][c]);
  }
  return words;
}

std::string Ordinal(int index) {
  static constexpr const char* kOrdinals[] = {"first", "second",  "third",  "fourth", "fifth",
                                              "sixth", "seventh", "eighth", "ninth"};
  if (index >= 0 && index < 9) return kOrdinals[index];
  return "number " + std::to_string(index + 1);
}
