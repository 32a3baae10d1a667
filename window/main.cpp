// The program with Qt: the window, --help and the pictures only Qt writes. A module the
// program's start (start.cpp) loads only for these, with the arguments as it was given them.
#include <QApplication>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Unit1.h"
#include "cli/command_line.h"
#include "cli/standard_streams.h"
#include "error_display.h"
#include "field_window.h"

namespace {

constexpr const char* kModesNeedNone =
    " The command-line modes need none: see colourfield --help.\n";

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// Whether the window has no display it could open: Qt's usual platform (xcb, or wayland in a
// Wayland session) with no display named anywhere. Any platform asked for by name
// (-platform, QT_QPA_PLATFORM: offscreen, vnc, eglfs, ...) is left to Qt to try.
bool NoDisplay(int argc, char* argv[]) {
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM")) return false;
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if (session && std::string_view(session) == "wayland") return false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument.starts_with("--")) argument.remove_prefix(1);
    for (const std::string_view option : {"-platform", "-display"}) {
      if (argument == option || argument.starts_with(std::string(option) + '=')) return false;
    }
  }
  return true;
}

QtMessageHandler qtMessages = nullptr;

// Qt's messages while it starts its platform, passed on as they are; a fatal one (no display
// it can reach, a platform it lacks) ends the program with exit status 1 after it, where Qt
// would abort.
void StartingMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (qtMessages) {
    qtMessages(type, context, text);
  } else {
    ToStandardError(qFormatLogMessage(type, context, text).toStdString() + '\n');
  }
  if (type == QtFatalMsg) {
    ToStandardError(
        std::string("colourfield: Cannot open the window: no display or platform Qt can start.") +
        kModesNeedNone);
    std::_Exit(1);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int colourfield_qt_main(int argc, char* argv[]) {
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

  if (NoDisplay(argc, argv)) {
    ToStandardError(std::string("colourfield: Cannot open the window: no display (DISPLAY and "
                                "WAYLAND_DISPLAY are not set).") +
                    kModesNeedNone);
    return 1;
  }
  qtMessages = qInstallMessageHandler(StartingMessages);
  QApplication application(argc, argv);
  qInstallMessageHandler(qtMessages);
  QCoreApplication::setApplicationName(ApplicationTitle(QString::fromLocal8Bit(argv[0])));
  QCoreApplication::setApplicationVersion(COLOURFIELD_VERSION);
  QGuiApplication::setDesktopFileName("org.colourfield.Colourfield");
  try {
    if (command.files.empty()) {
      TForm1 form;
      form.show();
      return application.exec();
    }
    // Grids named: a field window each, read as the options say; one that cannot be opened
    // says why in the error box (once its thread has read as far as that). Where none opens,
    // the run fails.
    int opened = 0;
    for (const std::string& file : command.files) {
      HandleEvent([&] {
        RenderRequest options = command.render;
        options.grid = file;
        auto* window = new TFieldWindow(options);
        QObject::connect(window, &TFieldWindow::Refused, [&opened] { --opened; });
        window->show();
        ++opened;
      });
    }
    if (opened == 0) return 1;
    const int code = application.exec();
    return opened > 0 ? code : 1;
  } catch (...) {
    ShowCurrentException();
    return 1;
  }
}
