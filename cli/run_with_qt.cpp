// The command line with Qt: every format Qt's writers offer, and --help, which lists them.
#include "cli/command_line.h"
#include "cli/modes.h"
#include "picture/write_picture.h"

int RunCommandLine(const CommandLine& command) {
  return RunCommandLineWith(command, AnyPictureWriter(), &HelpText);
}
