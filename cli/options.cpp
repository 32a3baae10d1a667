#include "cli/options.h"

#include <cctype>
#include <charconv>
#include <set>
#include <string_view>

#include "io/part_file.h"

const char* const kCommandLineUsage =
    "Usage: colourfield --colour MIN MAX VALUE|-\n"
    "       colourfield --render GRID --output FILE [--cell N] [--range MIN MAX] [--legend]\n"
    "                   [--band N] [--array NAME] [--nodata V|none] [--nodata-colour #RRGGBB]\n"
    "                   [--part K/N] [--threads N] [--quiet]\n"
    "       colourfield --join PART... --output FILE\n";

namespace {

// A whole number from low to high, as an option's value; wrong usage otherwise.
int WholeNumber(const std::string& text, int low, int high, const char* option) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw std::string(option) + " takes a whole number from " + std::to_string(low) + " to " +
        std::to_string(high);
  }
  return value;
}

// #RRGGBB (hex digits in either case) as 0x00BBGGRR; wrong usage otherwise.
long HexColour(const std::string& text, const char* usage) {
  unsigned value = 0;
  const char* digits = text.data() + 1;
  const char* end = text.data() + text.size();
  if (text.size() != 7 || text[0] != '#') throw std::string(usage);
  for (const char* d = digits; d != end; ++d) {
    if (!std::isxdigit(static_cast<unsigned char>(*d))) throw std::string(usage);
  }
  std::from_chars(digits, end, value, 16);
  return long(value >> 16 & 0xFF) | long(value & 0xFF00) | long(value & 0xFF) << 16;
}

void SetMode(CommandLine& command, CommandLine::Mode mode) {
  const bool join = mode == CommandLine::Mode::kJoin || command.mode == CommandLine::Mode::kJoin;
  if (command.mode != CommandLine::Mode::kWindow && command.mode != mode && join)
    throw std::string("--join cannot be used with --colour or --render");
  if (command.mode != CommandLine::Mode::kWindow && command.mode != mode)
    throw std::string("--colour and --render cannot be used together");
  command.mode = mode;
}

const Option kOptions[] = {
    {"colour", "color", 0, 3, "MIN MAX VALUE", "--colour takes three numbers: MIN MAX VALUE",
     "Print the colour of VALUE on the scale from MIN to MAX as #RRGGBB. With - for VALUE, "
     "read values from standard input (blanks, tabs or line breaks between them) and print a "
     "colour a line for each, as they come.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       SetMode(c, CommandLine::Mode::kColour);
       c.colour = {v[0], v[1], v[2]};
     }},
    {"render", nullptr, 0, 1, "GRID", nullptr,
     "Read a grid of R rows of C nodes (R, C from 2 up) from GRID (- for standard input), "
     "told by its bytes: text with blanks or tabs between the numbers, or CSV as a spreadsheet "
     "writes it in your locale (nan: no data); a NumPy .npy of any real type, or an .npz "
     "archive; or any raster GDAL reads (GeoTIFF, ESRI ASCII, NetCDF, HDF5, ENVI, XYZ ...). "
     "Write its field picture, (C - 1) x N by (R - 1) x N pixels, with --output. The grid is "
     "read as the picture needs it: any size, in bounded memory.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       SetMode(c, CommandLine::Mode::kRender);
       c.render.grid = v[0];
     }},
    {"output", nullptr, 0, 1, "FILE", nullptr,
     "Where --render writes the picture, in the format of its extension (PNG without one; - for "
     "PNG on standard output). PNG, PPM and BMP are written as they are made, at any size, in "
     "under 35 MB of "
     "memory whatever the grid's size (rasters: GDAL's own on top); the other formats up to "
     "4194304 pixels and 32767 a side (ico "
     "and cur 256 a side).",
     [](CommandLine& c, const std::vector<std::string>& v) { c.render.output = v[0]; }},
    {"cell", nullptr, 0, 1, "N", nullptr,
     "Pixels from one node to the next, 1 to 10000 (default 100, as in the window).",
     [](CommandLine& c, const std::vector<std::string>& v) {
       c.render.cell = WholeNumber(v[0], 1, 10000, "--cell");
     }},
    {"range", nullptr, 0, 2, "MIN MAX", "--range takes two numbers: MIN MAX",
     "Colour against MIN..MAX instead of the grid's own smallest and largest value; values "
     "beyond take the colours of the ends.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       c.render.fixedRange = true;
       c.render.min = v[0];
       c.render.max = v[1];
     }},
    {"band", nullptr, 0, 1, "N", nullptr, "The band of a raster to draw, from 1 (default 1).",
     [](CommandLine& c, const std::vector<std::string>& v) {
       c.render.band = WholeNumber(v[0], 1, 1000000, "--band");
     }},
    {"array", nullptr, 0, 1, "NAME", nullptr,
     "The array of an .npz archive, or the variable of a NetCDF or HDF5 file, to draw "
     "(FILE:NAME says the same); not needed where it holds one.",
     [](CommandLine& c, const std::vector<std::string>& v) { c.render.array = v[0]; }},
    {"nodata", nullptr, 0, 1, "V", nullptr,
     "Nodes equal to V have no data, as NaN nodes and a raster's own no-data value have: they "
     "are left out of the range and their pixels shown apart. none: ignore the raster's own "
     "no-data value.",
     [](CommandLine& c, const std::vector<std::string>& v) { c.render.noData = v[0]; }},
    {"legend", nullptr, 0, 0, "", nullptr,
     "Add a colour bar below the picture, labelled with the values of the five stops.",
     [](CommandLine& c, const std::vector<std::string>&) { c.render.legend = true; }},
    {"nodata-colour", "nodata-color", 0, 1, "#RRGGBB", "--nodata-colour takes a colour as #RRGGBB",
     "The colour of pixels that show no value (a no-data node weighs in their blend). Without "
     "it they are transparent in PNG (which then has an alpha channel) and in the other "
     "formats that keep transparency, and white (#FFFFFF, no colour of the scale) in PPM, BMP, "
     "JPEG and the rest.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       c.render.noDataColour = HexColour(v[0], "--nodata-colour takes a colour as #RRGGBB");
     }},
    {"threads", nullptr, 0, 1, "N", nullptr,
     "Threads to render and compress on (default: one a processor); the file is the same "
     "whatever the number.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       c.render.threads = WholeNumber(v[0], 1, 1024, "--threads");
     }},
    {"quiet", nullptr, 'q', 0, "", nullptr,
     "Show no progress line (it is shown on a terminal only, for work longer than a second).",
     [](CommandLine& c, const std::vector<std::string>&) { c.render.quiet = true; }},
    {"part", nullptr, 0, 1, "K/N", nullptr,
     "Make only part K of N (N up to 10000) of the picture, as a part file, for --join: a "
     "band of whole strips, the parts as equal as the strips allow (where N exceeds them, "
     "some parts hold none and are still made and joined). The picture is PNG, PPM or BMP, "
     "as --output names it after a final .part (field-3.png.part).",
     [](CommandLine& c, const std::vector<std::string>& v) {
       const std::string usage = "--part takes K/N, whole numbers with 1 <= K <= N <= 10000";
       const std::size_t slash = v[0].find('/');
       if (slash == std::string::npos) throw usage;
       try {
         c.render.parts = WholeNumber(v[0].substr(slash + 1), 1, 10000, "--part");
         c.render.part = WholeNumber(v[0].substr(0, slash), 1, c.render.parts, "--part");
       } catch (const std::string&) {
         throw usage;
       }
     }},
    {"join", nullptr, 0, 0, "", nullptr,
     "Join the part files given after the options (PART..., parts 1 to N of one picture, in "
     "order) into the picture --output names, byte for byte the file --render writes "
     "without --part.",
     [](CommandLine& c, const std::vector<std::string>&) { SetMode(c, CommandLine::Mode::kJoin); }},
    {"help", nullptr, 'h', 0, "", nullptr, "Print this help and exit.", nullptr},
    {"help-all", nullptr, 0, 0, "", nullptr, "Print this help with Qt's options and exit.",
     nullptr},
    {"version", nullptr, 'v', 0, "", nullptr, "Print the version and exit.", nullptr},
};

const QtOption kQtOptions[] = {
    {"platform", true, "The platform plugin (xcb, wayland, offscreen, ...)."},
    {"platformpluginpath", true, "Where platform plugins are looked for."},
    {"platformtheme", true, "The platform theme."},
    {"plugin", true, "An extra plugin to load."},
    {"display", true, "The X server to use (xcb)."},
    {"geometry", true, "The main window's geometry (xcb)."},
    {"name", true, "The application's name for the window system (xcb)."},
    {"title", true, "The main window's title (xcb)."},
    {"qwindowgeometry", true, "The main window's geometry."},
    {"qwindowicon", true, "The main window's icon."},
    {"qwindowtitle", true, "The main window's title."},
    {"session", true, "The session to restore."},
    {"style", true, "The widget style."},
    {"stylesheet", true, "A style sheet file."},
    {"reverse", false, "Lays the window out right to left."},
    {"widgetcount", false, "Prints the number of widgets at exit."},
    {"qmljsdebugger", false, "QML debugging (=port:N)."},
    {"dialogs", false, "Dialogs (=xp|none)."},
    {"fontengine", false, "The font engine (=freetype)."},
};

// Wrong usage: the reason the parser gives.
struct Usage {
  std::string reason;
};

const Option* FindOption(std::string_view name) {
  for (const Option& option : Options())
    if (name == option.name || (option.alias && name == option.alias)) return &option;
  return nullptr;
}

const Option* FindLetter(char letter) {
  for (const Option& option : Options())
    if (letter != 0 && option.letter == letter) return &option;
  return nullptr;
}

const QtOption* FindQtOption(std::string_view name) {
  for (const QtOption& option : QtOptions())
    if (name == option.name) return &option;
  return nullptr;
}

CommandLine Parse(const std::vector<std::string>& arguments) {
  CommandLine command;
  std::vector<std::string> operands;
  std::set<const Option*> seen;
  bool help = false, helpAll = false, version = false, optionsEnd = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnd || argument.size() < 2 || argument[0] != '-') {
      operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnd = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view spelt(argument.data(),
                                 equals == std::string::npos ? argument.size() : equals);
    const Option* option = spelt.starts_with("--") ? FindOption(spelt.substr(2))
                           : spelt.size() == 2     ? FindLetter(spelt[1])
                                                   : nullptr;
    if (!option) {
      const std::string_view bare = spelt.substr(spelt.starts_with("--") ? 2 : 1);
      if (const QtOption* qt = FindQtOption(bare)) {
        if (qt->value && equals == std::string::npos) ++i;  // its value, for Qt
        continue;
      }
      throw Usage{"unknown option '" + argument + "'"};
    }
    const std::string shown = std::string("--") + option->name;
    if (!seen.insert(option).second) throw Usage{shown + " is given twice"};
    std::vector<std::string> values;
    if (equals != std::string::npos) {
      if (option->count == 0) throw Usage{shown + " takes no value"};
      values.push_back(argument.substr(equals + 1));
    }
    // An empty value ("--output=", "--render ''") is as missing as no value: no file, number
    // or count is named by nothing.
    const std::string missing = option->missing ? option->missing : shown + " needs a value";
    while (static_cast<int>(values.size()) < option->count) {
      if (++i == arguments.size()) throw Usage{missing};
      values.push_back(arguments[i]);
    }
    for (const std::string& value : values)
      if (value.empty()) throw Usage{missing};
    if (option->take) {
      try {
        option->take(command, values);
      } catch (const std::string& reason) {
        throw Usage{reason};
      }
    }
    help |= option->name == std::string_view("help");
    helpAll |= option->name == std::string_view("help-all");
    version |= option->name == std::string_view("version");
  }
  if (helpAll) return CommandLine{CommandLine::Mode::kHelpAll, {}, {}, {}, {}};
  if (help) return CommandLine{CommandLine::Mode::kHelp, {}, {}, {}, {}};
  if (version) return CommandLine{CommandLine::Mode::kVersion, {}, {}, {}, {}};
  switch (command.mode) {
    case CommandLine::Mode::kColour:
      if (!operands.empty() || seen.contains(FindOption("output")))
        throw Usage{"--colour takes three numbers: MIN MAX VALUE"};
      for (const char* renderOnly : {"cell", "range", "legend", "threads", "quiet", "band", "array",
                                     "nodata", "part", "nodata-colour"}) {
        if (seen.contains(FindOption(renderOnly)))
          throw Usage{std::string("--") + renderOnly + " goes with --render"};
      }
      break;
    case CommandLine::Mode::kRender:
      if (!operands.empty()) throw Usage{"unexpected argument '" + operands[0] + "'"};
      if (!seen.contains(FindOption("output"))) throw Usage{"--output FILE is missing"};
      if (command.render.parts > 0) {
        StreamFormat format;
        std::string extension;
        if (!PartFormatFor(command.render.output, format, extension))
          throw Usage{"--part makes PNG, PPM or BMP pictures, not '" + extension + "'"};
      }
      break;
    case CommandLine::Mode::kJoin:
      for (const char* renderOnly : {"cell", "range", "legend", "threads", "part"}) {
        if (seen.contains(FindOption(renderOnly)))
          throw Usage{std::string("--") + renderOnly + " goes with --render"};
      }
      if (operands.empty()) throw Usage{"--join needs the part files: --join PART..."};
      if (!seen.contains(FindOption("output"))) throw Usage{"--output FILE is missing"};
      command.join.parts = operands;
      command.join.output = command.render.output;
      break;
    default:
      for (const char* renderOnly : {"output", "cell", "range", "legend", "threads", "quiet",
                                     "band", "array", "nodata", "part", "nodata-colour"}) {
        if (seen.contains(FindOption(renderOnly))) throw Usage{"--render GRID is missing"};
      }
      break;  // operands alone: the window, which has always let them be
  }
  return command;
}

}  // namespace

std::span<const Option> Options() { return kOptions; }
std::span<const QtOption> QtOptions() { return kQtOptions; }

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  try {
    return Parse(arguments);
  } catch (const Usage& usage) {
    CommandLine wrong;
    wrong.mode = CommandLine::Mode::kUsage;
    wrong.usage = usage.reason;
    return wrong;
  }
}
