/*
 * Encrypts and decrypts short texts with one process-wide key, which is loaded on first use and
 * then kept. Encryption pads the UTF-8 text, runs it through ctr under a random IV and writes
 * marker, IV and ciphertext as base64. Decryption undoes these steps, and also reads values
 * without the marker, whose IV comes from the settings. Inner helpers report trouble by throwing,
 * and the two public methods catch it, log the reason and return an empty text.
 */
#include "app/utils/security_utils.h"

#include "engine/log.h"
#include "private_files/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vesk {

namespace {

constexpr int kBlock = 16;
constexpr int kKeyBytes = 32;

// Thrown by the helpers below and caught in encrypt and decrypt, so it does not reach their
// callers.
struct CipherError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string openSslError(const char* what) {
    // Takes the oldest entry off OpenSSL's error queue. With an empty queue the code is 0 and the
    // text is the bare description.
    const unsigned long code = ERR_get_error();
    char buffer[256] = {};
    if (code != 0) ERR_error_string_n(code, buffer, sizeof buffer);
    return std::string(what) + (code != 0 ? std::string(": ") + buffer : std::string());
}

// A setting is either its bytes as text or those bytes in hex.
QByteArray parseSetting(QByteArray text, int bytes) {
    text = text.trimmed();
    // The plain length is tested first, so 32 hex digits given for the 32-byte key count as 32
    // characters, not as 16 bytes. Trimming comes before it because a key file ends in a newline:
    // 65 bytes read become 64 digits.
    if (text.size() == bytes) return text;
    if (text.size() == bytes * 2) {
        QByteArray raw = QByteArray::fromHex(text);
        // fromHex skips bad digits silently; a clean round trip proves the text was hex.
        if (raw.size() == bytes && raw.toHex() == text.toLower()) return raw;
    }
    return {};
}

// None means the file does not exist, and an empty array means it exists but cannot be opened.
// loadSettings makes a new key only in the first case, so an unreadable key file is reported and
// not replaced.
std::optional<QByteArray> readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.read(4096);
}

// The key is placed once, so that a crash never leaves half a key and two processes starting
// at once end up with the same one.
QString createKeyFile(const QString& dir, const QString& path) {
    if (!private_files::ensurePrivateFolder(dir)) return QStringLiteral("cannot create ") + dir;
    unsigned char raw[kKeyBytes];
    if (RAND_bytes(raw, kKeyBytes) != 1) return QString::fromStdString(openSslError("RAND_bytes failed"));
    QByteArray hex = QByteArray(reinterpret_cast<const char*>(raw), kKeyBytes).toHex() + '\n';
    // Both copies of the key, the raw bytes and the hex text, are wiped once they have been used.
    // OPENSSL_cleanse is used because a plain memset on a dying buffer may be optimized away.
    OPENSSL_cleanse(raw, sizeof raw);
    const QString error = private_files::placeFileOnce(path, hex);
    OPENSSL_cleanse(hex.data(), size_t(hex.size()));
    return error.isEmpty() ? QString() : QStringLiteral("cannot place key file: ") + error;
}

const SecurityUtils::Settings& settings() {
    // Loaded on the first call and kept until the process ends, so a changed variable or key file
    // takes effect at the next start. A failed load is kept as well.
    static const SecurityUtils::Settings s = SecurityUtils::loadSettings(
        SecurityUtils::defaultConfigDir(), qgetenv(SecurityUtils::kKeyEnv), qgetenv(SecurityUtils::kLegacyIvEnv));
    return s;
}

const EVP_CIPHER* cipher() {
    static const EVP_CIPHER* c = EVP_aes_256_ctr();
    return c;
}

const QByteArray& keyOrThrow() {
    const auto& s = settings();
    if (s.key.isEmpty()) throw CipherError("no usable storage key: " + s.keyError.toStdString());
    return s.key;
}

// CTR over whole blocks; OpenSSL steps the counter as one 128-bit big-endian number.
QByteArray ctr(const QByteArray& key, const QByteArray& iv, const QByteArray& data) {
    // The unique_ptr frees the context on each throw below as well as on the normal return.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) throw CipherError(openSslError("EVP_CIPHER_CTX_new failed"));
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    // CTR mode XORs the data with a key stream, so the encrypting direction serves decrypt too.
    if (EVP_EncryptInit_ex(ctx.get(), cipher(), nullptr, k, v) != 1) throw CipherError(openSslError("EVP init failed"));
    QByteArray out(data.size(), Qt::Uninitialized);
    int len = 0;
    if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                          reinterpret_cast<const unsigned char*>(data.constData()), int(data.size()))
        != 1)
        throw CipherError(openSslError("EVP update failed"));
    int tail = 0;
    // A stream mode gives as many bytes as it takes, so out needs no spare block and the final
    // call adds nothing to it.
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail) != 1)
        throw CipherError(openSslError("EVP final failed"));
    return out;
}

void logError(const char* op, const std::string& what) {
    engine::logLine(QStringLiteral("SecurityUtils.%1 error: %2").arg(QLatin1String(op), QString::fromStdString(what)));
}

} // namespace

// The generic location carries no application name, hence the folder added here. If this path
// changes, a new key is made there and values stored under the old one no longer decrypt.
QString SecurityUtils::defaultConfigDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/VeskVoice");
}

SecurityUtils::Settings SecurityUtils::loadSettings(const QString& configDir, const QByteArray& envKey,
                                                    const QByteArray& envIv) {
    Settings s;
    const QString keyPath = configDir + QLatin1Char('/') + QLatin1String(kKeyFile);
    // A key variable that is set but malformed ends in keyError. The key file is not tried in its
    // place, so a mistyped variable does not quietly switch keys.
    if (!envKey.isEmpty()) {
        s.key = parseSetting(envKey, kKeyBytes);
        if (s.key.isEmpty()) s.keyError = QStringLiteral("%1 is not 32 characters or 64 hex digits").arg(kKeyEnv);
    } else {
        auto text = readSmallFile(keyPath);
        if (!text) {
            s.keyError = createKeyFile(configDir, keyPath);
            // The key is read back from the file instead of being returned from memory, so the key
            // in use is the one the file holds.
            if (s.keyError.isEmpty()) text = readSmallFile(keyPath);
        }
        if (text) {
            s.key = parseSetting(*text, kKeyBytes);
            if (s.key.isEmpty()) s.keyError = keyPath + QStringLiteral(" does not hold a usable key");
        }
    }

    QByteArray ivText = envIv;
    if (ivText.isEmpty())
        ivText = readSmallFile(configDir + QLatin1Char('/') + QLatin1String(kLegacyIvFile)).value_or(QByteArray());
    // A malformed IV leaves legacyIv empty without an error here. decrypt reports it when it meets
    // a value of the older form.
    if (!ivText.isEmpty()) s.legacyIv = parseSetting(ivText, kBlock);
    return s;
}

QString SecurityUtils::encrypt(const QString& plain) {
    if (plain.isEmpty()) return {};
    try {
        const QByteArray& key = keyOrThrow();
        QByteArray data = plain.toUtf8();
        // PKCS#7 padding: 5 bytes get 11 bytes of value 11, and 16 bytes get a whole extra block
        // of value 16. There is therefore at least one padding byte, and the last byte tells how
        // many to remove.
        const int pad = kBlock - int(data.size() % kBlock);
        data.append(pad, char(pad));
        // Each call needs a new IV, since two texts under the same key and IV would share one key
        // stream. It is no secret and travels in front of the ciphertext.
        QByteArray iv(kBlock, Qt::Uninitialized);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kBlock) != 1)
            throw CipherError(openSslError("RAND_bytes failed"));
        return QLatin1String(kMarker) + QString::fromLatin1((iv + ctr(key, iv, data)).toBase64());
    } catch (const std::exception& e) {
        logError("encrypt", e.what());
        return {};
    }
}

QString SecurityUtils::decrypt(const QString& stored) {
    if (stored.isEmpty()) return {};
    try {
        const bool written = stored.startsWith(QLatin1String(kMarker));
        const QString body = written ? stored.mid(int(std::strlen(kMarker))) : stored;
        // Latin-1 would fold characters beyond it into '?', which base64 then rejects anyway.
        auto decoded = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || body.isEmpty()) throw CipherError("not base64");
        QByteArray data = *decoded;
        QByteArray iv;
        if (written) {
            // The first 16 decoded bytes are the IV. A value with 16 bytes or fewer leaves no
            // ciphertext and fails the size check below.
            iv = data.left(kBlock);
            data = data.mid(kBlock);
        } else {
            iv = settings().legacyIv;
            if (iv.isEmpty()) throw CipherError("no IV setting for values of the older form");
        }
        // Reading plain.back() further down relies on the data not being empty.
        if (data.isEmpty() || data.size() % kBlock != 0)
            throw CipherError("ciphertext of " + std::to_string(data.size())
                              + " bytes is not a whole number of blocks");
        const QByteArray plain = ctr(keyOrThrow(), iv, data);
        const int pad = static_cast<unsigned char>(plain.back());
        if (pad < 1 || pad > kBlock || pad > plain.size()) throw CipherError("bad padding");
        // Each padding byte must repeat the count. This also catches most values decrypted with
        // the wrong key, though it is no proof that a value is unaltered.
        for (int i = plain.size() - pad; i < plain.size(); ++i)
            if (static_cast<unsigned char>(plain[i]) != pad) throw CipherError("bad padding");
        return QString::fromUtf8(plain.constData(), plain.size() - pad);
    } catch (const std::exception& e) {
        logError("decrypt", e.what());
        return {};
    }
}

} // namespace vesk
