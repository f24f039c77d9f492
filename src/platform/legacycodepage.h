#pragma once
// The legacy Chinese code page GBK (CP936), which Chinese tools still write, and the other
// legacy pages a text file without a byte-order mark may be written in.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace platform {

// GBK bytes to text; each undecodable byte, and a pair cut by the end of the data,
// becomes U+FFFD. Latin-1 when the system has no GBK converter.
QString decodeLegacyCodePage(QByteArrayView bytes);

// Bytes in another legacy code page to text, each undecodable byte becoming U+FFFD.
// `name` is the page's converter name (CP1251, CP1252, CP932), `alias` another name of
// the same table. None when the system has no converter for it.
std::optional<QString> decodeCodePage(QByteArrayView bytes, const char *name, const char *alias);

// Text to GBK bytes; characters GBK cannot hold become "?". Empty when the system has
// no GBK converter.
QByteArray encodeLegacyCodePage(const QString &text);

} // namespace platform
