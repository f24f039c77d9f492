#pragma once
// An Ed25519 public key that decides whether a downloaded file is trusted: the file counts
// only when a detached signature over its exact bytes checks against this key, which the
// user keeps in the settings (never one that comes from the server that sent the file).
//
// Key text: a PEM public key ("-----BEGIN PUBLIC KEY-----" ...) or the base64 text between
// its armour lines (made with `openssl pkey -in private.pem -pubout`).
// Signature file: the 64 signature bytes as they are, or their base64 text. Made with
// `openssl pkeyutl -sign -rawin -inkey private.pem -in FILE -out FILE.sig`.

#include "base/result.h"

#include <QByteArray>
#include <QString>

#include <memory>

struct evp_pkey_st;

class SignatureKey
{
public:
    // The key in `text`; the reason when it holds no Ed25519 public key.
    static Result<SignatureKey> fromText(const QString &text);
    // The signature bytes of a signature file's content; the reason when it holds none.
    static Result<QByteArray> signatureFromFile(const QByteArray &content);

    // Whether `signature` was made over the whole file at `path` by this key's owner.
    Result<> verifyFile(const QString &path, const QByteArray &signature) const;

private:
    explicit SignatureKey(std::shared_ptr<evp_pkey_st> key) : m_key(std::move(key)) {}

    std::shared_ptr<evp_pkey_st> m_key;
};
