/*
 * Keeps two replaceable handlers, one that shows an error and one that asks a question, each in a
 * static behind an accessor returning a reference. The setters assign through that reference, and
 * Ask and ShowCurrentException call whatever is installed at that moment.
 */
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

bool AskInMessageBox(const QString& text) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
                  QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Yes);
  // Escape or closing the box counts as No, the one button with a rejecting role.
  return box.exec() == QMessageBox::Yes;
}

QuestionBox& CurrentQuestionBox() {
  static QuestionBox box = AskInMessageBox;
  return box;
}

}  // namespace

void SetQuestionBox(QuestionBox box) {
  // An empty function brings the message box back, since calling an empty std::function throws.
  CurrentQuestionBox() = box ? std::move(box) : QuestionBox(AskInMessageBox);
}

bool Ask(const QString& text) { return CurrentQuestionBox()(text); }

QString ApplicationTitle(const QString& executablePath) {
  // Directories are dropped first, so their stops don't count: "/opt/a.b/plot.v2.bin" gives
  // "plot", while ".plot" gives an empty title.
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
