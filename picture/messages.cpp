#include "picture/messages.h"

#include <QStringDecoder>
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

QString FromUtf8(std::string_view text) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  return decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));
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
