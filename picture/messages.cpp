#include "picture/messages.h"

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
  // Control characters written as C escapes: plain ASCII, which every font draws (the
  // Control Pictures symbols are missing from the usual desktop fonts).
  QString escaped;
  escaped.reserve(shown.size());
  for (const QChar c : shown) {
    const char16_t u = c.unicode();
    if (u >= 0x20 && u != 0x7F) {
      escaped += c;
    } else if (u == '\t') {
      escaped += QLatin1String("\\t");
    } else if (u == '\n') {
      escaped += QLatin1String("\\n");
    } else if (u == '\r') {
      escaped += QLatin1String("\\r");
    } else {
      escaped += QLatin1String("\\x") + QString::number(u, 16).toUpper().rightJustified(2, '0');
    }
  }
  return escaped;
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
