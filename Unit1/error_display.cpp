#include "error_display.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "runtime/errors.h"

namespace {

void ShowInMessageBox(const QString& caption, const QString& text) {
  QMessageBox::critical(QApplication::activeWindow(), caption, text);
}

ErrorDisplay& CurrentDisplay() {
  static ErrorDisplay display = ShowInMessageBox;
  return display;
}

}  // namespace

QString ErrorText(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + '.';
  return message;
}

QString ApplicationTitle(const QString& executablePath) {
  return QFileInfo(executablePath).fileName().section('.', 0, 0);
}

void SetErrorDisplay(ErrorDisplay display) {
  CurrentDisplay() = display ? std::move(display) : ErrorDisplay(ShowInMessageBox);
}

void ShowCurrentException() {
  QString message;
  try {
    throw;
  } catch (const Exception& e) {
    message = QString::fromStdString(e.Message());
  } catch (const std::exception& e) {
    message = QString::fromUtf8(e.what());
  } catch (...) {
    // An error without a message is shown as an empty one.
  }
  CurrentDisplay()(QApplication::applicationName(), ErrorText(message));
}
