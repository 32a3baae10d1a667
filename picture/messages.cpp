#include "picture/messages.h"

#include <QStringDecoder>

QString FromUtf8(std::string_view text) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  return decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));
}

QString ErrorText(const QString& message) { return FromUtf8(ErrorText(message.toStdString())); }

QString DisplayText(const QString& text) { return FromUtf8(DisplayText(text.toStdString())); }

QString CurrentExceptionMessage() { return FromUtf8(CurrentErrorMessage()); }
