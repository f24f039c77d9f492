#pragma once
// The legacy Chinese code page GBK (CP936), which Chinese tools still write.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace platform {

// GBK bytes to text; each undecodable byte, and a pair cut by the end of the data,
// becomes U+FFFD. Latin-1 when the system has no GBK converter.
QString decodeLegacyCodePage(QByteArrayView bytes);

// Text to GBK bytes; characters GBK cannot hold become "?". Empty when the system has
// no GBK converter.
QByteArray encodeLegacyCodePage(const QString &text);

} // namespace platform
