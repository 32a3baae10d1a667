#pragma once
// Messages as people see them (runtime/messages.h), for texts that Qt holds.
#include <QString>
#include <string_view>

#include "runtime/messages.h"

// ErrorText and DisplayText of runtime/messages.h, on a QString.
QString ErrorText(const QString& message);
QString DisplayText(const QString& text);

// UTF-8 (a message, BytesText of a name) as a QString, a leading byte-order mark kept: Qt's
// usual decoding drops it, and a message must show it.
QString FromUtf8(std::string_view text);

// CurrentErrorMessage of runtime/messages.h as a QString (call from a catch block).
QString CurrentExceptionMessage();
