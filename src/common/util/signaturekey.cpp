/*
 * Checks a file against a detached Ed25519 signature with OpenSSL. The key is parsed from text,
 * the signature bytes are taken from the content of a signature file, and verifyFile() brings the
 * two together over the bytes of the file. Failures come back as a reason in the result, and
 * OpenSSL's error queue is emptied after parsing and after checking.
 */
#include "signaturekey.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

constexpr qsizetype kSignatureSize = 64;

// Ties the key to its release: copies of a SignatureKey share one key and the last frees it. Null
// stays null.
std::shared_ptr<EVP_PKEY> owned(EVP_PKEY *key)
{
    return std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free);
}

// Base64 text with any line breaks and blanks; empty when it is not base64.
QByteArray decodeBase64(const QByteArray &text)
{
    QByteArray compact = text.simplified();
    compact.replace(' ', QByteArray());
    // Strict decoding refuses stray characters, line breaks included, so blanks had to go first.
    const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

std::shared_ptr<EVP_PKEY> parseKey(const QByteArray &text)
{
    if (text.contains("-----BEGIN")) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.constData(), int(text.size())), &BIO_free);
        return bio ? owned(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)) : nullptr;
    }
    const QByteArray der = decodeBase64(text);
    // d2i_PUBKEY() moves the pointer it is given, so it gets one of its own.
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    return der.isEmpty() ? nullptr : owned(d2i_PUBKEY(nullptr, &bytes, long(der.size())));
}

} // namespace

Result<SignatureKey> SignatureKey::fromText(const QString &text)
{
    const std::shared_ptr<EVP_PKEY> key = parseKey(text.trimmed().toLatin1());
    // A refused key leaves nothing on this thread's error queue for the next caller.
    ERR_clear_error();
    // Other key types, such as RSA, can parse well and are refused here.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return fail(QStringLiteral("公钥无效: 需要 Ed25519 公钥 (PEM 格式)"));
    return SignatureKey(key);
}

Result<QByteArray> SignatureKey::signatureFromFile(const QByteArray &content)
{
    // Size alone tells the two forms apart: 64 bytes take 88 characters in padded Base64.
    if (content.size() == kSignatureSize)
        return content;
    const QByteArray decoded = decodeBase64(content);
    if (decoded.size() != kSignatureSize)
        return fail(QStringLiteral("签名文件无效: 需要 64 字节的 Ed25519 签名 (原始字节或 base64)"));
    return decoded;
}

Result<> SignatureKey::verifyFile(const QString &path, const QByteArray &signature) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("无法读取: ") + path);
    // Ed25519 signs the message as a whole: map the file rather than copy it.
    const qint64 size = file.size();
    // An empty file cannot be mapped; its null pointer is no error and gives way to &empty below.
    const uchar *data = size > 0 ? file.map(0, size) : nullptr;
    if (size > 0 && !data)
        return fail(QStringLiteral("无法读取: ") + path);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    static const unsigned char empty = 0;
    // Ed25519 takes no separate digest, hence the null, and needs the one-shot call. Only 1 is a
    // match; 0 and negative values both fail.
    const bool valid = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get()) == 1
                       && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                           std::size_t(signature.size()), data ? data : &empty, std::size_t(size))
                              == 1;
    ERR_clear_error();
    if (!valid)
        return fail(QStringLiteral("签名校验失败: 文件不是由所设公钥的持有者签名的"));
    return {};
}
