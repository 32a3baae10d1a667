#pragma once
// How an error's message is shown to a person, in the error box and on a terminal alike.
#include <QString>

// The text shown for an error message: a full stop is added when the last character sorts
// after "."; an empty message stays empty.
QString ErrorText(const QString& message);

// The text as the message box shows it: a text over 121 characters cut to its first and
// last 60 around an ellipsis, so that the box stays within the screen, and then control
// characters written as C escapes (\t, \n, \r, \x1B), so that no line break or terminal
// escape in a typed text reaches the box or a terminal, and every font can draw them.
QString DisplayText(const QString& text);

// The message of the error currently being handled (call from a catch block); an error
// without a message gives an empty one.
QString CurrentExceptionMessage();
