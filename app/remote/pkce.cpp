/*
 * Makes the PKCE pair: a random verifier to keep, and the hash of it to send ahead.
 */
#include "app/remote/pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <iterator>

namespace vesk::Pkce {

namespace {
// This alphabet uses "-" and "_" and drops the "=" padding, so both texts fit in a URL unescaped.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
}

QString generateVerifier() {
    quint32 words[8];
    // The system generator reads the kernel's random source.
    QRandomGenerator::system()->generate(std::begin(words), std::end(words));
    const QByteArray bytes(reinterpret_cast<const char*>(words), sizeof(words));
    return QString::fromLatin1(bytes.toBase64(kBase64Url));
}

QString challengeS256(const QString& verifier) {
    // The hash covers the verifier's characters, not the 32 bytes they encode.
    const auto digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(kBase64Url));
}

} // namespace vesk::Pkce
