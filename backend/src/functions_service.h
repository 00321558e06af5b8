#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vesk::backend {

class StorageService;
struct Config;

// The server functions' work: the AI configuration and the spoken greetings.
class FunctionsService {
public:
    FunctionsService(const Config& config, StorageService& storage);

    // The routing document with the provider keys under "keys".
    [[nodiscard]] const nlohmann::ordered_json& aiConfig() const { return _aiConfig; }

    // Trimmed, runs of white space made one space, lower case: the greeting cache's key.
    [[nodiscard]] static std::string normaliseName(const std::string& name);
    [[nodiscard]] static std::string greetingPath(const std::string& name);
    // WAV bytes of a short greeting, from the cache or made with espeak-ng and cached.
    [[nodiscard]] std::string greeting(const std::string& name);

private:
    [[nodiscard]] std::optional<std::string> speak(const std::string& text) const;

    const Config& _config;
    StorageService& _storage;
    nlohmann::ordered_json _aiConfig;
};

} // namespace vesk::backend
