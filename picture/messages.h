#pragma once
// How an error's message is shown to a person, in the error box and on a terminal alike.
#include <QString>
#include <string_view>

#include "runtime/messages.h"

// The text shown for an error message: a full stop is added when the last character sorts
// after "."; an empty message stays empty.
QString ErrorText(const QString& message);

// The text as the message box shows it: a text over 121 characters cut to its first and
// last 60 around an ellipsis, so that the box stays within the screen, and then control and
// format characters (Unicode Cc and Cf) written as C escapes (\t, \n, \r, \x1B, \x85,
// \u202E, \uFEFF, \U000E0041), so that no line break, terminal escape, direction override
// or invisible mark in a typed text reaches the box or a terminal, and every font can draw
// them.
QString DisplayText(const QString& text);

// UTF-8 (a message, BytesText of a name) as a QString, a leading byte-order mark kept: Qt's
// usual decoding drops it, and a message must show it.
QString FromUtf8(std::string_view text);

// The message of the error currently being handled (call from a catch block); an error
// without a message gives an empty one.
QString CurrentExceptionMessage();
