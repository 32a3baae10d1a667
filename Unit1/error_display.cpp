#include "error_display.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "runtime/errors.h"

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

QString ErrorText(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + '.';
  return message;
}

QString DisplayText(const QString& text) {
  constexpr qsizetype kKept = 60;
  QString shown = text;
  if (text.size() > 2 * kKept + 1) {
    // Never cut a character in two: keep or drop both halves of a surrogate pair.
    const qsizetype head = text[kKept - 1].isHighSurrogate() ? kKept - 1 : kKept;
    const qsizetype tail = text[text.size() - kKept].isLowSurrogate() ? kKept - 1 : kKept;
    shown = text.left(head) + QChar(0x2026) + text.right(tail);
  }
  for (QChar& c : shown) {
    if (c.unicode() < 0x20) c = QChar(0x2400 + c.unicode());  // the Control Pictures block
    if (c.unicode() == 0x7F) c = QChar(0x2421);
  }
  return shown;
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
  CurrentDisplay()(QApplication::applicationName(), DisplayText(ErrorText(message)));
}
