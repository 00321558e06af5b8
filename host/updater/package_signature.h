#pragma once

#include <QByteArray>
#include <QString>

namespace vesk::host {

// True when `signature` (64 bytes) is the Ed25519 signature of `data` under `publicKey`
// (32 raw bytes). Anything malformed is false.
[[nodiscard]] bool verifyEd25519(const QByteArray& publicKey, const QByteArray& signature, const uchar* data,
                                 qsizetype size);

// Checks the file at `path` against the signature; the reason on failure, empty on success.
[[nodiscard]] QString verifyPackageFile(const QString& path, const QByteArray& publicKey, const QByteArray& signature);

} // namespace vesk::host
