#include "cli/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include "cli/progress.h"
#include "colour/field.h"
#include "colour/words.h"
#include "io/grid_file.h"
#include "io/input.h"
#include "io/output_file.h"
#include "io/value_stream.h"
#include "picture/messages.h"
#include "picture/picture.h"
#include "picture/write_picture.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"

const char* const kCommandLineUsage =
    "Usage: colourfield --colour MIN MAX VALUE|-\n"
    "       colourfield --render GRID --output FILE [--cell N] [--range MIN MAX] [--legend]\n"
    "                   [--threads N] [--quiet]\n";

namespace {

// One row per option: how it is spelt, what it takes and what it does with what it takes.
// --option=value gives the first value in the same argument, as with every option here.
struct Option {
  const char* name;   // the long name, without "--"
  const char* alias;  // another spelling of it, or nullptr
  char letter;        // the short form, or 0
  int count;          // values it takes
  const char* values;
  const char* missing;  // the usage message when values are missing, or nullptr for the usual
  const char* help;
  void (*take)(CommandLine&, const std::vector<std::string>&);
};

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

void SetMode(CommandLine& command, CommandLine::Mode mode) {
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
     "Read a grid of R rows of C numbers (R, C from 2 up) from GRID (- for standard input): "
     "text with blanks or tabs between the numbers, CSV as a spreadsheet writes it in your "
     "locale, or a NumPy .npy file of a 2-D float64 or float32 array; and write its field "
     "picture, (C - 1) x N by (R - 1) x N pixels, with --output.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       SetMode(c, CommandLine::Mode::kRender);
       c.render.grid = v[0];
     }},
    {"output", nullptr, 0, 1, "FILE", nullptr,
     "Where --render writes the picture, in the format of its extension (PNG without one; - for "
     "PNG on standard output). PNG, PPM and BMP are written as they are made, at any size; the "
     "other formats up to 4194304 pixels.",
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
    {"legend", nullptr, 0, 0, "", nullptr,
     "Add a colour bar below the picture, labelled with the values of the five stops.",
     [](CommandLine& c, const std::vector<std::string>&) { c.render.legend = true; }},
    {"threads", nullptr, 0, 1, "N", nullptr,
     "Threads to render and compress on (default: one a processor); the file is the same "
     "whatever the number.",
     [](CommandLine& c, const std::vector<std::string>& v) {
       c.render.threads = WholeNumber(v[0], 1, 1024, "--threads");
     }},
    {"quiet", nullptr, 'q', 0, "", nullptr,
     "Show no progress line (it is shown on a terminal only, for work longer than a second).",
     [](CommandLine& c, const std::vector<std::string>&) { c.render.quiet = true; }},
    {"help", nullptr, 'h', 0, "", nullptr, "Print this help and exit.", nullptr},
    {"help-all", nullptr, 0, 0, "", nullptr, "Print this help with Qt's options and exit.",
     nullptr},
    {"version", nullptr, 'v', 0, "", nullptr, "Print the version and exit.", nullptr},
};

// Qt's own options, which start the window as they always have: Qt reads them there. Taken
// with one dash or two, their value next or after "=".
struct QtOption {
  const char* name;
  bool value;
  const char* help;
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

struct Usage {
  std::string reason;
};

const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions)
    if (name == option.name || (option.alias && name == option.alias)) return &option;
  return nullptr;
}

const Option* FindLetter(char letter) {
  for (const Option& option : kOptions)
    if (letter != 0 && option.letter == letter) return &option;
  return nullptr;
}

const QtOption* FindQtOption(std::string_view name) {
  for (const QtOption& option : kQtOptions)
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
    while (static_cast<int>(values.size()) < option->count) {
      if (++i == arguments.size())
        throw Usage{option->missing ? option->missing : shown + " needs a value"};
      values.push_back(arguments[i]);
    }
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
  if (helpAll) return CommandLine{CommandLine::Mode::kHelpAll, {}, {}, {}};
  if (help) return CommandLine{CommandLine::Mode::kHelp, {}, {}, {}};
  if (version) return CommandLine{CommandLine::Mode::kVersion, {}, {}, {}};
  switch (command.mode) {
    case CommandLine::Mode::kColour:
      if (!operands.empty() || seen.contains(FindOption("output")))
        throw Usage{"--colour takes three numbers: MIN MAX VALUE"};
      for (const char* renderOnly : {"cell", "range", "legend", "threads", "quiet"}) {
        if (seen.contains(FindOption(renderOnly)))
          throw Usage{std::string("--") + renderOnly + " goes with --render"};
      }
      break;
    case CommandLine::Mode::kRender:
      if (!operands.empty()) throw Usage{"unexpected argument '" + operands[0] + "'"};
      if (!seen.contains(FindOption("output"))) throw Usage{"--output FILE is missing"};
      break;
    default:
      for (const char* renderOnly : {"output", "cell", "range", "legend", "threads", "quiet"}) {
        if (seen.contains(FindOption(renderOnly))) throw Usage{"--render GRID is missing"};
      }
      break;  // operands alone: the window, which has always let them be
  }
  return command;
}

// Standard error, byte by byte; nothing more can be done when it fails.
void ToStandardError(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

// Standard output, every byte or an error with the reason.
void ToStandardOutput(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0)
      throw Exception(std::string("Cannot write standard output: ") +
                      std::strerror(written < 0 ? errno : EIO));
    done += static_cast<std::size_t>(written);
  }
}

// HexColour's text, appended without a string of its own: millions of values go through it.
void AppendHex(std::string& out, TColor colour) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const char text[7] = {'#',
                        kDigits[colour >> 4 & 0xF],
                        kDigits[colour & 0xF],
                        kDigits[colour >> 12 & 0xF],
                        kDigits[colour >> 8 & 0xF],
                        kDigits[colour >> 20 & 0xF],
                        kDigits[colour >> 16 & 0xF]};
  out.append(text, sizeof text);
}

// --colour MIN MAX -: a colour a line for each value on standard input, as it comes. What is
// coloured goes out before more is read, so that a value typed at a terminal is answered at
// once and a large input is written in large pieces; after a bad value, the colours before
// it are out.
void ColourStream(double Min, double Max) {
  Input input("-");
  std::string out;
  ValueStream values([&](char* buffer, std::size_t size) {
    ToStandardOutput(out);
    out.clear();
    return input.Read(buffer, size);
  });
  std::optional<FastColourScale> scale;  // made with the first value, which meets its errors
  double value;
  try {
    while (values.Next(value)) {
      try {
        if (!scale) scale.emplace(Min, Max);
        AppendHex(out, scale->Colour(value));
      } catch (const Exception& e) {
        throw Exception("line " + std::to_string(values.Line()) + ": " + e.Message());
      }
      out += '\n';
    }
  } catch (...) {
    ToStandardOutput(out);
    throw;
  }
  ToStandardOutput(out);
}

void Colour(const ColourRequest& request) {
  const double Min = StrToFloat(request.min);
  const double Max = StrToFloat(request.max);
  if (request.value == "-") return ColourStream(Min, Max);
  const double Value = StrToFloat(request.value);
  ToStandardOutput(HexColour(ValueToColor(Min, Max, Value)) + '\n');
}

// Node values, column by column, as the grid file gives them.
struct Nodes {
  std::vector<double> values;
  int columns = 0, rows = 0;
  GridView View() const { return {values.data(), columns, rows}; }
};

Nodes ReadNodes(const std::string& path) {
  Input input(path);
  GridData grid =
      ReadGridFile([&](char* buffer, std::size_t size) { return input.Read(buffer, size); });
  return {std::move(grid.values), grid.columns, grid.rows};
}

void Render(const RenderRequest& request) {
  // An unknown format is told before anything is read or made.
  const std::string format = SaveFormatOf(request.output);
  const Nodes nodes = ReadNodes(request.grid);
  const GridRange range = request.fixedRange
                              ? GridRange{StrToFloat(request.min), StrToFloat(request.max)}
                              : RangeOf(nodes.View());
  const FieldLayout field{nodes.View(), request.cell};

  StreamOptions options;
  options.threads = request.threads > 0
                        ? request.threads
                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  options.legend = request.legend;
  options.decimalSeparator = LocaleDecimalSeparator();
  ProgressLine progress(STDERR_FILENO, field.Width());
  if (!request.quiet) {
    options.progress = [&](long long done, long long total) { progress.Report(done, total); };
  }
  CheckPictureSize(request.output, format, field.Width(), field.Height(), request.legend);
  OutputFile file(request.output);
  WritePicture(field, range.Min, range.Max, request.output, format, options, file);
  file.Commit();
}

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

std::string HelpText(bool with_qt) {
  std::string text = kCommandLineUsage;
  text +=
      "       colourfield [--help | --help-all | --version]\n"
      "       colourfield [Qt's options]\n\n"
      "Shows numbers as colours on a blue, cyan, green, yellow, red scale: the colour of a\n"
      "value on a range, and a grid of numbers as a heat map, blended linearly between the\n"
      "nodes (the window's is 3 x 3 in 200 x 200 pixels; --render takes any grid and size).\n"
      "Without a mode the window opens; the modes need no display.\n\n"
      "Options (--color is --colour; --option=VALUE works too):\n";
  for (const Option& option : kOptions) {
    std::string spelling = option.letter ? std::string("-") + option.letter + ", " : "";
    spelling += std::string("--") + option.name;
    if (option.count > 0) spelling += std::string(" ") + option.values;
    AppendOption(text, spelling, option.help);
  }
  text += "\nPicture formats for --output: " + SaveFormats().join(", ").toStdString() + ".\n";
  if (with_qt) {
    text += "\nQt's options, with one dash or two (they start the window):\n";
    for (const QtOption& option : kQtOptions)
      AppendOption(text, std::string("--") + option.name + (option.value ? " VALUE" : ""),
                   option.help);
  }
  text +=
      "\nNumbers are read in the decimal notation of the user's locale. Exit status: 0 done,\n"
      "1 failed (the reason on standard error, no file written), 2 wrong usage.\n\n"
      "Examples:\n"
      "  colourfield --colour 0 100 50\n"
      "  printf '12.5 50\\n' | colourfield --colour 0 100 -\n"
      "  colourfield --render start.txt --output field.png\n"
      "  colourfield --render heights.csv --cell 50 --output heights.png\n"
      "  colourfield --render field.npy --range 0 1000 --legend --output key.png\n"
      "  colourfield --render big.txt --cell 1000 --threads 2 --quiet --output big.ppm\n";
  return text;
}

int RunCommandLine(const CommandLine& command) {
  try {
    switch (command.mode) {
      case CommandLine::Mode::kHelp:
      case CommandLine::Mode::kHelpAll:
        ToStandardOutput(HelpText(command.mode == CommandLine::Mode::kHelpAll));
        return 0;
      case CommandLine::Mode::kVersion:
        ToStandardOutput("colourfield " COLOURFIELD_VERSION "\n");
        return 0;
      case CommandLine::Mode::kColour: Colour(command.colour); return 0;
      case CommandLine::Mode::kRender: Render(command.render); return 0;
      case CommandLine::Mode::kUsage: throw Usage{command.usage};
      case CommandLine::Mode::kWindow: break;
    }
    throw Usage{"no mode to run"};
  } catch (const Usage& usage) {
    ToStandardError(
        ("colourfield: " + DisplayText(FromUtf8(BytesText(usage.reason))) + '\n').toStdString() +
        kCommandLineUsage);
    return 2;
  } catch (...) {
    ToStandardError(
        ("colourfield: " + DisplayText(ErrorText(CurrentExceptionMessage())) + '\n').toStdString());
    return 1;
  }
}

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Opened the wrong way round, so that using the closed stream fails with EBADF.
    const int reserved = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (reserved >= 0 && reserved != fd) {
      ::dup2(reserved, fd);
      ::close(reserved);
    }
  }
}
