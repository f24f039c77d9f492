#pragma once
// The cipher under which the user's aria2 option set is stored in the settings
// store. The stored text is a file format: AES-128-CBC with a zero IV over the
// UTF-8 bytes padded with 1..16 zero bytes, written as upper-case hex, then
// Base64 with a CR LF after every 76 characters.

#include <QString>

namespace OptionCipher {

// Key bytes: the UTF-16LE bytes of the key text, cut or zero-filled to 16.
QByteArray keyBytes(const QString &keyText);

QString encode(const QString &text, const QString &keyText);
// Empty text for empty input and for anything that does not decode.
QString decode(const QString &stored, const QString &keyText);

} // namespace OptionCipher
