/*
 * Carries text between QString and the UTF-8 that the runtime's message functions work on.
 */
#include "picture/messages.h"

#include <QStringDecoder>

QString FromUtf8(std::string_view text) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  return decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));
}

QString ErrorText(const QString& message) { return FromUtf8(ErrorText(message.toStdString())); }

QString DisplayText(const QString& text) { return FromUtf8(DisplayText(text.toStdString())); }

std::string TextBytes(const QString& text) {
  std::string bytes;
  // Three bytes per UTF-16 unit is the most needed: a surrogate pair takes four for its two units,
  // so the string never grows.
  bytes.reserve(std::size_t(text.size()) * 3);
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    AppendUtf8(bytes, c);
  }
  return bytes;
}
