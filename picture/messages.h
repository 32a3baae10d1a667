#pragma once
// Messages as people see them (runtime/messages.h), for texts that Qt holds.
#include <QString>
#include <string>
#include <string_view>

#include "runtime/messages.h"

// ErrorText and DisplayText of runtime/messages.h, on a QString.
QString ErrorText(const QString& message);
QString DisplayText(const QString& text);

// UTF-8 (a message, BytesText of a name) as a QString, a leading byte-order mark kept: Qt's
// usual decoding drops it, and a message must show it.
QString FromUtf8(std::string_view text);

// A text as UTF-8 bytes, each lone surrogate (which UTF-8 cannot hold, and Qt would make a
// replacement character) as the three bytes it would take, so that a message quoting a typed
// text shows it as \xED\xA0\x80, as it shows bytes of a name that are not UTF-8.
std::string TextBytes(const QString& text);
