// The window's 3 x 3 grid as a 201 x 201 PPM picture on standard output: colourfield --render
// with --cell 100, from a program.
#include <colourfield/colourfield.h>

#include <cstdio>
#include <vector>

int main() {
  const std::vector<double> grid = {442, 440, 440, 452, 470, 440, 463, 448, 440};  // row by row
  colourfield::FieldOptions options;
  options.cellX = 100;  // pixels from one node to the next
  const colourfield::Field field(colourfield::Array::Grid(grid.data(), 3, 3), options);
  std::vector<unsigned char> rgb(field.Width() * field.Height() * 3);
  field.Render(rgb.data(), rgb.size(), field.Width() * 3, colourfield::PixelFormat::kRgb, 0,
               field.Height());
  std::printf("P6\n%lld %lld\n255\n", field.Width(), field.Height());
  std::fwrite(rgb.data(), 1, rgb.size(), stdout);
}
