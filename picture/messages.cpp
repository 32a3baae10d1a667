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
  // Control and format characters written as C escapes: plain ASCII, which every font draws
  // (the Control Pictures symbols are missing from the usual desktop fonts).
  QString escaped;
  escaped.reserve(shown.size());
  for (qsizetype i = 0; i < shown.size(); ++i) {
    char32_t u = shown[i].unicode();
    qsizetype length = 1;
    if (shown[i].isHighSurrogate() && i + 1 < shown.size() && shown[i + 1].isLowSurrogate()) {
      u = QChar::surrogateToUcs4(shown[i], shown[i + 1]);
      length = 2;
    }
    const QChar::Category category = QChar::category(u);
    if (category != QChar::Other_Control && category != QChar::Other_Format) {
      escaped += shown.mid(i, length);
    } else if (u == '\t') {
      escaped += QLatin1String("\\t");
    } else if (u == '\n') {
      escaped += QLatin1String("\\n");
    } else if (u == '\r') {
      escaped += QLatin1String("\\r");
    } else if (u <= 0xFF) {
      escaped += QLatin1String("\\x") + QString::number(u, 16).toUpper().rightJustified(2, '0');
    } else if (u <= 0xFFFF) {
      escaped += QLatin1String("\\u") + QString::number(u, 16).toUpper().rightJustified(4, '0');
    } else {
      escaped += QLatin1String("\\U") + QString::number(u, 16).toUpper().rightJustified(8, '0');
    }
    i += length - 1;
  }
  return escaped;
}

QString BytesText(std::string_view bytes) {
  QString text;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char lead = byte(i);
    // The length of a well-formed sequence and the range of its second byte (RFC 3629):
    // no overlong forms, no surrogates, nothing past U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    bool valid = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned char c = byte(i + k);
      valid = k == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
    }
    if (valid) {
      // Decoded here: Qt's decoders drop a leading byte-order mark, which a message must show.
      char32_t u = length == 1 ? lead : lead & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) u = u << 6 | (byte(i + k) & 0x3F);
      if (QChar::requiresSurrogates(u)) {
        text += QChar(QChar::highSurrogate(u));
        text += QChar(QChar::lowSurrogate(u));
      } else {
        text += QChar(static_cast<char16_t>(u));
      }
      i += length;
    } else {
      text += QLatin1String("\\x") + QString::number(lead, 16).toUpper().rightJustified(2, '0');
      ++i;
    }
  }
  return text;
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
