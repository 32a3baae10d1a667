#include "messages.h"

#include <exception>

#include "runtime/errors.h"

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

QString CurrentExceptionMessage() {
  try {
    throw;
  } catch (const Exception& e) {
    return QString::fromStdString(e.Message());
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return {};
  }
}
