#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <cstdio>
#include <optional>

#include "Unit1.h"
#include "cli/command_line.h"
#include "error_display.h"

namespace {

void NameApplication(const char* executable) {
  QCoreApplication::setApplicationName(ApplicationTitle(QString::fromLocal8Bit(executable)));
  QCoreApplication::setApplicationVersion(COLOURFIELD_VERSION);
}

// Writes straight to the file descriptor, so that a write error shows where it happens.
struct StandardStream : QFile {
  StandardStream(int fd, OpenMode mode) { open(fd, mode | Unbuffered); }
};

// Answers the command-line modes, --help, --help-all and --version the way command-line
// tools do, before any window or display is needed, and returns the exit code; nullopt
// when the window is to start. Every other argument is left alone: it changes nothing.
std::optional<int> AnswerCommandLine(int argc, char* argv[]) {
  std::optional<QApplication> gui;
  std::optional<QCoreApplication> core;
  const bool helpAll = [&] {
    for (int i = 1; i < argc; ++i)
      if (QByteArrayView(argv[i]) == "--help-all") return true;
    return false;
  }();
  if (helpAll) {
    // Qt lists its own options only for the application kind that takes them; no display
    // is needed to list them.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    gui.emplace(argc, argv);
  } else {
    core.emplace(argc, argv);  // also takes the user's locale for the numbers
  }
  NameApplication(argv[0]);

  StandardStream in(0, QIODevice::ReadOnly), out(1, QIODevice::WriteOnly),
      err(2, QIODevice::WriteOnly);
  if (auto code = RunCommandLine(QCoreApplication::arguments(), in, out, err)) return code;

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral(
          "Shows numbers as colours on a blue, cyan, green, yellow, red scale: the colour of a\n"
          "value on a range, and a 3 x 3 grid of numbers as a 200 x 200 heat map.\n\n"
          "Without a window, colours and pictures for scripts:\n%1\n"
          "Numbers are read in the decimal notation of the user's locale. Exit status: 0 done,\n"
          "1 failed (the reason on standard error, no file written), 2 wrong usage.")
          .arg(QString(kCommandLineUsage).replace("Usage: ", "       ")));
  parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addOptions({
      {"colour", "Print the colour of VALUE on the scale from MIN to MAX as #RRGGBB.",
       "MIN MAX VALUE"},
      {"render",
       "Read a 3 x 3 grid of numbers, three lines of three, from GRID (- for standard "
       "input) and write its field picture with --output.",
       "GRID"},
      {"output",
       "Where --render writes the picture, in the format of its extension (PNG without one; - "
       "for PNG on standard output).",
       "FILE"},
  });
  parser.parse(QCoreApplication::arguments());  // unknown arguments are not an error here
  if (helpAll) parser.process(*gui);            // prints with Qt's options and exits 0
  if (parser.isSet("help")) {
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
  NameApplication(argv[0]);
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
