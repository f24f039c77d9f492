#pragma once
// Digests and Base64 of texts and files.

#include <QString>

// MD5 of the text's UTF-8 bytes, 32 upper-case hexadecimal characters.
QString Md5Hex(const QString &text);
// MD5 of the file's bytes, same form; empty when the file does not exist.
QString Md5File(const QString &path);
// SHA-1 of the file's bytes, 40 upper-case hexadecimal characters; empty when missing.
QString FileSha1Hex(const QString &path);
// Characters 9 to 24 of an MD5 text (its 16-character form).
QString Md5Short(const QString &md5);
// The file's bytes in standard Base64, lines of 76 characters separated by CR LF;
// empty when the file does not exist.
QString FileBase64(const QString &path);
