#pragma once

#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class SupabaseClient;
struct AiConfigBundle;

// The backend's AI configuration: the speech key of app_config and the routing document with the
// provider keys. Nothing here is ever logged with a key in it.
class ConfigRepository {
public:
    // Gives the backend client, or throws when it is not initialised.
    using ClientAccessor = std::function<SupabaseClient&()>;
    // The application's short version text, empty when it cannot be read.
    using VersionReader = std::function<QString()>;

    static constexpr const char* kGroqApiKey = "groq_api_key";

    // `version`: none reads the application's.
    explicit ConfigRepository(ClientAccessor client, VersionReader version = {});

    // Exactly the entry "groq_api_key", empty when the row is missing. Read only while signed in,
    // and only that row: the e-mail key is the backend's alone. Errors reach the caller.
    QCoro::Task<std::map<QString, QString>> fetchApiKeys() const;
    // The routing configuration and provider keys; nothing when there is no session or the
    // fetch failed (logged). Never throws.
    QCoro::Task<std::optional<AiConfigBundle>> fetchAiConfig() const;

    // Whether the backend client has a session; throws when it is not initialised.
    [[nodiscard]] bool hasSession() const;
    [[nodiscard]] SupabaseClient& client() const { return _client(); }
    [[nodiscard]] QString appVersion() const;

private:
    ClientAccessor _client;
    VersionReader _version;
};

} // namespace vesk
