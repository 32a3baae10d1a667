// The program's start. The command line's modes that need no Qt (--colour, --join, pictures in
// PNG, PPM and BMP) run here without loading it, so that a script's call costs milliseconds;
// the window, --help and the formats only Qt writes go to the Qt module installed beside the
// program (main.cpp), found from the program's own place as the GDAL module is.
#include <dlfcn.h>

#include <clocale>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/standard_streams.h"
#include "io/raster.h"
#include "runtime/errors.h"
#include "runtime/messages.h"

namespace {

int WithQt(int argc, char* argv[]) {
  std::string path;
  try {
    path = ProgramFolder() + COLOURFIELD_QT_MODULE;
  } catch (const Exception& e) {
    ToStandardError(std::string("colourfield: Cannot start Qt: ") + e.what() + '\n');
    return 1;
  }
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  using Main = int (*)(int, char*[]);
  Main qtMain = module ? reinterpret_cast<Main>(::dlsym(module, "colourfield_qt_main")) : nullptr;
  if (!qtMain) {
    const char* reason = ::dlerror();
    ToStandardError("colourfield: Cannot start Qt: " +
                    EscapedText(BytesText(reason ? reason : path + ": no entry")) + '\n');
    return 1;
  }
  // Left loaded: Qt's threads and handlers at exit belong to it.
  return qtMain(argc, argv);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything opens a file: a closed standard stream must stay closed to writes, not
  // become whatever is opened next.
  ReserveStandardDescriptors();
  // One parser for every mode; the arguments as bytes, as the shell gave them.
  const CommandLine command = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
  if (!RunsWithoutQt(command)) return WithQt(argc, argv);
  // The user's notation for numbers, as Qt sets it where it starts.
  std::setlocale(LC_ALL, "");
  return RunCommandLineWithoutQt(command);
}
