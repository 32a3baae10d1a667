/*
 * Turns values, colours and grid places into phrases for speech, each built from the arguments
 * alone with no state kept between calls. Wording for numbers, colours and cells comes from shared
 * helpers; the joining, plurals and ordinals are decided here.
 */
#include "window/words.h"

#include "runtime/conversion.h"

std::string CursorWords(double value, double resolution, TColor colour, int x, int y) {
  // An empty place means the colour has none on the scale, so its hex form is spoken instead.
  const std::string place = ScalePlace(colour);
  return HeardNumber(value, resolution) + ", " + (place.empty() ? HexColour(colour) : place) +
         ", x " + std::to_string(x) + ", y " + std::to_string(y);
}

std::string SwatchNews(TColor colour, double min, double max, double value) {
  return "Swatch " + ProbeColourWords(colour, min, max, value);
}

namespace {

// Both ends are inclusive and counted from 0, so 0 and 1 give "rows 1 to 2", while equal ends take
// the singular.
std::string Span(const char* one, const char* many, int from, int to) {
  if (from == to) return std::string(one) + " " + std::to_string(from + 1);
  return std::string(many) + " " + std::to_string(from + 1) + " to " + std::to_string(to + 1);
}

}  // namespace

std::string SelectionWords(int top, int left, int bottom, int right) {
  return Span("row", "rows", top, bottom) + ", " + Span("column", "columns", left, right) +
         " selected";
}

std::string FieldNews(GridView grid) { return "Field drawn: " + FieldExtremes(grid); }

std::string RangeWords(int top, int left, int bottom, int right) {
  if (top == bottom && left == right) return CellPlace(top, left);
  // Inclusive ends need the + 1 on each side: (0, 1) to (1, 2) is 2 * 2 = 4 cells. The count
  // relies on ordered corners.
  return std::to_string((bottom - top + 1) * (right - left + 1)) + " cells, " +
         CellPlace(top, left) + " to " + CellPlace(bottom, right);
}

std::string CellsWords(int top, int left, const std::vector<std::vector<std::string>>& rows) {
  std::string words = CellPlace(top, left) + ":";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Semicolons part rows and commas part cells, so the listener can tell where a row ends.
    words += r == 0 ? " " : "; ";
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      words += (c == 0 ? "" : ", ") + (rows[r][c].empty() ? std::string("empty") : rows[r][c]);
  }
  return words;
}

std::string Ordinal(int index) {
  static constexpr const char* kOrdinals[] = {"first", "second",  "third",  "fourth", "fifth",
                                              "sixth", "seventh", "eighth", "ninth"};
  // The bound must match the table's length: index 8 is "ninth", 9 becomes "number 10".
  if (index >= 0 && index < 9) return kOrdinals[index];
  return "number " + std::to_string(index + 1);
}
