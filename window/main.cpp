#include <QApplication>
#include <string>
#include <vector>

#include "Unit1.h"
#include "cli/command_line.h"
#include "cli/standard_streams.h"
#include "error_display.h"

int main(int argc, char* argv[]) {
  // Before anything opens a file: a closed standard stream must stay closed to writes, not
  // become whatever is opened next.
  ReserveStandardDescriptors();
  // One parser for every mode; the arguments as bytes, as the shell gave them.
  const CommandLine command = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
  if (command.mode != CommandLine::Mode::kWindow) {
    // No display needed: only the locale (numbers) and the image writers.
    QCoreApplication application(argc, argv);
    return RunCommandLine(command);
  }

  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(ApplicationTitle(QString::fromLocal8Bit(argv[0])));
  QCoreApplication::setApplicationVersion(COLOURFIELD_VERSION);
  QGuiApplication::setDesktopFileName("org.colourfield.Colourfield");
  try {
    TForm1 form;
    form.show();
    return application.exec();
  } catch (...) {
    ShowCurrentException();
    return 1;
  }
}
