// Runs the mode the parser found and turns what fails into a message and an exit code.
#include "cli/command_line.h"

#include <QString>
#include <string>

#include "cli/modes.h"
#include "cli/standard_streams.h"
#include "picture/messages.h"
#include "runtime/messages.h"

namespace {

// Wrong usage: what is wrong and the usage on standard error, and exit status 2.
int WrongUsage(const std::string& reason) {
  ToStandardError(
      ("colourfield: " + DisplayText(FromUtf8(BytesText(reason))) + '\n').toStdString() +
      kCommandLineUsage);
  return 2;
}

}  // namespace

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
      case CommandLine::Mode::kColour: RunColour(command.colour); return 0;
      case CommandLine::Mode::kRender: RunRender(command.render); return 0;
      case CommandLine::Mode::kJoin: RunJoin(command.join); return 0;
      case CommandLine::Mode::kUsage: return WrongUsage(command.usage);
      case CommandLine::Mode::kWindow: break;
    }
    return WrongUsage("no mode to run");
  } catch (...) {
    ToStandardError(
        ("colourfield: " + DisplayText(ErrorText(CurrentExceptionMessage())) + '\n').toStdString());
    return 1;
  }
}
