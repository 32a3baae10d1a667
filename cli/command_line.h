#pragma once
// The command line: one parser for the modes, --help and --version, and the modes
// themselves, computed exactly as the window computes them, with no window and no display.
//   colourfield --colour MIN MAX VALUE        prints #RRGGBB ("-" for VALUE: one a line for
//     [--colour-format hex|rgb|npy]           each value of standard input, text or .npy; or
//                                             raw RGB bytes, or an .npy of them)
//   colourfield --render GRID --output FILE   writes the field picture of any grid, streamed
//   colourfield --join PART... --output FILE  joins the parts --part made into that picture
//   colourfield [GRID...]                     the window, a field window for each grid
// Which options go with which mode is the option table's (cli/options.h); kCommandLineUsage
// names every option of each mode.
// Arguments are bytes exactly as the program was given them (file names are never recoded).
#include <string>
#include <vector>

// The usage lines, as --help and wrong usage show them.
extern const char* const kCommandLineUsage;

// What --colour asks for: the three numbers as typed, and how the colours are written.
struct ColourRequest {
  std::string min, max, value;
  enum class Format {
    kHex,  // "#RRGGBB" lines
    kRgb,  // three bytes a colour, red, green, blue; nothing else
    kNpy,  // an .npy of unsigned bytes, shape the input's and 3
  };
  Format format = Format::kHex;  // --colour-format
};

// What --render asks for. Paths as given; "-" is standard input or output. Numbers as
// typed: they are read when the mode runs.
struct RenderRequest {
  std::string grid;
  std::string output;
  int cellX = 0, cellY = 0;        // --cell: pixels from one node to the next; 0: not given
  long long sizeX = 0, sizeY = 0;  // --size WxH; 0 on one side: that side keeps the aspect
  enum class Origin { kAuto, kUpper, kLower };
  Origin origin = Origin::kAuto;  // --origin; auto: rows top to bottom, rasters north up
  bool fixedRange = false;        // --range given
  std::string min, max;           // its ends
  enum class LegendPlace { kNone, kBelow, kRight };
  LegendPlace legend = LegendPlace::kNone;
  std::string title, label;  // --title, --label: UTF-8 as given
  bool axes = false;         // --axes
  bool extentGiven = false;  // --extent X0 X1 Y0 Y1, as typed
  std::string extent[4];
  int dpi = 0;             // --dpi; 0: not given
  long noDataColour = -1;  // --nodata-colour as 0x00BBGGRR (a TColor); -1: not given
  int threads = 0;         // 0: one a processor
  bool quiet = false;
  std::string array;        // --array: the .npz member
  int band = 1;             // --band: the raster band
  std::string noData;       // --nodata as typed: a number, "none", or empty
  int part = 0, parts = 0;  // --part K/N: part K of N as a part file; 0: the whole picture
  bool allowVrt = false;    // --allow-vrt: GDAL virtual rasters may be read
};

// What --join asks for: the part files, in order, and the picture to write.
struct JoinRequest {
  std::vector<std::string> parts;
  std::string output;
};

struct CommandLine {
  enum class Mode {
    kWindow,   // no mode asked for: the window starts (Qt's own options are left to it)
    kHelp,     // --help, -h
    kHelpAll,  // --help-all: with Qt's options
    kVersion,  // --version, -v
    kColour,
    kRender,
    kJoin,
    kUsage,  // wrong usage: usage holds what is wrong
  };
  Mode mode = Mode::kWindow;
  ColourRequest colour;
  RenderRequest render;
  std::string usage;
  JoinRequest join;
  std::vector<std::string> files;  // the window's: grids to open, a field window each
};

// Reads argv (program name first). Never opens anything and needs no application object.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Answers a mode other than kWindow on descriptors 0, 1 and 2 and returns the exit code: 0
// done, 1 failed ("colourfield: " and the error box's text on standard error, nothing
// written), 2 wrong usage (what is wrong and the usage). Numbers are read in the process
// locale's notation: set it first (a QCoreApplication does, or setlocale(LC_ALL, "")).
// Needs a QGuiApplication's platform for the formats only Qt writes and for --help (which
// lists them).
int RunCommandLine(const CommandLine& command);

// Whether RunCommandLine answers command without Qt: --colour, --join, --version, wrong
// usage, and --render into PNG, PPM or BMP (by the output's name). Not the window, --help
// (it lists Qt's formats) or a picture only Qt writes (SVG, PDF, TIFF, JPEG, ...).
bool RunsWithoutQt(const CommandLine& command);

// RunCommandLine for a command RunsWithoutQt accepts, with no Qt at all.
int RunCommandLineWithoutQt(const CommandLine& command);

// The help text of --help (with_qt false) and --help-all.
std::string HelpText(bool with_qt);
