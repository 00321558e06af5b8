#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace vesk::backend {

class Database;
class Mailer;
class StorageService;
struct Caller;
struct Config;

// Help and account-deletion requests, mailed to the support mailbox (sender and recipient alike).
// Who is asking comes from the verified token and the account's rows, never from the request;
// every request value is checked, bounded and escaped before it reaches the mail.
class SupportService {
public:
    static constexpr std::size_t kMaxMessageBytes = 20000;
    static constexpr std::size_t kMaxAttachments = 20;
    static constexpr std::size_t kMaxContextBytes = 200;
    static constexpr const char* kRelayDomain = "@privaterelay.appleid.com";

    SupportService(const Config& config, Database& db, Mailer& mailer, StorageService& storage);

    // The sent mail's id. A bad field is a 400 naming it, a signed-out deletion a 401, no support
    // mailbox a 503, a mail that could not be handed over a 502.
    [[nodiscard]] std::string send(const Caller& caller, const nlohmann::json& body);

    // The contact pattern of the app's forms.
    [[nodiscard]] static bool isEmailAddress(const std::string& text);

private:
    const Config& _config;
    Database& _db;
    Mailer& _mailer;
    StorageService& _storage;
};

} // namespace vesk::backend
