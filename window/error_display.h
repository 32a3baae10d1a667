#pragma once
// The application's error display: every error that escapes an event handler ends up here
// and is shown in a modal message box; the window then carries on.
#include <QString>
#include <exception>
#include <functional>

#include "picture/messages.h"

// The application title: the executable's file name up to its first full stop.
QString ApplicationTitle(const QString& executablePath);

// Where errors are shown: by default a modal critical message box captioned with the
// application name. Tests put a recorder here so that nothing waits on a modal box.
using ErrorDisplay = std::function<void(const QString& caption, const QString& text)>;
void SetErrorDisplay(ErrorDisplay display);

// Asks a yes-or-no question in a modal box captioned with the application's name, Yes first
// and the default; true for Yes. Tests put an answer here instead.
using QuestionBox = std::function<bool(const QString& text)>;
void SetQuestionBox(QuestionBox box);
bool Ask(const QString& text);

// Shows the error currently being handled (call from a catch block): ErrorText of its
// message, as DisplayText shows it. The error's own message is not changed.
void ShowCurrentException();

// Runs one event handler to completion; whatever it throws goes to the error display.
template <typename Handler>
void HandleEvent(Handler&& handler) {
  try {
    handler();
  } catch (...) {
    ShowCurrentException();
  }
}
