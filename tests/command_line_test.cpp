// The command-line modes through RunCommandLine, and their pictures against the window's.
#include "cli/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/options.h"
#include "picture/messages.h"
#include "picture/picture.h"
#include "tests/command_line_runner.h"
#include "tests/rewrite_in_place.h"
#include "tests/support.h"

namespace {

using ::operator<<;  // table rows print by name

struct ColourCase {
  const char* name;
  QStringList arguments;
  int code;
  const char* out;
  const char* err;  // the whole of it, or for wrong usage its first line
};

class ColourMode : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourMode, PrintsTheColourOrWhyNot) {
  const ColourCase& c = GetParam();
  const Outcome run = RunWith(c.arguments);
  ASSERT_EQ(run.code, c.code);
  EXPECT_EQ(run.out, c.out);
  if (c.code == 2) {
    EXPECT_EQ(run.err.left(run.err.indexOf('\n') + 1), c.err);
    EXPECT_TRUE(run.err.contains(kCommandLineUsage)) << run.err.toStdString();
  } else {
    EXPECT_EQ(run.err, c.err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ColourMode,
    testing::Values(
        ColourCase{"StartValuesAreGreen", {"--colour", "0", "100", "50"}, 0, "#00FF00\n", ""},
        ColourCase{"ColorIsColour", {"--color", "0", "100", "50"}, 0, "#00FF00\n", ""},
        ColourCase{"FirstValueAfterEquals", {"--colour=-5", "5", "-1"}, 0, "#00FF66\n", ""},
        ColourCase{"NegativeNumbersAreValues", {"--colour", "-5", "5", "-1"}, 0, "#00FF66\n", ""},
        ColourCase{"FallingBlueTruncated", {"--colour", "0", "1024", "384"}, 0, "#00FF7F\n", ""},
        ColourCase{"ExtendedPrecision",
                   {"--colour", "-255", "765", "8.881784197001252e-16"},
                   0,
                   "#00FFFE\n",
                   ""},
        ColourCase{"BeyondMaxIsRed", {"--colour", "0", "1024", "1e12"}, 0, "#FF0000\n", ""},
        ColourCase{"EmptyRange",
                   {"--colour", "5", "5", "7"},
                   1,
                   "",
                   "colourfield: Floating point division by zero.\n"},
        ColourCase{"EmptyRangeAtMin",
                   {"--colour", "5", "5", "5"},
                   1,
                   "",
                   "colourfield: Invalid floating point operation.\n"},
        ColourCase{"Overflow",
                   {"--colour", "0", "1e-300", "1e300"},
                   1,
                   "",
                   "colourfield: Floating point overflow.\n"},
        ColourCase{"FirstBadNumberInOrder",
                   {"--colour", "0", "abc", "x"},
                   1,
                   "",
                   "colourfield: 'abc' is not a valid floating point value.\n"},
        ColourCase{"ControlCharacterShownVisibly",
                   {"--colour", "0", "1\x1b[2J", "0"},
                   1,
                   "",
                   "colourfield: '1\\x1B[2J' is not a valid floating point value.\n"},
        ColourCase{"TooFewNumbers",
                   {"--colour", "0", "1"},
                   2,
                   "",
                   "colourfield: --colour takes three numbers: MIN MAX VALUE\n"},
        ColourCase{"TooManyNumbers",
                   {"--colour", "0", "1", "2", "3"},
                   2,
                   "",
                   "colourfield: --colour takes three numbers: MIN MAX VALUE\n"},
        ColourCase{"NotFirst",
                   {"x", "--colour", "0", "1", "2"},
                   2,
                   "",
                   "colourfield: --colour takes three numbers: MIN MAX VALUE\n"}),
    CaseName());

// Operands and Qt's own options start the window, as they always have; --help and
// --version are answered here.
TEST(CommandLine, OperandsAndQtOptionsLeaveItToTheWindow) {
  for (const QStringList& arguments :
       {QStringList{}, QStringList{"some-file.txt"}, QStringList{"-style", "fusion"},
        QStringList{"--platform=offscreen", "-reverse", "-display", ":1", "x"}}) {
    EXPECT_EQ(RunWith(arguments).code, std::nullopt) << arguments.join(' ').toStdString();
  }
  for (const QStringList& arguments :
       {QStringList{"--version"}, QStringList{"-v"}, QStringList{"some-file.txt", "--help"}}) {
    const Outcome run = RunWith(arguments);
    EXPECT_EQ(run.code, 0) << arguments.join(' ').toStdString();
    EXPECT_TRUE(run.out.startsWith("colourfield ") || run.out.startsWith("Usage: "));
    EXPECT_EQ(run.err, "");
  }
}

struct UsageCase {
  const char* name;
  QStringList arguments;
  const char* err;  // the first line; the usage follows
};

class WrongUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(WrongUsage, ExitsTwoWithTheUsageAndNoWindow) {
  const UsageCase& c = GetParam();
  const Outcome run = RunWith(c.arguments);
  ASSERT_EQ(run.code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, c.err + QByteArray(kCommandLineUsage));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, WrongUsage,
    testing::Values(
        UsageCase{
            "UnknownLongOption", {"--frobnicate"}, "colourfield: unknown option '--frobnicate'\n"},
        UsageCase{"UnknownShortOption", {"-x", "file"}, "colourfield: unknown option '-x'\n"},
        UsageCase{"UnknownWithEquals", {"--sizes=3"}, "colourfield: unknown option '--sizes=3'\n"},
        UsageCase{"UnknownBesideMode",
                  {"--colour", "0", "1", "0", "--frob"},
                  "colourfield: unknown option '--frob'\n"},
        UsageCase{"ControlsEscaped",
                  {"--\x1b]0;x\x07\u202e"},
                  "colourfield: unknown option '--\\x1B]0;x\\x07\\u202E'\n"},
        UsageCase{"ValueForAFlag", {"--version=2"}, "colourfield: --version takes no value\n"},
        UsageCase{"TwoModes",
                  {"--colour", "0", "1", "0", "--render", "g"},
                  "colourfield: --colour and --render cannot be used together\n"},
        UsageCase{"ColourTwiceUnderTwoSpellings",
                  {"--colour", "0", "1", "0", "--color", "0", "1", "0"},
                  "colourfield: --colour is given twice\n"},
        UsageCase{"ColourWithOutput",
                  {"--colour", "0", "1", "0", "--output", "f.png"},
                  "colourfield: --colour takes three numbers: MIN MAX VALUE\n"},
        // An empty value names nothing: wrong usage, told by the option's name.
        UsageCase{"EmptyOutputAfterEquals",
                  {"--render", "g.txt", "--output="},
                  "colourfield: --output needs a value\n"},
        UsageCase{"EmptyOutput",
                  {"--render", "g.txt", "--output", ""},
                  "colourfield: --output needs a value\n"},
        UsageCase{"EmptyGrid",
                  {"--render=", "--output", "f.png"},
                  "colourfield: --render needs a value\n"},
        UsageCase{"EmptyCell",
                  {"--render", "g.txt", "--output", "f.png", "--cell", ""},
                  "colourfield: --cell needs a value\n"},
        UsageCase{"EmptyThreads",
                  {"--render", "g.txt", "--output", "f.png", "--threads="},
                  "colourfield: --threads needs a value\n"},
        UsageCase{"EmptyRangeEnd",
                  {"--render", "g.txt", "--output", "f.png", "--range", "0", ""},
                  "colourfield: --range takes two numbers: MIN MAX\n"},
        UsageCase{"EmptyColourValue",
                  {"--colour", "0", "1", ""},
                  "colourfield: --colour takes three numbers: MIN MAX VALUE\n"},
        UsageCase{"NoDataColourByName",
                  {"--render", "g.txt", "--output", "f.png", "--nodata-colour", "white"},
                  "colourfield: --nodata-colour takes a colour as #RRGGBB\n"},
        UsageCase{"NoDataColourShort",
                  {"--render", "g.txt", "--output", "f.png", "--nodata-colour=#FFF"},
                  "colourfield: --nodata-colour takes a colour as #RRGGBB\n"},
        UsageCase{"NoDataColourNotHex",
                  {"--render", "g.txt", "--output", "f.png", "--nodata-colour", "#12345G"},
                  "colourfield: --nodata-colour takes a colour as #RRGGBB\n"},
        UsageCase{"NoDataColourWithColour",
                  {"--colour", "0", "1", "0", "--nodata-colour", "#FFFFFF"},
                  "colourfield: --nodata-colour goes with --render\n"},
        // The picture's geometry and what is drawn around it.
        UsageCase{"SizeWithCell",
                  {"--render", "g.txt", "--output", "f.png", "--size", "80x60", "--cell", "3"},
                  "colourfield: --size and --cell cannot be used together: one sets the other\n"},
        UsageCase{"SizeOfOnePixel",
                  {"--render", "g.txt", "--output", "f.png", "--size", "1x60"},
                  "colourfield: --size takes WxH, Wx or xH: pixels wide and high, whole numbers "
                  "from 2 to 2147483647\n"},
        UsageCase{"SizeOfNothing",
                  {"--render", "g.txt", "--output", "f.png", "--size", "x"},
                  "colourfield: --size takes WxH, Wx or xH: pixels wide and high, whole numbers "
                  "from 2 to 2147483647\n"},
        UsageCase{"SizeBeyondTheLimit",
                  {"--render", "g.txt", "--output", "f.png", "--size", "2147483648x2"},
                  "colourfield: --size takes WxH, Wx or xH: pixels wide and high, whole numbers "
                  "from 2 to 2147483647\n"},
        UsageCase{"CellOfZeroDown",
                  {"--render", "g.txt", "--output", "f.png", "--cell", "3,0"},
                  "colourfield: --cell takes a whole number from 1 to 10000\n"},
        UsageCase{"OriginSideways",
                  {"--render", "g.txt", "--output", "f.png", "--origin", "left"},
                  "colourfield: --origin takes upper or lower\n"},
        UsageCase{"LegendOnTheLeft",
                  {"--render", "g.txt", "--output", "f.png", "--legend=left"},
                  "colourfield: --legend takes below or right, or nothing\n"},
        UsageCase{"ExtentOfThreeNumbers",
                  {"--render", "g.txt", "--output", "f.png", "--extent", "0", "1", "2"},
                  "colourfield: --extent takes four numbers: X0 X1 Y0 Y1\n"},
        UsageCase{"DpiOfZero",
                  {"--render", "g.txt", "--output", "f.png", "--dpi", "0"},
                  "colourfield: --dpi takes a whole number from 1 to 100000\n"},
        UsageCase{"TitleWithColour",
                  {"--colour", "0", "1", "0", "--title", "x"},
                  "colourfield: --title goes with --render\n"},
        UsageCase{"LabelWithoutMode", {"--label", "m"}, "colourfield: --render GRID is missing\n"},
        UsageCase{"AxesWithJoin",
                  {"--join", "a.part", "--output", "f.png", "--axes"},
                  "colourfield: --axes goes with --render\n"},
        // --join copies what --render made: how a grid is read is no part of it.
        UsageCase{"NoDataWithJoin",
                  {"--join", "a.part", "--output", "f.png", "--nodata", "5"},
                  "colourfield: --nodata goes with --render\n"},
        UsageCase{"BandWithJoin",
                  {"--join", "a.part", "--output", "f.png", "--band", "3"},
                  "colourfield: --band goes with --render\n"},
        UsageCase{"ArrayWithJoin",
                  {"--join", "a.part", "--array", "x", "--output", "f.png"},
                  "colourfield: --array goes with --render\n"},
        UsageCase{"NoDataColourWithJoin",
                  {"--join", "a.part", "b.part", "--output", "f.png", "--nodata-colour", "#000000"},
                  "colourfield: --nodata-colour goes with --render\n"},
        UsageCase{"FirstMisplacedTold",
                  {"--join", "a.part", "--output", "f.png", "--band", "3", "--cell", "2"},
                  "colourfield: --band goes with --render\n"},
        UsageCase{"AllowVrtWithColour",
                  {"--colour", "0", "1", "0", "--allow-vrt"},
                  "colourfield: --allow-vrt goes with --render\n"},
        UsageCase{
            "AllowVrtWithoutGrids", {"--allow-vrt"}, "colourfield: --render GRID is missing\n"},
        UsageCase{"AllowVrtTakesNoValue",
                  {"--render", "g.txt", "--output", "f.png", "--allow-vrt=yes"},
                  "colourfield: --allow-vrt takes no value\n"},
        UsageCase{"ColourFormatAlone",
                  {"--colour-format", "rgb"},
                  "colourfield: --colour-format goes with --colour\n"},
        UsageCase{"ColourFormatWithRender",
                  {"--render", "g.txt", "--output", "f.png", "--colour-format", "npy"},
                  "colourfield: --colour-format goes with --colour\n"},
        UsageCase{"ColourFormatWithJoin",
                  {"--join", "a.part", "--output", "f.png", "--color-format=hex"},
                  "colourfield: --colour-format goes with --colour\n"},
        UsageCase{"ColourFormatUnknown",
                  {"--colour", "0", "1", "-", "--colour-format", "png"},
                  "colourfield: --colour-format takes hex, rgb or npy\n"},
        UsageCase{"ColourFormatInCapitals",
                  {"--colour", "0", "1", "-", "--colour-format", "RGB"},
                  "colourfield: --colour-format takes hex, rgb or npy\n"},
        UsageCase{"ColourFormatEmpty",
                  {"--colour", "0", "1", "-", "--colour-format="},
                  "colourfield: --colour-format takes hex, rgb or npy\n"},
        UsageCase{"ColourFormatMissing",
                  {"--colour", "0", "1", "-", "--colour-format"},
                  "colourfield: --colour-format takes hex, rgb or npy\n"},
        UsageCase{"ColourFormatTwice",
                  {"--colour", "0", "1", "-", "--colour-format", "rgb", "--color-format", "npy"},
                  "colourfield: --colour-format is given twice\n"}),
    CaseName());

// --legend takes its place when the next argument is one, and nothing otherwise.
TEST(ParseCommandLine, TakesTheLegendsPlaceWhereGiven) {
  const auto legendOf = [](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"colourfield", "--render", "g.txt", "--output", "f.png"});
    return ParseCommandLine(arguments).render.legend;
  };
  EXPECT_EQ(legendOf({}), RenderRequest::LegendPlace::kNone);
  EXPECT_EQ(legendOf({"--legend"}), RenderRequest::LegendPlace::kBelow);
  EXPECT_EQ(legendOf({"--legend", "right"}), RenderRequest::LegendPlace::kRight);
  EXPECT_EQ(legendOf({"--legend=below"}), RenderRequest::LegendPlace::kBelow);
  EXPECT_EQ(legendOf({"--legend", "--quiet"}), RenderRequest::LegendPlace::kBelow);
  const CommandLine sized =
      ParseCommandLine({"colourfield", "--render", "g", "--output", "f", "--size", "640x"});
  EXPECT_EQ(sized.render.sizeX, 640);
  EXPECT_EQ(sized.render.sizeY, 0);
  const CommandLine cells =
      ParseCommandLine({"colourfield", "--render", "g", "--output", "f", "--cell", "3,5"});
  EXPECT_EQ(cells.render.cellX, 3);
  EXPECT_EQ(cells.render.cellY, 5);
}

// --nodata-colour #RRGGBB, in either case, as the colour word 0x00BBGGRR; not given: -1.
TEST(ParseCommandLine, TakesTheNoDataColourAsAColourWord) {
  EXPECT_EQ(ParseCommandLine(
                {"colourfield", "--render", "g", "--output", "f.png", "--nodata-colour", "#12aB3c"})
                .render.noDataColour,
            0x3CAB12);
  EXPECT_EQ(ParseCommandLine(
                {"colourfield", "--render", "g", "--output", "f.png", "--nodata-color=#FFFFFF"})
                .render.noDataColour,
            0xFFFFFF);
  EXPECT_EQ(
      ParseCommandLine({"colourfield", "--render", "g", "--output", "f.png"}).render.noDataColour,
      -1);
}

// ---- Every option in every mode, as the option table says ---------------------------------

// A mode's shortest command line, what the parser makes of it, and its name in the cases'.
struct ModeLine {
  OptionMode mode;
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  CommandLine::Mode parsed;
};

const ModeLine kModeLines[] = {
    {kColourMode, "Colour", {"--colour", "0", "1", "0"}, CommandLine::Mode::kColour},
    {kRenderMode, "Render", {"--render", "g.txt", "--output", "f.png"}, CommandLine::Mode::kRender},
    {kJoinMode, "Join", {"--join", "a.part", "--output", "f.png"}, CommandLine::Mode::kJoin},
    {kWindowFilesMode, "WindowWithGrids", {"g.txt"}, CommandLine::Mode::kWindow},
    {kWindowMode, "Window", {}, CommandLine::Mode::kWindow},
};

// A value each option takes, by its name: an option the table gains needs one here.
const std::map<std::string, std::vector<std::string>> kValidValues = {
    {"colour", {"0", "1", "0"}},
    {"colour-format", {"rgb"}},
    {"render", {"g.txt"}},
    {"output", {"f.png"}},
    {"cell", {"3,4"}},
    {"size", {"80x60"}},
    {"origin", {"lower"}},
    {"range", {"0", "1"}},
    {"band", {"2"}},
    {"array", {"z"}},
    {"nodata", {"-9999"}},
    {"allow-vrt", {}},
    {"legend", {"right"}},
    {"title", {"A title"}},
    {"label", {"Height (m)"}},
    {"axes", {}},
    {"extent", {"0", "1", "0", "1"}},
    {"dpi", {"300"}},
    {"nodata-colour", {"#000000"}},
    {"threads", {"2"}},
    {"quiet", {}},
    {"part", {"1/2"}},
    {"join", {}},
    {"help", {}},
    {"help-all", {}},
    {"version", {}},
};

struct OptionInMode {
  std::string name;  // the case's: the option's and the mode's
  const Option* option;
  const ModeLine* line;
};

std::vector<OptionInMode> OptionsInModes() {
  std::vector<OptionInMode> cases;
  for (const Option& option : Options()) {
    std::string name;
    for (const char* c = option.name; *c; ++c) {  // "nodata-colour": "NodataColour"
      if (*c == '-') continue;
      name += name.empty() || c[-1] == '-' ? char(std::toupper(*c)) : *c;
    }
    for (const ModeLine& line : kModeLines)
      cases.push_back({name + "In" + line.name, &option, &line});
  }
  return cases;
}

class OptionModes : public testing::TestWithParam<OptionInMode> {};

// Accepted exactly in the modes its row names; elsewhere wrong usage, telling the mode it goes
// with (an option that starts a mode of its own: whatever that mode finds wrong).
TEST_P(OptionModes, AcceptedExactlyWhereTheTableSays) {
  const Option& option = *GetParam().option;
  const ModeLine& line = *GetParam().line;
  const std::string spelt = std::string("--") + option.name;
  const bool belongs = (option.modes & line.mode) != 0;
  ASSERT_TRUE(kValidValues.contains(option.name)) << "no valid value for " << spelt;
  std::vector<std::string> arguments{"colourfield"};
  arguments.insert(arguments.end(), line.arguments.begin(), line.arguments.end());
  bool startsAMode = false;
  for (const ModeLine& other : kModeLines)
    startsAMode |= !other.arguments.empty() && other.arguments[0] == spelt;
  if (std::find(arguments.begin(), arguments.end(), spelt) != arguments.end()) {
    // Part of the mode's own line.
    EXPECT_TRUE(belongs) << spelt << " is in the line of a mode its row does not name";
  } else {
    arguments.push_back(spelt);
    const std::vector<std::string>& values = kValidValues.at(option.name);
    arguments.insert(arguments.end(), values.begin(), values.end());
  }
  const CommandLine parsed = ParseCommandLine(arguments);
  const bool answered = parsed.mode == CommandLine::Mode::kHelp ||
                        parsed.mode == CommandLine::Mode::kHelpAll ||
                        parsed.mode == CommandLine::Mode::kVersion;
  const bool accepted = parsed.mode == line.parsed || answered;
  EXPECT_EQ(accepted, belongs) << "mode " << int(parsed.mode) << ": " << parsed.usage;
  if (belongs) return;
  // --colour alone is the colour mode, not the window's: elsewhere wrong usage.
  if (startsAMode) return;
  EXPECT_EQ(parsed.mode, CommandLine::Mode::kUsage);
  const std::set<std::string> reasons = {
      spelt + " goes with --render", spelt + " goes with --colour", spelt + " goes with --join",
      "--render GRID is missing", "--colour takes three numbers: MIN MAX VALUE"};
  EXPECT_TRUE(reasons.contains(parsed.usage)) << parsed.usage;
  // The mode named is one the option goes with.
  for (const ModeLine& other : kModeLines) {
    if (!other.arguments.empty() && parsed.usage.ends_with(" " + other.arguments[0])) {
      EXPECT_TRUE(option.modes & other.mode) << parsed.usage;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OptionModes, testing::ValuesIn(OptionsInModes()), CaseName());

// Every option of the table has a valid value above, and every mode a line: none left out.
TEST(OptionModesTable, CoversEveryOptionAndMode) {
  unsigned modes = 0;
  for (const ModeLine& line : kModeLines) modes |= line.mode;
  EXPECT_EQ(modes, unsigned(kEveryMode));
  std::set<std::string> named;
  for (const Option& option : Options()) {
    named.insert(option.name);
    EXPECT_NE(option.modes & kEveryMode, 0u) << option.name << " goes with no mode";
    EXPECT_EQ(option.modes & ~unsigned(kEveryMode), 0u) << option.name;
  }
  for (const auto& [name, values] : kValidValues) EXPECT_TRUE(named.contains(name)) << name;
}

// ---- The usage, the man page and the README name the table's options ----------------------

std::string SourceText(const char* name) {
  QFile file(QString(COLOURFIELD_SOURCE_DIR "/") + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll().toStdString();
}

// The part of text from the first from up to the next to.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  EXPECT_NE(start, std::string::npos) << from;
  if (start == std::string::npos) return {};
  return text.substr(start, text.find(to, start + from.size()) - start);
}

// The table's options text names: --nodata only where it is not the start of --nodata-colour.
std::set<std::string> OptionsNamed(const std::string& text) {
  std::set<std::string> named;
  for (const Option& option : Options()) {
    const std::string spelt = std::string("--") + option.name;
    for (std::size_t at = text.find(spelt); at != std::string::npos;
         at = text.find(spelt, at + 1)) {
      const char next = at + spelt.size() < text.size() ? text[at + spelt.size()] : ' ';
      if (!std::isalnum(static_cast<unsigned char>(next)) && next != '-') named.insert(option.name);
    }
  }
  return named;
}

// The options of a mode that a synopsis of it names: all but those answered in every mode.
std::set<std::string> OptionsOf(OptionMode mode) {
  std::set<std::string> names;
  for (const Option& option : Options()) {
    if ((option.modes & mode) && option.modes != kEveryMode) names.insert(option.name);
  }
  return names;
}

std::set<std::string> EveryOption() {
  std::set<std::string> names;
  for (const Option& option : Options()) names.insert(option.name);
  return names;
}

// A synopsis's lines by the mode they start, split before each line's start.
std::map<OptionMode, std::string> ByMode(const std::string& synopsis, const std::string& start) {
  std::map<OptionMode, std::string> modes;
  std::size_t at = synopsis.find(start);
  while (at != std::string::npos) {
    const std::size_t next = synopsis.find(start, at + start.size());
    const std::string entry = synopsis.substr(at, next - at);
    std::string first = entry.substr(start.size());
    first.erase(0, first.find_first_not_of(" \n"));
    const OptionMode mode =
        first.starts_with("--colour")   ? kColourMode
        : first.starts_with("--render") ? kRenderMode
        : first.starts_with("--join")   ? kJoinMode
        : entry.find("GRID...") != std::string::npos || entry.find("GRID ...") != std::string::npos
            ? kWindowFilesMode
            : kWindowMode;  // the plain window, help, version: not checked
    if (mode != kWindowMode) modes[mode] += entry;
    at = next;
  }
  return modes;
}

// kCommandLineUsage, the man page's synopsis and the README's options agree with the table:
// each names every option, and each mode's lines the options of that mode and no other.
TEST(OptionTexts, NameEveryOptionOfTheTable) {
  const std::string help = HelpText(false);
  const std::string usage = help.substr(0, help.find("\n\n"));
  EXPECT_EQ(OptionsNamed(usage), EveryOption()) << usage;
  const auto usageModes = ByMode(kCommandLineUsage, "colourfield ");
  ASSERT_EQ(usageModes.size(), 3u) << kCommandLineUsage;
  for (const auto& [mode, lines] : usageModes)
    EXPECT_EQ(OptionsNamed(lines), OptionsOf(mode)) << lines;

  std::string synopsis = Between(SourceText("packaging/colourfield.1.in"), ".SH SYNOPSIS", ".SH ");
  for (std::size_t at; (at = synopsis.find("\\-")) != std::string::npos;)
    synopsis.replace(at, 2, "-");  // roff's dash
  EXPECT_EQ(OptionsNamed(synopsis), EveryOption()) << synopsis;
  const auto manModes = ByMode(synopsis, ".B colourfield");
  ASSERT_EQ(manModes.size(), 4u) << synopsis;
  for (const auto& [mode, lines] : manModes)
    EXPECT_EQ(OptionsNamed(lines), OptionsOf(mode)) << lines;

  const std::string readme =
      Between(SourceText("README.md"), "## From the command line", "\n## From C++");
  EXPECT_EQ(OptionsNamed(readme), EveryOption());
}

// --allow-vrt lets --render and the window's grids read GDAL's virtual rasters; off unless given.
TEST(ParseCommandLine, AllowsVirtualRastersOnlyWhenAsked) {
  EXPECT_FALSE(
      ParseCommandLine({"colourfield", "--render", "g.vrt", "--output", "f.png"}).render.allowVrt);
  EXPECT_TRUE(
      ParseCommandLine({"colourfield", "--render", "g.vrt", "--output", "f.png", "--allow-vrt"})
          .render.allowVrt);
  const CommandLine window = ParseCommandLine({"colourfield", "--allow-vrt", "g.vrt"});
  EXPECT_EQ(window.mode, CommandLine::Mode::kWindow);
  EXPECT_TRUE(window.render.allowVrt);
  EXPECT_FALSE(ParseCommandLine({"colourfield", "g.vrt"}).render.allowVrt);
}

// --colour MIN MAX -: a colour a line for each value read, and after a bad value the colours
// before it and the value's line.
struct ColourStreamCase {
  const char* name;
  const char* min;
  const char* max;
  QByteArray input;
  int code;
  const char* out;
  const char* err;
};

class ColourStream : public testing::TestWithParam<ColourStreamCase> {};

TEST_P(ColourStream, AColourALineOrWhyNot) {
  const ColourStreamCase& c = GetParam();
  const Outcome run = RunWith({"--colour", c.min, c.max, "-"}, c.input);
  ASSERT_EQ(run.code, c.code);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ColourStream,
    testing::Values(
        ColourStreamCase{"BlanksTabsAndLineBreaks", "0", "1024", "0 128\t256\r\n384\n\n1e12", 0,
                         "#0000FF\n#007FFF\n#00FFFF\n#00FF7F\n#FF0000\n", ""},
        ColourStreamCase{"NoValuesNoColours", "5", "5", "  \n", 0, "", ""},
        ColourStreamCase{"BadValueAfterGoodOnes", "0", "100", "0 50\n100 x -5\n", 1,
                         "#0000FF\n#00FF00\n#FF0000\n",
                         "colourfield: line 2: 'x' is not a valid floating point value.\n"},
        ColourStreamCase{"EmptyRangeAtTheFirstValue", "5", "5", "\n\n7\n", 1, "",
                         "colourfield: line 3: Floating point division by zero.\n"},
        ColourStreamCase{"ExtendedPrecision", "-255", "765", "8.881784197001252e-16", 0,
                         "#00FFFE\n", ""}),
    CaseName());

// A version 1.0 .npy as numpy lays it out: the header dictionary padded with blanks and a line
// break to a multiple of 64 bytes, then the data.
QByteArray Npy(const char* dictionary, const QByteArray& data) {
  QByteArray header(dictionary);
  header += QByteArray(static_cast<int>((64 - (10 + header.size() + 1) % 64) % 64), ' ') + '\n';
  QByteArray npy("\x93NUMPY\x01\x00", 8);
  npy += static_cast<char>(header.size() & 0xFF);
  npy += static_cast<char>(header.size() >> 8);
  return npy + header + data;
}

// Bytes from a list of numbers, for data that holds zeros.
QByteArray Bytes(std::initializer_list<int> bytes) {
  QByteArray out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// --colour MIN MAX - (and one VALUE) in each --colour-format, from text and from .npy: what
// is written, and after a failure what is out before it.
struct ColourFormatCase {
  const char* name;
  QStringList arguments;
  QByteArray input;
  int code;
  QByteArray out;
  const char* err;
};

class ColourFormat : public testing::TestWithParam<ColourFormatCase> {};

TEST_P(ColourFormat, WritesTheColoursOrWhatCameBeforeTheFailure) {
  const ColourFormatCase& c = GetParam();
  const Outcome run = RunWith(c.arguments, c.input);
  ASSERT_EQ(run.code, c.code) << run.err.toStdString();
  EXPECT_EQ(run.out.toHex(' '), c.out.toHex(' '));
  EXPECT_EQ(run.err, c.err);
}

// 0, 128 and beyond Max on 0..1024: blue, then blue to cyan, then red.
const QByteArray kRgb = Bytes({0, 0, 255, 0, 127, 255, 255, 0, 0});
// Two little-endian float64 values, 0 and 128; the third, 1e12, apart.
const QByteArray kZero128 = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0x40});
const QByteArray kTrillion = Bytes({0, 0, 0, 0xA2, 0x94, 0x1A, 0x6D, 0x42});

INSTANTIATE_TEST_SUITE_P(
    Formats, ColourFormat,
    testing::Values(
        ColourFormatCase{"RgbFromText",
                         {"--colour", "0", "1024", "-", "--colour-format", "rgb"},
                         "0 128\n1e12\n",
                         0,
                         kRgb,
                         ""},
        ColourFormatCase{"NpyFromTextWholeAtTheEnd",
                         {"--colour-format=npy", "--colour", "0", "1024", "-"},
                         "0 128\n1e12\n",
                         0,
                         Npy("{'descr': '|u1', 'fortran_order': False, 'shape': (3, 3), }", kRgb),
                         ""},
        ColourFormatCase{"RgbFromTextUpToABadValue",
                         {"--colour", "0", "1024", "-", "--colour-format", "rgb"},
                         "0 128 x 1e12\n",
                         1,
                         kRgb.left(6),
                         "colourfield: line 1: 'x' is not a valid floating point value.\n"},
        ColourFormatCase{"NpyFromTextNothingAfterABadValue",
                         {"--colour", "0", "1024", "-", "--colour-format", "npy"},
                         "0 128 x 1e12\n",
                         1,
                         "",
                         "colourfield: line 1: 'x' is not a valid floating point value.\n"},
        ColourFormatCase{
            "HexFromNpy",
            {"--colour", "0", "1024", "-"},
            Npy("{'descr': '<f8', 'fortran_order': False, 'shape': (3,), }", kZero128 + kTrillion),
            0,
            "#0000FF\n#007FFF\n#FF0000\n",
            ""},
        ColourFormatCase{
            "NpyFromNpyKeepsTheShape",
            {"--colour", "0", "1024", "-", "--colour-format", "npy"},
            Npy("{'descr': '<f8', 'fortran_order': False, 'shape': (1, 3), }",
                kZero128 + kTrillion),
            0,
            Npy("{'descr': '|u1', 'fortran_order': False, 'shape': (1, 3, 3), }", kRgb),
            ""},
        // Stored column by column: 0, 2, 1, 3; coloured row by row: 0, 1, 2, 3.
        ColourFormatCase{"BigEndianFortranInRowOrder",
                         {"--colour", "0", "3", "-"},
                         Npy("{'descr': '>i2', 'fortran_order': True, 'shape': (2, 2), }",
                             Bytes({0, 0, 0, 2, 0, 1, 0, 3})),
                         0,
                         "#0000FF\n#00FFAA\n#AAFF00\n#FF0000\n",
                         ""},
        ColourFormatCase{"NaNByItsIndexAfterTheColoursBefore",
                         {"--colour", "0", "1024", "-", "--colour-format", "rgb"},
                         Npy("{'descr': '<f8', 'fortran_order': False, 'shape': (2, 2), }",
                             kZero128 + Bytes({0, 0, 0, 0, 0, 0, 0xF8, 0x7F}) + kTrillion),
                         1,
                         kRgb.left(6),
                         "colourfield: index (1, 0): nan is not a finite number.\n"},
        ColourFormatCase{
            "TruncatedAfterTheValuesThatCame",
            {"--colour", "0", "1024", "-", "--colour-format", "npy"},
            Npy("{'descr': '<f8', 'fortran_order': False, 'shape': (3,), }",
                kZero128 + kTrillion.left(5)),
            1,
            Npy("{'descr': '|u1', 'fortran_order': False, 'shape': (3, 3), }", kRgb.left(6)),
            "colourfield: the .npy data is truncated: 21 of 24 bytes.\n"},
        ColourFormatCase{"NotAnNpyThoughItStartsAsOne",
                         {"--colour", "0", "1024", "-"},
                         "\x93NUMPI and then text\n",
                         1,
                         "",
                         "colourfield: not a .npy file: no \\x93NUMPY at its start.\n"},
        ColourFormatCase{"OneValueRgb",
                         {"--colour", "0", "1024", "128", "--colour-format", "rgb"},
                         "",
                         0,
                         kRgb.mid(3, 3),
                         ""},
        ColourFormatCase{
            "OneValueNpy",
            {"--colour", "0", "1024", "128", "--colour-format", "npy"},
            "",
            0,
            Npy("{'descr': '|u1', 'fortran_order': False, 'shape': (3,), }", kRgb.mid(3, 3)),
            ""}),
    CaseName());

// The start grid as --render reads it.

class RenderMode : public testing::Test {
 protected:
  QString Path(const QString& name) const { return dir.filePath(name); }
  QString WriteGrid(const QByteArray& text) {
    QFile file(Path("grid.txt"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return file.fileName();
  }
  QTemporaryDir dir;
};

struct RenderCase {
  const char* name;
  const char* grid;
  int code;
  const char* err;       // whole, or the first line for wrong usage
  std::uint64_t digest;  // of the picture written, when it succeeds
};

class RenderGrid : public RenderMode, public testing::WithParamInterface<RenderCase> {};

TEST_P(RenderGrid, WritesTheExactPictureOrNothing) {
  const RenderCase& c = GetParam();
  const QString output = Path("field.png");
  const QString grid = WriteGrid(c.grid);
  const Outcome run = RunWith({"--render", grid, "--output", output});
  ASSERT_EQ(run.code, c.code) << run.err.toStdString();
  // {grid}: the grid's path, which the reader's errors name.
  EXPECT_EQ(c.code == 2 ? run.err.left(run.err.indexOf('\n') + 1) : run.err,
            QString(c.err).replace("{grid}", grid));
  if (c.code == 0) {
    // Every node drawn: the window's 200 x 200 is the top-left of the 201 x 201.
    const QImage picture(output);
    EXPECT_EQ(picture.size(), QSize(201, 201));
    EXPECT_EQ(Digest(picture.copy(0, 0, 200, 200)), c.digest);
  }
  // A failed render leaves nothing behind, not even a temporary file.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), c.code == 0 ? 2 : 1);
}

// Digests of the start grid from the exact rational model (tests/exact_model.py).
INSTANTIATE_TEST_SUITE_P(
    Grids, RenderGrid,
    testing::Values(
        RenderCase{"StartGrid", kStartLines.c_str(), 0, "", kStartGridDigest},
        RenderCase{"TabsBlankLinesAndCrLf", "\n442\t440 440\r\n\n  452 470\t\t440\r\n463 448 440",
                   0, "", kStartGridDigest},
        RenderCase{"FlatGrid", "7 7 7\n7 7 7\n7 7 7\n", 1,
                   "colourfield: every value is 7; give --range MIN MAX.\n", 0},
        // Node column 2 spans the whole double range between rows 1 and 2: told at the pixel
        // the library names (api/python/tests/test_render.py), with the grid's name.
        RenderCase{"OverflowPartWay",
                   "0 0 0\n0 0 1.7976931348623157e308\n0 0 -1.7976931348623157e308\n", 1,
                   "colourfield: {grid}: pixel (100, 100): Floating point overflow.\n", 0},
        // Cells convert column by column: row 2 of column 0 before row 0 of column 1.
        RenderCase{"FirstBadCellInColumnOrder", "1 y 3\n4 5 6\nx 8 9\n", 1,
                   "colourfield: {grid}: row 3, column 1: 'x' is not a valid floating point "
                   "value.\n",
                   0},
        // A typo in the first row of a grid three wide is the text reader's, as on a pipe.
        RenderCase{"TypoInTheFirstRowOfThree", "1 2 x\n3 4 5\n", 1,
                   "colourfield: {grid}: row 1, column 3: 'x' is not a valid floating point "
                   "value.\n",
                   0},
        // Any grid from 2 x 2 up, every row as long as the first.
        RenderCase{"OneRow", "1 2 3\n", 1,
                   "colourfield: {grid}: a grid needs at least 2 rows and 2 columns; this one "
                   "has 1 row and 3 columns.\n",
                   0},
        RenderCase{"RaggedRow", "1 2 3\n4 5 6 7\n7 8 9\n", 1,
                   "colourfield: {grid}: row 2 has 4 numbers, row 1 has 3.\n", 0}),
    CaseName());

// A grid's name is told with what is wrong with it whatever the name, a word of the message
// too: given as it is typed, relative to the folder the command runs in.
TEST_F(RenderMode, ErrorsNameTheGridWhateverItsName) {
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  for (const char* name : {"row", "2", "column", "x", "valid", "a grid", "row 2, column 2"}) {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1 2\n3 x\n");
    file.close();
    const Outcome run = RunWith({"--render", name, "--output", "field.png"});
    EXPECT_EQ(run.code, 1) << name;
    EXPECT_EQ(run.err, QString("colourfield: ") + name +
                           ": row 2, column 2: 'x' is not a valid floating point value.\n");
  }
  // A message in the reader's own words names it once.
  const Outcome missing = RunWith({"--render", "no such grid", "--output", "field.png"});
  EXPECT_EQ(missing.err, "colourfield: Cannot read no such grid: No such file or directory.\n");
  QDir::setCurrent(before);
}

// Standard input is named so in every message about it, once.
TEST_F(RenderMode, StandardInputIsNamedSo) {
  const struct {
    QByteArray input;
    const char* err;
  } cases[] = {
      {"hello world\n",
       "colourfield: standard input is not a grid: not text, .npy, .npz or a raster GDAL reads.\n"},
      {QByteArray("\x01\x00 binary", 9),
       "colourfield: standard input is not a grid: not text, .npy, .npz or a raster GDAL reads.\n"},
      {"1 2\n3 x\n",
       "colourfield: standard input: row 2, column 2: 'x' is not a valid floating point value.\n"},
      // Standard input on a file (here) is read where it lies, as a file given by name is.
      {"PK\x03\x04",
       "colourfield: standard input is not a .npz file, or is truncated: it has no zip "
       "directory at its end.\n"},
  };
  // Where a file is called "-", standard input is still standard input, not a raster by name.
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  QFile dash("-");
  ASSERT_TRUE(dash.open(QIODevice::WriteOnly));
  dash.write("ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n3 4\n");
  dash.close();
  for (const auto& c : cases) {
    const Outcome run = RunWith({"--render", "-", "--output", "field.png"}, c.input);
    EXPECT_EQ(run.code, 1) << c.input.toStdString();
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_FALSE(QFile::exists("field.png"));
  QDir::setCurrent(before);
}

TEST_F(RenderMode, ExtendedPrecisionReachesThePicture) {
  const QString output = Path("field.png");
  ASSERT_EQ(RunWith({"--render", WriteGrid("-255 8.881784197001252e-16 765\n0 0 0\n0 0 0\n"),
                     "--output", output})
                .code,
            0);
  // Plain double arithmetic would give pure cyan at the node of 2^-50.
  EXPECT_EQ(QImage(output).pixel(100, 0), qRgb(0x00, 0xFF, 0xFE));
}

TEST_F(RenderMode, StandardInputAndOutputAndOtherFormats) {
  const Outcome piped = RunWith({"--output", "-", "--render", "-"}, kStartLines.c_str());
  ASSERT_EQ(piped.code, 0) << piped.err.toStdString();
  const QImage png = QImage::fromData(piped.out, "PNG");
  EXPECT_EQ(Digest(png.copy(0, 0, 200, 200)), kStartGridDigest);
  for (const char* name : {"field.bmp", "field.ppm", "field"}) {
    ASSERT_EQ(RunWith({"--render", WriteGrid(kStartLines.c_str()), "--output", Path(name)}).code,
              0);
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(Digest(QImage::fromData(bytes).copy(0, 0, 200, 200)), kStartGridDigest) << name;
    if (QByteArray(name) == "field") {
      EXPECT_TRUE(bytes.startsWith("\x89PNG")) << "PNG by default";
    }
  }
}

TEST_F(RenderMode, FailuresToReadOrWriteSayWhy) {
  const Outcome missing = RunWith({"--render", Path("none.txt"), "--output", Path("f.png")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(
      missing.err.startsWith("colourfield: Cannot read " + Path("none.txt").toUtf8() + ": "))
      << missing.err.toStdString();
  const Outcome unknown =
      RunWith({"--render", WriteGrid(kStartLines.c_str()), "--output", Path("f.xyz")});
  EXPECT_EQ(unknown.code, 1);
  // The whole message, however long: a terminal wraps it.
  const QString formats = SaveFormats().join(", ");
  EXPECT_EQ(unknown.err, "colourfield: Cannot save " + Path("f.xyz").toUtf8() +
                             ": unknown image format 'xyz' (" + formats.toUtf8() + ")\n");
  EXPECT_TRUE(SaveFormats().contains("png") && SaveFormats().contains("bmp") &&
              SaveFormats().contains("ppm"))
      << SaveFormats().join(' ').toStdString();
  EXPECT_FALSE(QFile::exists(Path("f.xyz")));
  // A device is written into, never replaced by a file; a full one is an error.
  const Outcome full =
      RunWith({"--render", WriteGrid(kStartLines.c_str()), "--output", "/dev/full"});
  EXPECT_EQ(full.code, 1);
  EXPECT_EQ(full.err, "colourfield: Cannot save /dev/full: No space left on device.\n");
  EXPECT_FALSE(QFileInfo("/dev/full").isFile());
}

// Only a raster has bands: --band 1 is any grid's, another band of text fails naming the file.
TEST_F(RenderMode, BandOfTextIsTheOnlyOne) {
  const QString grid = WriteGrid(kStartLines.c_str());
  EXPECT_EQ(RunWith({"--render", grid, "--band", "1", "--output", Path("one.png")}).code, 0);
  const Outcome second = RunWith({"--render", grid, "--band", "2", "--output", Path("two.png")});
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err,
            "colourfield: --band 2: " + grid.toUtf8() + " is text, which has one band.\n");
  EXPECT_FALSE(QFile::exists(Path("two.png")));
  const Outcome piped =
      RunWith({"--render", "-", "--band", "3", "--output", Path("two.png")}, kStartLines.c_str());
  EXPECT_EQ(piped.err, "colourfield: --band 3: standard input is text, which has one band.\n");
}

// Writes the picture as the command line does, once the grid file has been rewritten in place:
// between the survey and the strips, as a writer through a memory map may.
class RewritingFirst : public PictureWriter {
 public:
  RewritingFirst(std::filesystem::path grid, std::string bytes)
      : grid_(std::move(grid)), bytes_(std::move(bytes)) {}
  std::string FormatOf(const std::string& path) const override {
    return StreamPictureWriter().FormatOf(path);
  }
  void CheckSize(const std::string& path, const std::string& format, long long width,
                 long long height) const override {
    StreamPictureWriter().CheckSize(path, format, width, height);
  }
  void Write(const NodeSource& nodes, FieldAxis x, FieldAxis y, double Min, double Max,
             const std::string& path, const std::string& format, const StreamOptions& options,
             OutputFile& file, const FigureRequest& figure) const override {
    RewriteInPlace(grid_, bytes_);
    StreamPictureWriter().Write(nodes, x, y, Min, Max, path, format, options, file, figure);
  }

 private:
  std::filesystem::path grid_;
  std::string bytes_;
};

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A grid rewritten in place while it is drawn gives no picture, nor part, of two versions of
// the file: the render fails with its name, and the file there before is left as it was.
TEST_F(RenderMode, AGridRewrittenWhileItIsDrawnFailsAndWritesNothing) {
  const QString grid = Path("grid.npy"), output = Path("field.png"), part = Path("p1.png.part");
  const std::string first = Npy3x3(1, false), second = Npy3x3(101, false);
  WriteFile(grid, QByteArray::fromStdString(first));
  WriteFile(output, "the old picture");
  const RewritingFirst writer(grid.toStdString(), second);
  const Outcome run = RunWith({"--render", grid, "--output", output, "--quiet"}, {}, &writer);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "colourfield: " + grid.toUtf8() + " changed while it was read.\n");
  EXPECT_EQ(Contents(output), "the old picture");

  // A part, as --render --part runs it: the grid surveyed, rewritten, then the part's strips.
  RewriteInPlace(grid.toStdString(), first);
  WriteFile(part, "the old part");
  const CommandLine command =
      ParseCommandLine({"colourfield", "--render", grid.toStdString(), "--part", "1/2", "--cell",
                        "1000", "--output", part.toStdString(), "--quiet"});
  ASSERT_EQ(command.mode, CommandLine::Mode::kRender);
  const std::unique_ptr<NodeSource> nodes = OpenGrid(GridRequestOf(command.render));
  const GridSurvey survey = SurveyGrid(*nodes);
  RewriteInPlace(grid.toStdString(), second);
  const auto [width, height] = FieldSides(3, 3, command.render);
  try {
    OutputFile file(part.toStdString());
    WriteFieldPart(*nodes, FieldAxis(3, width), FieldAxis(3, height), false, survey, 1, 9,
                   command.render, StreamOptions{}, file);
    file.Commit();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.what(), grid.toStdString() + " changed while it was read");
  }
  EXPECT_EQ(Contents(part), "the old part");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
            (QStringList{"field.png", "grid.npy", "p1.png.part"}));
}

TEST_F(RenderMode, WrongUsageExitsTwo) {
  const QString grid = WriteGrid(kStartLines.c_str());
  for (const QStringList& arguments :
       {QStringList{"--render", grid}, QStringList{"--output", Path("f.png")},
        QStringList{"--render", grid, "--output"},
        QStringList{"--render", grid, "--render", grid, "--output", Path("f.png")},
        QStringList{"--render", grid, "--output", Path("f.png"), "extra"}}) {
    const Outcome run = RunWith(arguments);
    EXPECT_EQ(run.code, 2) << arguments.join(' ').toStdString();
    EXPECT_TRUE(run.err.endsWith(kCommandLineUsage));
  }
  EXPECT_FALSE(QFile::exists(Path("f.png")));
}

}  // namespace

int main(int argc, char** argv) {
  // The modes run as the executable runs them: with a core application (it sets the locale
  // whose decimal separator numbers are read with), no window and no display.
  QCoreApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
