#include "error_display.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace {

void ShowInMessageBox(const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);  // a typed text shows as typed, never as markup
  box.exec();
}

ErrorDisplay& CurrentDisplay() {
  static ErrorDisplay display = ShowInMessageBox;
  return display;
}

}  // namespace

QString ApplicationTitle(const QString& executablePath) {
  return QFileInfo(executablePath).fileName().section('.', 0, 0);
}

void SetErrorDisplay(ErrorDisplay display) {
  CurrentDisplay() = display ? std::move(display) : ErrorDisplay(ShowInMessageBox);
}

void ShowCurrentException() {
  // Shown from the message's bytes: any that are not UTF-8 read as \xHH, not as a
  // replacement character.
  CurrentDisplay()(QApplication::applicationName(),
                   FromUtf8(DisplayText(ErrorText(CurrentErrorMessage()))));
}
