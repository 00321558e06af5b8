#pragma once

#include <QString>

#include <memory>

namespace vesk {

// The transactional e-mail service's client: the key its requests are sent with.
class ResendClient {
public:
    explicit ResendClient(QString apiKey) : _apiKey(std::move(apiKey)) {}
    [[nodiscard]] const QString& apiKey() const { return _apiKey; }

private:
    QString _apiKey;
};

// Gives the e-mail client for a key: one client per key, so a refreshed key reaches the
// next request. Keys are never logged.
class ResendHelper {
public:
    // None for an empty key.
    [[nodiscard]] static std::shared_ptr<ResendClient> getClient(const QString& key);
    // Whether a client was made in this process.
    [[nodiscard]] static bool isInitialized();
};

} // namespace vesk
