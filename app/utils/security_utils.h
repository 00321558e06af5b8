#pragma once

#include <QByteArray>
#include <QString>

namespace vesk {

// AES-256-CTR with PKCS#7 padding for values that must not lie readable in the shared store.
// Every failure is logged once and gives the empty text.
class SecurityUtils {
public:
    // Starts every value of the written form; none of its characters is in the base64 alphabet.
    static constexpr const char* kMarker = "~~";

    [[nodiscard]] static QString encrypt(const QString& plain);
    [[nodiscard]] static QString decrypt(const QString& stored);

    struct Settings {
        QByteArray key;      // 32 bytes, or empty when unusable
        QByteArray legacyIv; // 16 bytes, or empty when the older form is not configured
        QString keyError;    // why the key is unusable
    };

    // The key comes from envKey, else from the key file in configDir, else a fresh random
    // key is kept there (0600). The older form's IV comes from envIv, else its file.
    // A setting is 32 (key) or 16 (IV) characters taken as bytes, or twice as many hex digits.
    [[nodiscard]] static Settings loadSettings(const QString& configDir, const QByteArray& envKey,
                                               const QByteArray& envIv);
    [[nodiscard]] static QString defaultConfigDir();

    static constexpr const char* kKeyEnv = "VESK_STORAGE_KEY";
    static constexpr const char* kLegacyIvEnv = "VESK_STORAGE_LEGACY_IV";
    static constexpr const char* kKeyFile = "storage.key";
    static constexpr const char* kLegacyIvFile = "storage_legacy_iv";
};

} // namespace vesk
