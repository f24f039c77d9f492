/*
 * Turns texts and files into upper-case hexadecimal digests or line-wrapped Base64, and answers a
 * path that cannot be opened as a file with empty text.
 */
#include "hashutil.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace {

QString fileDigest(const QString &path, QCryptographicHash::Algorithm algorithm)
{
    if (!QFileInfo(path).isFile())
        return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(algorithm);
    // Reads the device in blocks, so a large file need not fit in memory. A read error gives empty
    // text rather than the digest of a part.
    if (!hash.addData(&f))
        return {};
    return QString::fromLatin1(hash.result().toHex().toUpper());
}

} // namespace

QString Md5Hex(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

QString Md5File(const QString &path)
{
    return fileDigest(path, QCryptographicHash::Md5);
}

QString FileSha1Hex(const QString &path)
{
    return fileDigest(path, QCryptographicHash::Sha1);
}

QString Md5Short(const QString &md5)
{
    return md5.mid(8, 16);
}

QString FileBase64(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray encoded = f.readAll().toBase64();
    QString out;
    // Leaves room for the breaks too: 136 encoded characters make lines of 76 and 60 and need 2
    // more.
    out.reserve(encoded.size() + encoded.size() / 76 * 2);
    for (qsizetype pos = 0; pos < encoded.size(); pos += 76) {
        if (pos > 0)
            out += u"\r\n";
        out += QLatin1String(encoded.constData() + pos, qMin<qsizetype>(76, encoded.size() - pos));
    }
    return out;
}
