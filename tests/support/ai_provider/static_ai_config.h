#pragma once

// A routing configuration for the library's AI clients without the backend: a document and
// provider keys that the test sets, with the refreshes counted. Header-only, so a test links
// it with whichever part of the library it links.
//
//   vesk::test::StaticAiConfig config(document, {{"groq_api_key", "gsk-test"}});
//   vesk::AiRepository ai(config);

#include "app/models/ai/ai_provider.h"
#include "app/repositories/ai/ai_config_source.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

class StaticAiConfig : public vesk::AiConfigSource {
public:
    // The document is parsed as the backend's would be; an unusable one means the compiled default.
    StaticAiConfig(const nlohmann::ordered_json& document, std::map<std::string, std::string> k) : keys(std::move(k)) {
        setDocument(document);
    }

    [[nodiscard]] vesk::AiRoutingConfig aiConfig() const override {
        return _config ? *_config : vesk::AiRoutingConfig::compiledDefault();
    }
    // The key as set, checked for nothing.
    [[nodiscard]] std::optional<QString> keyForProvider(const vesk::AiProvider& provider) const override {
        const auto it = keys.find(provider.keyName());
        if (it == keys.end()) return std::nullopt;
        return QString::fromStdString(it->second);
    }
    QCoro::Task<void> refreshAiConfig(bool force) override {
        const std::string which = force ? "config!" : "config";
        refreshes.push_back(which);
        if (onRefresh) onRefresh(which);
        co_return;
    }
    QCoro::Task<void> refreshKeys() override {
        refreshes.push_back("keys");
        if (onRefresh) onRefresh("keys");
        co_return;
    }

    void setDocument(const nlohmann::ordered_json& document) {
        _config = vesk::AiRoutingConfig::tryParse(document, "1.0.0");
    }
    std::map<std::string, std::string> keys;
    // "config" (forced or not: "config!") and "keys", in the order the refreshes ran.
    std::vector<std::string> refreshes;
    // Runs at each refresh, after it is recorded; a test can change the keys here.
    std::function<void(const std::string& which)> onRefresh;

private:
    std::optional<vesk::AiRoutingConfig> _config;
};

// One provider object of a routing document.
[[nodiscard]] inline nlohmann::ordered_json
providerEntry(const std::string& id, const std::string& role, const std::string& baseUrl, const std::string& model,
              const std::string& keyName, const nlohmann::ordered_json& params = nlohmann::ordered_json::object()) {
    nlohmann::ordered_json p{
        {"id", id}, {"role", role}, {"base_url", baseUrl}, {"model", model}, {"key_name", keyName}};
    if (!params.empty()) p["params"] = params;
    return p;
}

// A document of the providers, with the defaults given (the chains' ids, the limits).
[[nodiscard]] inline nlohmann::ordered_json
routingDocument(const std::vector<nlohmann::ordered_json>& providers,
                const nlohmann::ordered_json& defaults = nlohmann::ordered_json::object()) {
    return {{"version", 7}, {"providers", providers}, {"defaults", defaults}};
}

} // namespace vesk::test
