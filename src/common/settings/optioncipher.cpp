/*
 * Turns option text into its stored form and back. encode() pads the text, enciphers it and wraps
 * the bytes in hex and Base64; decode() removes the same layers in reverse and gives empty text at
 * the first one that does not fit. Both go through runCipher(), which reads 16 key bytes and so
 * depends on keyBytes() for the length.
 */
#include "optioncipher.h"

#include <openssl/evp.h>

#include <memory>

namespace OptionCipher {
namespace {

constexpr int kBlock = 16;

// Runs AES-128-CBC over whole blocks without padding; empty on any failure.
QByteArray runCipher(const QByteArray &input, const QByteArray &key, bool encrypt)
{
    // Padding is switched off below, so a partial block could not be finished.
    if (input.isEmpty() || input.size() % kBlock != 0)
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                         &EVP_CIPHER_CTX_free);
    const unsigned char iv[kBlock] = {};
    if (!ctx
        || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                             reinterpret_cast<const unsigned char *>(key.constData()), iv, encrypt ? 1 : 0)
               != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return {};
    // EVP_CipherUpdate may write up to one block more than its input, so the buffer has that room.
    // With padding off, 32 bytes in give 32 out, and truncate() drops the spare block.
    QByteArray out(input.size() + kBlock, Qt::Uninitialized);
    int len = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                         reinterpret_cast<const unsigned char *>(input.constData()), int(input.size()))
            != 1
        || EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + len, &tail) != 1)
        return {};
    out.truncate(len + tail);
    return out;
}

} // namespace

QByteArray keyBytes(const QString &keyText)
{
    QByteArray key(reinterpret_cast<const char *>(keyText.utf16()), keyText.size() * 2);
    // "ab" becomes 61 00 62 00 and twelve zero bytes; eight characters fill the key.
    key.resize(kBlock, '\0');
    return key;
}

QString encode(const QString &text, const QString &keyText)
{
    QByteArray plain = text.toUtf8();
    // Always 1..16 zero bytes: a whole block when the length already fits.
    plain.append(kBlock - plain.size() % kBlock, '\0');
    const QByteArray hex = runCipher(plain, keyBytes(keyText), true).toHex().toUpper();
    const QByteArray b64 = hex.toBase64();
    QByteArray out;
    out.reserve(b64.size() + b64.size() / 76 * 2);
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        if (i)
            out += "\r\n";
        out += b64.mid(i, 76);
    }
    return QString::fromLatin1(out);
}

QString decode(const QString &stored, const QString &keyText)
{
    if (stored.isEmpty())
        return {};
    QByteArray b64 = stored.toLatin1();
    // The strict Base64 decoding below rejects CR and LF, so the line breaks from encode() go
    // first.
    b64.replace("\r", "").replace("\n", "");
    auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QByteArray hexText = *decoded;
    if (hexText.isEmpty() || hexText.size() % 2 != 0)
        return {};
    // fromHex() skips characters that are not hex digits, so damaged text has to be caught here.
    for (char c : hexText)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    QByteArray plain = runCipher(QByteArray::fromHex(hexText), keyBytes(keyText), false);
    while (!plain.isEmpty() && plain.back() == '\0')
        plain.chop(1);
    return QString::fromUtf8(plain);
}

} // namespace OptionCipher
