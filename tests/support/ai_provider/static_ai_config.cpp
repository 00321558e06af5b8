/*
 * Serves AI routing configuration and provider keys from values held in memory. A JSON document is
 * parsed into an optional configuration that is read back on request, keys are looked up by the
 * provider's key name, and refreshes fetch nothing: they record themselves and run a callback. Two
 * free functions build documents to feed in.
 */
#include "support/ai_provider/static_ai_config.h"

#include "app/models/ai/ai_provider.h"

#include <QCoroTask>

namespace vesk::test {

StaticAiConfig::StaticAiConfig(const nlohmann::ordered_json& document, std::map<std::string, std::string> k)
    : keys(std::move(k)) {
    setDocument(document);
}

void StaticAiConfig::setDocument(const nlohmann::ordered_json& document) {
    // Replaces the earlier configuration even when parsing yields nothing, so an unusable document
    // does not leave the previous one in force.
    _config = vesk::AiRoutingConfig::tryParse(document, "1.0.0");
}

vesk::AiRoutingConfig StaticAiConfig::aiConfig() const {
    return _config ? *_config : vesk::AiRoutingConfig::compiledDefault();
}

std::optional<QString> StaticAiConfig::keyForProvider(const vesk::AiProvider& provider) const {
    const auto it = keys.find(provider.keyName());
    if (it == keys.end()) return std::nullopt;
    return QString::fromStdString(it->second);
}

QCoro::Task<void> StaticAiConfig::refreshAiConfig(bool force) {
    const std::string which = force ? "config!" : "config";
    refreshes.push_back(which);
    // Recorded first, so the callback already sees this refresh in the list. Keys it changes show
    // up in the next lookup, since nothing is cached.
    if (onRefresh) onRefresh(which);
    co_return;
}

QCoro::Task<void> StaticAiConfig::refreshKeys() {
    refreshes.push_back("keys");
    if (onRefresh) onRefresh("keys");
    co_return;
}

nlohmann::ordered_json providerEntry(const std::string& id, const std::string& role, const std::string& baseUrl,
                                     const std::string& model, const std::string& keyName, const nlohmann::ordered_json& params) {
    nlohmann::ordered_json p{{"id", id}, {"role", role}, {"base_url", baseUrl}, {"model", model}, {"key_name", keyName}};
    // Empty or null params leave the field out altogether.
    if (!params.empty()) p["params"] = params;
    return p;
}

nlohmann::ordered_json routingDocument(const std::vector<nlohmann::ordered_json>& providers,
                                       const nlohmann::ordered_json& defaults) {
    return {{"version", 7}, {"providers", providers}, {"defaults", defaults}};
}

} // namespace vesk::test
