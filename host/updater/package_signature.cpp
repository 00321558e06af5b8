/*
 * Checks a downloaded package against a separate Ed25519 signature, using OpenSSL. The file check
 * maps the package into memory, passes the mapping to the raw check and turns its yes or no into a
 * sentence for the user. An empty string therefore means success, so a caller must treat any text
 * as a refusal.
 */
#include "host/updater/package_signature.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace vesk::host {

bool verifyEd25519(const QByteArray& publicKey, const QByteArray& signature, const uchar* data, qsizetype size) {
    if (publicKey.size() != 32 || signature.size() != 64 || data == nullptr || size < 0) return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                    static_cast<size_t>(publicKey.size())),
        &EVP_PKEY_free);
    if (!key) return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest argument must stay null; OpenSSL refuses to set
    // up this key type with one.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means verified. A mismatch gives 0 and an error may give a negative value, which a
    // plain truth test would accept.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()), data, static_cast<size_t>(size))
           == 1;
}

QString verifyPackageFile(const QString& path, const QByteArray& publicKey, const QByteArray& signature) {
    if (publicKey.size() != 32) return QStringLiteral("No key to check update packages with is configured.");
    if (signature.size() != 64) return QStringLiteral("The update package carries no valid signature.");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("The downloaded update package cannot be read.");
    // Mapping zero bytes fails, so an empty file gets its own message first.
    if (file.size() == 0) return QStringLiteral("The downloaded update package is empty.");
    // Ed25519 signs the whole message at once; a mapping spares a copy of a large package.
    const uchar* bytes = file.map(0, file.size());
    if (bytes == nullptr) return QStringLiteral("The downloaded update package cannot be read.");
    const bool valid = verifyEd25519(publicKey, signature, bytes, file.size());
    file.unmap(const_cast<uchar*>(bytes));
    return valid ? QString() : QStringLiteral("The update package's signature is not valid.");
}

} // namespace vesk::host
