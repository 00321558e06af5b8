#pragma once

// A routing configuration for the library's AI clients without the backend: a document and
// provider keys that the test sets, with the refreshes counted.
//
//   vesk::test::StaticAiConfig config(document, {{"groq_api_key", "gsk-test"}});
//   vesk::AiRepository ai(config);

#include "app/repositories/ai/ai_config_source.h"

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
    StaticAiConfig(const nlohmann::ordered_json& document, std::map<std::string, std::string> keys);

    [[nodiscard]] vesk::AiRoutingConfig aiConfig() const override;
    [[nodiscard]] std::optional<QString> keyForProvider(const vesk::AiProvider& provider) const override;
    QCoro::Task<void> refreshAiConfig(bool force) override;
    QCoro::Task<void> refreshKeys() override;

    void setDocument(const nlohmann::ordered_json& document);
    std::map<std::string, std::string> keys;
    // "config" (forced or not: "config!") and "keys", in the order the refreshes ran.
    std::vector<std::string> refreshes;
    // Runs at each refresh, after it is recorded; a test can change the keys here.
    std::function<void(const std::string& which)> onRefresh;

private:
    std::optional<vesk::AiRoutingConfig> _config;
};

// One provider object of a routing document.
[[nodiscard]] nlohmann::ordered_json providerEntry(const std::string& id, const std::string& role, const std::string& baseUrl,
                                                   const std::string& model, const std::string& keyName,
                                                   const nlohmann::ordered_json& params = nlohmann::ordered_json::object());

// A document of the providers with the chains in the order given.
[[nodiscard]] nlohmann::ordered_json routingDocument(const std::vector<nlohmann::ordered_json>& providers,
                                                     const nlohmann::ordered_json& defaults = nlohmann::ordered_json::object());

} // namespace vesk::test
