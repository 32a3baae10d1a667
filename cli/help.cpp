// The help of --help and --help-all, made from the option table.
#include <QStringList>
#include <string>

#include "cli/command_line.h"
#include "cli/options.h"
#include "picture/picture.h"

namespace {

// "  SPELLING   help", the help wrapped at 79 columns in a column of its own.
void AppendOption(std::string& text, const std::string& spelling, const std::string& help) {
  constexpr std::size_t kColumn = 30, kWidth = 79;
  std::string line = "  " + spelling;
  if (line.size() + 2 > kColumn) {
    text += line + '\n';
    line.clear();
  }
  line.resize(kColumn, ' ');
  std::size_t start = 0;
  while (start < help.size()) {
    std::size_t end = help.find(' ', start);
    if (end == std::string::npos) end = help.size();
    const std::string word = help.substr(start, end - start);
    if (line.size() > kColumn && line.size() + 1 + word.size() > kWidth) {
      text += line + '\n';
      line = std::string(kColumn, ' ');
    }
    if (line.size() > kColumn) line += ' ';
    line += word;
    start = end + 1;
  }
  text += line + '\n';
}

}  // namespace

std::string HelpText(bool with_qt) {
  std::string text = kCommandLineUsage;
  text +=
      "       colourfield [--help | --help-all | --version]\n"
      "       colourfield [Qt's options] [GRID...]\n\n"
      "Shows numbers as colours on a blue, cyan, green, yellow, red scale: the colour of a\n"
      "value on a range, and a grid of numbers as a heat map, blended linearly between the\n"
      "nodes (the window's is 3 x 3 in 200 x 200 pixels; --render takes any grid and size).\n"
      "Without a mode the window opens, or a field window for each GRID named (any grid\n"
      "--render reads, drawn as it draws it, with its --origin, --range, --extent, --band,\n"
      "--array, --nodata, --nodata-colour and --allow-vrt); the modes need no display.\n\n"
      "Options (--color is --colour; --option=VALUE works too):\n";
  for (const Option& option : Options()) {
    std::string spelling = option.letter ? std::string("-") + option.letter + ", " : "";
    spelling += std::string("--") + option.name;
    if (option.count != 0) spelling += std::string(" ") + option.values;
    AppendOption(text, spelling, option.help);
  }
  text += "\nPicture formats for --output: " + SaveFormats().join(", ").toStdString() + ".\n";
  if (with_qt) {
    text += "\nQt's options, with one dash or two (they start the window):\n";
    for (const QtOption& option : QtOptions())
      AppendOption(text, std::string("--") + option.name + (option.value ? " VALUE" : ""),
                   option.help);
  }
  text +=
      "\nNumbers are read in the decimal notation of the user's locale. Exit status: 0 done,\n"
      "1 failed (the reason on standard error, no file written), 2 wrong usage.\n\n"
      "With --colour MIN MAX -, a bad value stops it after the colours before it, its line\n"
      "(text) or its index (.npy, counted from 0 as numpy counts) named: \"index (3, 4): nan\n"
      "is not a finite number\". npy from text is held and written at the end: nothing when\n"
      "it fails. npy from an .npy: the header, then the colours before the failure, fewer\n"
      "than the header promises, which numpy refuses to load.\n\n"
      "With --legend, --label or --title the picture is a figure: the field untouched, a colour\n"
      "bar with ticks at round values (Min and Max labelled at its ends where they fit), the\n"
      "label beside it, the title above, in DejaVu Sans at max(12, field width / 31.5) pixels\n"
      "to the em: 8 points when the picture is printed 3.5 inches wide.\n\n"
      "Examples:\n"
      "  colourfield --colour 0 100 50\n"
      "  printf '12.5 50\\n' | colourfield --colour 0 100 -\n"
      "  colourfield --colour 0 1000 - --colour-format npy < heights.npy > colours.npy\n"
      "  colourfield --colour 0 1000 - --colour-format rgb < heights.npy > colours.rgb\n"
      "  colourfield --render start.txt --output field.png\n"
      "  colourfield --render heights.csv --cell 50 --output heights.png\n"
      "  colourfield --render field.npy --range 0 1000 --legend --output key.png\n"
      "  colourfield --render big.txt --cell 1000 --threads 2 --quiet --output big.ppm\n"
      "  colourfield --render dem.tif --size 800x --range 400 2500 --legend right \\\n"
      "              --label 'Elevation (m)' --title 'Synthetic DEM' --axes --output fig.png\n"
      "  colourfield --render sst.npy --size 800x --origin lower --legend --dpi 300 \\\n"
      "              --output fig.pdf\n"
      "  colourfield --render sst.nc --band 3 --nodata none --cell 2 --output sst.png\n"
      "  colourfield --render scans.npz:t0 --range 0 4095 --cell 4 --output t0.png\n"
      "  colourfield --render elevation.npy --nodata -32768 --nodata-colour '#808080' \\\n"
      "              --cell 1 --output elevation.ppm\n"
      "  colourfield --render dem.tif --cell 1 --range 0 4500 --part 2/8 --output dem-2.png.part\n"
      "  colourfield --join dem-1.png.part ... dem-8.png.part --output dem.png\n";
  return text;
}
