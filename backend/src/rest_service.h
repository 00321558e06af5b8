#pragma once

#include "statement.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::backend {

class Database;
struct Caller;

enum class EntryTable { Dictionary, Snippets };

// The tables and RPC functions; every statement is scoped to the caller's own rows.
class RestService {
public:
    explicit RestService(Database& db);

    // Reads whose text is a JSON array of rows; none for a caller who is not signed in, whose
    // answer is an empty array.
    [[nodiscard]] static std::optional<Statement> usersRead(const Caller& caller, const std::optional<std::string>& id,
                                                            std::optional<std::int64_t> limit);
    [[nodiscard]] static std::optional<Statement> entriesRead(EntryTable table, const Caller& caller,
                                                              const std::optional<std::string>& userId,
                                                              const std::optional<std::string>& id,
                                                              std::optional<std::int64_t> limit);
    [[nodiscard]] static Statement appConfigRead(const std::optional<std::vector<std::string>>& keys,
                                                 std::optional<std::int64_t> limit);
    // Each answer is the JSON text of an array of rows.
    [[nodiscard]] std::string updateUsers(const Caller& caller, const nlohmann::json& patch,
                                          const std::optional<std::string>& id, bool onlyWithoutSignupPlatform);
    [[nodiscard]] std::string upsertEntries(EntryTable table, const Caller& caller, const nlohmann::json& rows,
                                            bool merge);
    [[nodiscard]] std::string deleteEntries(EntryTable table, const Caller& caller, const std::string& id,
                                            const std::optional<std::string>& userId);
    void writeAppConfig(const std::string& key, const std::string& value);

    [[nodiscard]] bool emailExists(const std::string& email);
    [[nodiscard]] bool isEmailVerified(const std::string& email);
    void incrementUserStats(const Caller& caller, const nlohmann::json& args);

private:
    Database& _db;
};

} // namespace vesk::backend
