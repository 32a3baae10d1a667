#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <optional>

#include "Unit1.h"
#include "error_display.h"

namespace {

// Answers --help and --version the way desktop programs do, before any window or display is
// needed, and returns the exit code; nullopt when the program is to start. Every other
// argument is left alone: it changes nothing.
std::optional<int> AnswerCommandLine(int argc, char* argv[]) {
  QCoreApplication core(argc, argv);
  QCoreApplication::setApplicationName(ApplicationTitle(QString::fromLocal8Bit(argv[0])));
  QCoreApplication::setApplicationVersion(COLOURFIELD_VERSION);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Shows numbers as colours on a blue, cyan, green, yellow, red scale: the colour of a\n"
      "value on a range, and a 3 x 3 grid of numbers as a 200 x 200 heat map.");
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.parse(QCoreApplication::arguments());  // unknown arguments are not an error here
  if (parser.isSet(help)) {
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()), COLOURFIELD_VERSION);
    return 0;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (const std::optional<int> answered = AnswerCommandLine(argc, argv)) return *answered;

  QApplication application(argc, argv);
  application.setApplicationName(ApplicationTitle(QString::fromLocal8Bit(argv[0])));
  application.setApplicationVersion(COLOURFIELD_VERSION);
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
