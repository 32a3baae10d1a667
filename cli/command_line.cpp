// Runs the mode the parser found and turns what fails into a message and an exit code.
#include "cli/command_line.h"

#include <string>

#include "cli/modes.h"
#include "cli/standard_streams.h"
#include "picture/stream_write.h"
#include "runtime/messages.h"

namespace {

// Wrong usage: what is wrong and the usage on standard error, and exit status 2.
int WrongUsage(const std::string& reason) {
  ToStandardError("colourfield: " + EscapedText(BytesText(reason)) + '\n' + kCommandLineUsage);
  return 2;
}

}  // namespace

int RunCommandLineWith(const CommandLine& command, const PictureWriter& pictures,
                       std::string (*help)(bool withQt)) {
  try {
    switch (command.mode) {
      case CommandLine::Mode::kHelp:
      case CommandLine::Mode::kHelpAll:
        if (!help) break;
        ToStandardOutput(help(command.mode == CommandLine::Mode::kHelpAll));
        return 0;
      case CommandLine::Mode::kVersion:
        ToStandardOutput("colourfield " COLOURFIELD_VERSION "\n");
        return 0;
      case CommandLine::Mode::kColour: RunColour(command.colour); return 0;
      case CommandLine::Mode::kRender: RunRender(command.render, pictures); return 0;
      case CommandLine::Mode::kJoin: RunJoin(command.join); return 0;
      case CommandLine::Mode::kUsage: return WrongUsage(command.usage);
      case CommandLine::Mode::kWindow: break;
    }
    return WrongUsage("no mode to run");
  } catch (...) {
    ToStandardError("colourfield: " + EscapedText(ErrorText(CurrentErrorMessage())) + '\n');
    return 1;
  }
}

bool RunsWithoutQt(const CommandLine& command) {
  switch (command.mode) {
    case CommandLine::Mode::kVersion:
    case CommandLine::Mode::kColour:
    case CommandLine::Mode::kJoin:
    case CommandLine::Mode::kUsage: return true;
    case CommandLine::Mode::kRender: {
      // A part is PNG, PPM or BMP, or refused as such; a .tif may become a GeoTIFF or Qt's.
      if (command.render.parts > 0) return true;
      StreamFormat format;
      return StreamFormatFor(PictureFormatName(command.render.output), format);
    }
    case CommandLine::Mode::kHelp:
    case CommandLine::Mode::kHelpAll:
    case CommandLine::Mode::kWindow: return false;
  }
  return false;
}

int RunCommandLineWithoutQt(const CommandLine& command) {
  return RunCommandLineWith(command, StreamPictureWriter(), nullptr);
}
