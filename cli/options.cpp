/*
 * Turns the program's arguments into one CommandLine, driven by a table that has a row for each
 * option. Parse looks up each argument in that table, gathers its values and hands them to the
 * row's take function, which writes them into the command being built. Which mode applies, and
 * whether the options suit it, is settled after the last argument, so options may come in any
 * order. Wrong usage travels as an exception: a take throws a plain string, Parse rethrows it as
 * Usage, and ParseCommandLine turns that into a command whose mode is kUsage. Arguments meant for
 * Qt are recognised only to be stepped over.
 */
#include "cli/options.h"

#include <cctype>
#include <charconv>
#include <set>
#include <string_view>

#include "io/part_file.h"

// Written out by hand, not built from kOptions: an option added or respelt in the table has to be
// changed here too.
const char* const kCommandLineUsage =
    "Usage: colourfield --colour MIN MAX VALUE|- [--colour-format hex|rgb|npy]\n"
    "       colourfield --render GRID --output FILE [--cell N[,NY] | --size WxH]\n"
    "                   [--origin upper|lower] [--range MIN MAX] [--legend [below|right]]\n"
    "                   [--title TEXT] [--label TEXT] [--axes] [--extent X0 X1 Y0 Y1] [--dpi N]\n"
    "                   [--band N] [--array NAME] [--nodata V|none] [--nodata-colour #RRGGBB]\n"
    "                   [--allow-vrt] [--part K/N] [--threads N] [--quiet]\n"
    "       colourfield --join PART... --output FILE [--quiet]\n";

namespace {

// Shared by the --size row, for a missing value, and by the checks on the value itself, so both
// mistakes get the same message.
constexpr const char* kSizeUsage =
    "--size takes WxH, Wx or xH: pixels wide and high, whole numbers from 2 to 2147483647";

// A whole number from low to high, as an option's value; wrong usage otherwise.
int WholeNumber(const std::string& text, int low, int high, const char* option) {
  // from_chars ignores the locale and takes no leading blank or plus sign, so what counts as a
  // number here is the same on every machine.
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end pointer must reach the end of the text: "4.5" stops at the point and "12x" at the x,
  // and both are refused. An empty text or a number too large for an int comes back as an error.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw std::string(option) + " takes a whole number from " + std::to_string(low) + " to " +
        std::to_string(high);
  }
  // The value lies within low..high from here on, so the rows below store it without another
  // check.
  return value;
}

// A picture side from --size: empty (kept from the other side), or 2 up to the largest side.
long long Side(const std::string& text) {
  // 0 stands for a side left out. It cannot be mistaken for a given side, as those start at 2; the
  // --size row refuses the case where both are 0.
  if (text.empty()) return 0;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The limit is 2147483647, the largest 32-bit signed value. Read as long long, 2147483648 still
  // parses and is turned away by the comparison.
  if (error != std::errc() || end != text.data() + text.size() || value < 2 || value > 0x7FFFFFFF)
    throw std::string(kSizeUsage);
  return value;
}

// #RRGGBB (hex digits in either case) as 0x00BBGGRR; wrong usage otherwise.
long HexColour(const std::string& text, const char* usage) {
  unsigned value = 0;
  const char* digits = text.data() + 1;
  const char* end = text.data() + text.size();
  if (text.size() != 7 || text[0] != '#') throw std::string(usage);
  // Each digit is checked first because from_chars would stop quietly at a wrong one; after this
  // loop its result needs no check. The cast matters: isxdigit is undefined for a negative char.
  for (const char* d = digits; d != end; ++d) {
    if (!std::isxdigit(static_cast<unsigned char>(*d))) throw std::string(usage);
  }
  std::from_chars(digits, end, value, 16);
  // Red and blue change places and green stays: "#FF8000" is read as 0xFF8000, then FF goes to the
  // low byte, 80 stays in the middle and 00 goes to the top, giving 0x000080FF.
  return long(value >> 16 & 0xFF) | long(value & 0xFF00) | long(value & 0xFF) << 16;
}

// Records the mode an option asks for, and refuses a second, different one. kWindow counts as no
// mode chosen yet, so the first request passes whatever it is.
void SetMode(CommandLine& command, CommandLine::Mode mode) {
  // Either side may be the join, since the options come in any order; this test goes first so that
  // a clash with --join gets its own message, not the one about --colour and --render.
  const bool join = mode == CommandLine::Mode::kJoin || command.mode == CommandLine::Mode::kJoin;
  if (command.mode != CommandLine::Mode::kWindow && command.mode != mode && join)
    throw std::string("--join cannot be used with --colour or --render");
  if (command.mode != CommandLine::Mode::kWindow && command.mode != mode)
    throw std::string("--colour and --render cannot be used together");
  command.mode = mode;
}

// How a grid is read and coloured: --render's grid, and the grids the window opens.
constexpr unsigned kGridModes = kRenderMode | kWindowFilesMode;

// The fields of a row follow the order of Option's members. Parse calls take only after it has
// collected count values, none of them empty, so a take may index v up to its count without
// looking; only a count of -1 can bring an empty v. A take runs as soon as its option is met,
// before the final mode is known, so it must not rely on options that may come later.
const Option kOptions[] = {
    {"colour", "color", 0, 3, "MIN MAX VALUE", "--colour takes three numbers: MIN MAX VALUE",
     kColourMode,
     "Print the colour of VALUE on the scale from MIN to MAX as #RRGGBB. With - for VALUE, "
     "read values from standard input and colour each as it comes: text (blanks, tabs or line "
     "breaks between numbers), or a NumPy .npy of any shape and real type, told by its bytes, "
     "its values in C order (numpy's ravel()).",
     [](CommandLine& c, const std::vector<std::string>& v) {
       SetMode(c, CommandLine::Mode::kColour);
       // The three are handed over as text: no number is parsed here, so a bad one is not found at
       // this point.
       c.colour.min = v[0];
       c.colour.max = v[1];
       c.colour.value = v[2];
     }},
    {"colour-format", "color-format", 0, 1, "hex|rgb|npy", "--colour-format takes hex, rgb or npy",
     kColourMode,
     "How --colour writes its colours: hex, a #RRGGBB line each (the default); rgb, three bytes "
     "each (red, green, blue) and nothing else; npy, a NumPy .npy of uint8 whose shape is the "
     "input's with a 3 after it ((N, 3) for N values of text, (3,) for one VALUE).",
     [](CommandLine& c, const std::vector<std::string>& v) {
       using Format = ColourRequest::Format;
       if (v[0] == "hex") {
         c.colour.format = Format::kHex;
       } else if (v[0] == "rgb") {
         c.colour.format = Format::kRgb;
       } else if (v[0] == "npy") {
         c.colour.format = Format::kNpy;
       } else {
         throw std::string("--colour-format takes hex, rgb or npy");
       }
     }},
    {"render", nullptr, 0, 1, "GRID", nullptr, kRenderMode,
     "Read a grid of R rows of C nodes (R, C from 2 up) from GRID (- for standard input), "
     "told by its bytes: text with blanks or tabs between the numbers, or CSV as a spreadsheet "
     "writes it in your locale (nan: no data); a NumPy .npy of any real type, or an .npz "
     "archive; or any raster GDAL reads (GeoTIFF, ESRI ASCII, NetCDF, HDF5, ENVI, XYZ ...). "
     "Write its field picture, a pixel on every node ((C - 1) x N + 1 by (R - 1) x N + 1 pixels "
     "at --cell N), with --output. The grid is "
     "read as the picture needs it: any size, in bounded memory.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       SetMode(c, CommandLine::Mode::kRender);
       c.render.grid = v[0];
     }},
    {"output", nullptr, 0, 1, "FILE", nullptr, kRenderMode | kJoinMode,
     "Where --render writes the picture, in the format of its extension (PNG without one; - for "
     "PNG on standard output). PNG, PPM and BMP are written as they are made, at any size, in "
     "under 35 MB of "
     "memory whatever the grid's size (rasters: GDAL's own on top); the other formats up to "
     "4194304 pixels and 32767 a side (ico "
     "and cur 256 a side).",
     [](CommandLine& c, const std::vector<std::string>& v) { c.render.output = v[0]; }},
    {"cell", nullptr, 0, 1, "N[,NY]", nullptr, kRenderMode,
     "Pixels from one node to the next, 1 to 10000, across and down (NX,NY: each its own). The "
     "picture is (C - 1) x NX + 1 by (R - 1) x NY + 1 pixels: a pixel on every node, one a node "
     "at 1. Default: the largest spacing up to 100 (the window's) that keeps the longer side "
     "within 4096 pixels, and 1 for a grid larger than that.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       // "8,4" gives 8 across and 4 down. Without a comma, find returns npos, substr takes the
       // whole text and the one number serves both ways. "8," leaves an empty second number, which
       // WholeNumber refuses.
       const std::size_t comma = v[0].find(',');
       c.render.cellX = WholeNumber(v[0].substr(0, comma), 1, 10000, "--cell");
       c.render.cellY = comma == std::string::npos
                            ? c.render.cellX
                            : WholeNumber(v[0].substr(comma + 1), 1, 10000, "--cell");
     }},
    {"size", nullptr, 0, 1, "WxH", kSizeUsage, kRenderMode,
     "The picture's size in pixels, W wide and H high (2 or more each); Wx or xH: the other side "
     "keeps the spacing's aspect (square pixels in node units). Pixel i of W lies at node "
     "position i x (C - 1) / (W - 1), blended exactly as with --cell.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       // Splits at the first x of either case: "800x600" gives 800 and 600, "800x" gives 800 and
       // 0, and "x600" gives 0 and 600. In "800x600x2" the second side is "600x2", which Side
       // refuses.
       const std::size_t x = v[0].find_first_of("xX");
       if (x == std::string::npos) throw std::string(kSizeUsage);
       c.render.sizeX = Side(v[0].substr(0, x));
       c.render.sizeY = Side(v[0].substr(x + 1));
       // A lone "x" gets this far with both sides left out, and there is then no side to work the
       // other out from.
       if (c.render.sizeX == 0 && c.render.sizeY == 0) throw std::string(kSizeUsage);
     }},
    {"origin", nullptr, 0, 1, "upper|lower", "--origin takes upper or lower", kGridModes,
     "Where the grid's first row goes: upper (the top, as stored) or lower (the bottom, as "
     "matplotlib's origin='lower'). Default: upper, and north up for a georeferenced raster "
     "whatever the sign of its geotransform.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       if (v[0] == "upper") {
         c.render.origin = RenderRequest::Origin::kUpper;
       } else if (v[0] == "lower") {
         c.render.origin = RenderRequest::Origin::kLower;
       } else {
         throw std::string("--origin takes upper or lower");
       }
     }},
    {"range", nullptr, 0, 2, "MIN MAX", "--range takes two numbers: MIN MAX", kGridModes,
     "Colour against MIN..MAX instead of the grid's own smallest and largest value; values "
     "beyond take the colours of the ends.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       // The flag tells a given range from none, as the ends themselves are kept as text and not
       // looked at here.
       c.render.fixedRange = true;
       c.render.min = v[0];
       c.render.max = v[1];
     }},
    {"band", nullptr, 0, 1, "N", nullptr, kGridModes,
     "The band of a raster to draw, from 1 (default 1).",
     [](CommandLine& c, const std::vector<std::string>& v) {
       c.render.band = WholeNumber(v[0], 1, 1000000, "--band");
     }},
    {"array", nullptr, 0, 1, "NAME", nullptr, kGridModes,
     "The array of an .npz archive, or the variable of a NetCDF or HDF5 file, to draw "
     "(FILE:NAME says the same); not needed where it holds one.",
     [](CommandLine& c, const std::vector<std::string>& v) { c.render.array = v[0]; }},
    {"nodata", nullptr, 0, 1, "V", nullptr, kGridModes,
     "Nodes equal to V have no data, as NaN nodes and a raster's own no-data value have: they "
     "are left out of the range and their pixels shown apart. none: ignore the raster's own "
     "no-data value.",
     [](CommandLine& c, const std::vector<std::string>& v) { c.render.noData = v[0]; }},
    {"allow-vrt", nullptr, 0, 0, "", nullptr, kGridModes,
     "Read GDAL virtual rasters (VRT: XML that names other files) among the grids. Off by "
     "default, as such a file reads the files it names; even with it, a VRT's raw and "
     "in-memory sources are refused.",
     [](CommandLine& c, const std::vector<std::string>&) { c.render.allowVrt = true; }},
    {"legend", nullptr, 0, -1, "[below|right]", nullptr, kRenderMode,
     "Add a colour bar below the picture (or right of it), with ticks at round values and the "
     "range's ends marked.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       // The one row whose value is optional: v is empty for a bare --legend, so that test has to
       // come before v[0] is read.
       if (v.empty() || v[0] == "below") {
         c.render.legend = RenderRequest::LegendPlace::kBelow;
       } else if (v[0] == "right") {
         c.render.legend = RenderRequest::LegendPlace::kRight;
       } else {
         throw std::string("--legend takes below or right, or nothing");
       }
     }},
    {"title", nullptr, 0, 1, "TEXT", nullptr, kRenderMode | kWindowFilesMode | kWindowMode,
     "A title above the picture. (Without --render, Qt's window title, as always.)",
     [](CommandLine& c, const std::vector<std::string>& v) { c.render.title = v[0]; }},
    {"label", nullptr, 0, 1, "TEXT", nullptr, kRenderMode,
     "What the colour bar measures, quantity and unit (\"Elevation (m)\"), beside it.",
     [](CommandLine& c, const std::vector<std::string>& v) { c.render.label = v[0]; }},
    {"axes", nullptr, 0, 0, "", nullptr, kRenderMode,
     "Frame the field with ticks and labels at round values of its coordinates, left and below: "
     "a georeferenced raster's or --extent's.",
     [](CommandLine& c, const std::vector<std::string>&) { c.render.axes = true; }},
    {"extent", nullptr, 0, 4, "X0 X1 Y0 Y1", "--extent takes four numbers: X0 X1 Y0 Y1", kGridModes,
     "The grid's coordinates, as matplotlib's extent: left, right, bottom and top edges of its "
     "cells (each node at its cell's centre). A .tif picture is then a GeoTIFF, and a PNG gets "
     "a world file (.pgw) beside it.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       c.render.extentGiven = true;
       // Kept as text in the order given, left, right, bottom, top; Parse has made sure that there
       // are four.
       for (int i = 0; i < 4; ++i) c.render.extent[i] = v[i];
     }},
    {"dpi", nullptr, 0, 1, "N", nullptr, kRenderMode,
     "The picture's resolution recorded in a PNG (pixels per inch, 1 to 100000), and the page "
     "size of SVG and PDF.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       c.render.dpi = WholeNumber(v[0], 1, 100000, "--dpi");
     }},
    {"nodata-colour", "nodata-color", 0, 1, "#RRGGBB", "--nodata-colour takes a colour as #RRGGBB",
     kGridModes,
     "The colour of pixels that show no value (a no-data node weighs in their blend). Without "
     "it they are transparent in PNG (which then has an alpha channel) and in the other "
     "formats that keep transparency, and white (#FFFFFF, no colour of the scale) in PPM, BMP, "
     "JPEG and the rest.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       c.render.noDataColour = HexColour(v[0], "--nodata-colour takes a colour as #RRGGBB");
     }},
    {"threads", nullptr, 0, 1, "N", nullptr, kRenderMode,
     "Threads to render and compress on (default: one a processor); the file is the same "
     "whatever the number.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       c.render.threads = WholeNumber(v[0], 1, 1024, "--threads");
     }},
    // --join shows no progress line either: scripts give both modes --quiet alike.
    {"quiet", nullptr, 'q', 0, "", nullptr, kRenderMode | kJoinMode,
     "Show no progress line (it is shown on a terminal only, for work longer than a second).",
     [](CommandLine& c, const std::vector<std::string>&) { c.render.quiet = true; }},
    {"part", nullptr, 0, 1, "K/N", nullptr, kRenderMode,
     "Make only part K of N (N up to 10000) of the picture, as a part file, for --join: a "
     "band of whole strips, the parts as equal as the strips allow (where N exceeds them, "
     "some parts hold none and are still made and joined). The picture is PNG, PPM or BMP, "
     "as --output names it after a final .part (field-3.png.part).",
     [](CommandLine& c, const std::vector<std::string>& v) {
       const std::string usage = "--part takes K/N, whole numbers with 1 <= K <= N <= 10000";
       const std::size_t slash = v[0].find('/');
       if (slash == std::string::npos) throw usage;
       try {
         // N is read before K because it is K's upper limit: "2/4" gives parts 4 and part 2, while
         // "3/2" fails as 3 is beyond 2. Parse later takes parts above 0 as the sign that --part
         // was given.
         c.render.parts = WholeNumber(v[0].substr(slash + 1), 1, 10000, "--part");
         c.render.part = WholeNumber(v[0].substr(0, slash), 1, c.render.parts, "--part");
       } catch (const std::string&) {
         // WholeNumber's message speaks of a single number and its range; the user is told the
         // whole K/N form instead.
         throw usage;
       }
     }},
    {"join", nullptr, 0, 0, "", nullptr, kJoinMode,
     "Join the part files given after the options (PART..., parts 1 to N of one picture, in "
     "order) into the picture --output names, byte for byte the file --render writes "
     "without --part.",
     [](CommandLine& c, const std::vector<std::string>&) { SetMode(c, CommandLine::Mode::kJoin); }},
    {"help", nullptr, 'h', 0, "", nullptr, kEveryMode, "Print this help and exit.", nullptr},
    {"help-all", nullptr, 0, 0, "", nullptr, kEveryMode,
     "Print this help with Qt's options and exit.", nullptr},
    {"version", nullptr, 'v', 0, "", nullptr, kEveryMode, "Print the version and exit.", nullptr},
};

// A true value means the argument after it belongs to Qt unless "=" was used. "title" is in both
// tables: --title finds the row in kOptions first, while -title, with one dash, is no short option
// and so reaches this one.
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
  // A type of its own, so that ParseCommandLine has one thing to catch for all wrong usage.
  std::string reason;
};

const Option* FindOption(std::string_view name) {
  // The alias is tested for null before the comparison, which would otherwise read through a null
  // pointer.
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

// Why option is wrong usage in mode, which it does nothing in: the mode it goes with.
std::string Misplaced(const Option& option, OptionMode mode) {
  // Without a mode, what --render does needs --render's grid.
  if ((mode == kWindowMode || mode == kWindowFilesMode) && (option.modes & kRenderMode))
    return "--render GRID is missing";
  const std::string shown = std::string("--") + option.name;
  // The first mode that fits is the one named: --quiet goes with both --render and --join, and
  // beside --colour it is reported as going with --render.
  if (option.modes & kRenderMode) return shown + " goes with --render";
  if (option.modes & kColourMode) return shown + " goes with --colour";
  if (option.modes & kJoinMode) return shown + " goes with --join";
  return shown + " goes with the grids the window opens";
}

// Works in two passes: the loop sorts the arguments into options, values and operands, and the
// code after it settles the mode and checks what was gathered against it. Throws Usage at the
// first thing wrong.
CommandLine Parse(const std::vector<std::string>& arguments) {
  CommandLine command;
  std::vector<std::string> operands;
  // Holds rows, not spellings, so --colour and --color count as the same option given twice.
  std::set<const Option*> seen;
  std::vector<const Option*> given;  // in the order given, the first misplaced one told
  bool help = false, helpAll = false, version = false, optionsEnd = false;
  // Starts at 1, as argument 0 is the program's name.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is shorter than 2 and so an operand, as is an empty argument. Values of options
    // do not come by here: i has already moved past them.
    if (optionsEnd || argument.size() < 2 || argument[0] != '-') {
      operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      // Lets files whose names begin with a dash be given as operands.
      optionsEnd = true;
      continue;
    }
    // Only the first "=" splits, so --title=a=b has the value "a=b".
    const std::size_t equals = argument.find('=');
    const std::string_view spelt(argument.data(),
                                 equals == std::string::npos ? argument.size() : equals);
    // A short option is exactly one dash and one letter, so letters cannot be run together. Other
    // one-dash words give nullptr here and are tried as Qt's below.
    const Option* option = spelt.starts_with("--") ? FindOption(spelt.substr(2))
                           : spelt.size() == 2     ? FindLetter(spelt[1])
                                                   : nullptr;
    if (!option) {
      const std::string_view bare = spelt.substr(spelt.starts_with("--") ? 2 : 1);
      if (const QtOption* qt = FindQtOption(bare)) {
        // Without this step the xcb of "-platform xcb" would be taken for a grid to open. If no
        // value follows, i moves past the end and the loop finishes.
        if (qt->value && equals == std::string::npos) ++i;  // its value, for Qt
        continue;
      }
      throw Usage{"unknown option '" + argument + "'"};
    }
    // Messages show the long name however the option was spelt: "-q -q" is answered with "--quiet
    // is given twice".
    const std::string shown = std::string("--") + option->name;
    if (!seen.insert(option).second) throw Usage{shown + " is given twice"};
    given.push_back(option);
    std::vector<std::string> values;
    if (equals != std::string::npos) {
      if (option->count == 0) throw Usage{shown + " takes no value"};
      values.push_back(argument.substr(equals + 1));
    }
    // An empty value ("--output=", "--render ''") is as missing as no value: no file, number
    // or count is named by nothing.
    const std::string missing = option->missing ? option->missing : shown + " needs a value";
    // An optional value: the next argument when it is not an option.
    if (option->count < 0 && values.empty() && i + 1 < arguments.size() &&
        !arguments[i + 1].starts_with("-"))
      values.push_back(arguments[++i]);
    // Takes the next argument whatever it looks like, so that "--range -5 5" and "--render -"
    // work. The cast keeps the comparison signed: as an unsigned number a count of -1 would be
    // huge, and the loop would run on.
    while (static_cast<int>(values.size()) < option->count) {
      if (++i == arguments.size()) throw Usage{missing};
      values.push_back(arguments[i]);
    }
    for (const std::string& value : values)
      if (value.empty()) throw Usage{missing};
    // The help and version rows have no take; they are only noted by the flags below.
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
  // Answered before the checks that follow, so --help works beside a misplaced option or a missing
  // --output; an unknown option has already thrown in the loop. With several given, --help-all
  // wins over --help, and that over --version. The new CommandLine drops what was gathered.
  if (helpAll) return CommandLine{CommandLine::Mode::kHelpAll, {}, {}, {}, {}, {}};
  if (help) return CommandLine{CommandLine::Mode::kHelp, {}, {}, {}, {}, {}};
  if (version) return CommandLine{CommandLine::Mode::kVersion, {}, {}, {}, {}, {}};
  // The mode asked for, and every option given checked against the modes it goes with.
  const OptionMode mode = command.mode == CommandLine::Mode::kColour   ? kColourMode
                          : command.mode == CommandLine::Mode::kRender ? kRenderMode
                          : command.mode == CommandLine::Mode::kJoin   ? kJoinMode
                          : operands.empty()                           ? kWindowMode
                                                                       : kWindowFilesMode;
  // Anything beside the three numbers: the numbers are what is wrong.
  if (mode == kColourMode && (!operands.empty() || seen.contains(FindOption("output"))))
    throw Usage{"--colour takes three numbers: MIN MAX VALUE"};
  for (const Option* option : given) {
    // mode is a single bit, so the test asks whether the row lists it: --legend has only
    // kRenderMode, and with grids named for the window the result is 0.
    if (!(option->modes & mode)) throw Usage{Misplaced(*option, mode)};
  }
  // What operands mean depends on the mode: --render refuses them, --join takes them as its parts,
  // and the window opens them as grids.
  switch (mode) {
    case kRenderMode:
      if (!operands.empty()) throw Usage{"unexpected argument '" + operands[0] + "'"};
      if (!seen.contains(FindOption("output"))) throw Usage{"--output FILE is missing"};
      if (seen.contains(FindOption("size")) && seen.contains(FindOption("cell")))
        throw Usage{"--size and --cell cannot be used together: one sets the other"};
      if (command.render.parts > 0) {
        StreamFormat format;
        std::string extension;
        // Asked here so that a picture type that cannot be made in parts is reported as wrong
        // usage; extension is filled for the message.
        if (!PartFormatFor(command.render.output, format, extension))
          throw Usage{"--part makes PNG, PPM or BMP pictures, not '" + extension + "'"};
      }
      break;
    case kJoinMode:
      if (operands.empty()) throw Usage{"--join needs the part files: --join PART..."};
      if (!seen.contains(FindOption("output"))) throw Usage{"--output FILE is missing"};
      command.join.parts = operands;
      // Both modes share the --output row, whose take writes to command.render, so the name is
      // carried over to the join here.
      command.join.output = command.render.output;
      break;
    case kWindowFilesMode:
      command.files = operands;  // grids for the window to open, read as command.render says
      break;
    default: break;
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
    // A new command, so nothing from the arguments read before the mistake reaches the caller.
    // Exceptions other than Usage pass through.
    CommandLine wrong;
    wrong.mode = CommandLine::Mode::kUsage;
    wrong.usage = usage.reason;
    return wrong;
  }
}
