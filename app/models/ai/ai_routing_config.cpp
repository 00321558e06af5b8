/*
 * Parses the routing document into a configuration, writes it back as JSON and computes the
 * provider order for formatting and transcription. tryParse drops unusable providers and those
 * that need a newer app, then reads the defaults; the chains are worked out later from the stored
 * lists, so a provider can be listed in the configuration yet take part in no chain.
 * compiledDefault sends the built-in document through the same parser, so both sources follow the
 * same rules.
 */
#include "app/models/ai/ai_routing_config.h"

#include "app/models/ai/routing_document_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace vesk {
namespace {

using routing_document::Json;

// A missing or non-array member gives an empty list, and non-string or blank elements are skipped
// rather than failing the document. Duplicates and unknown ids are kept here, since buildChain
// filters them out.
std::vector<std::string> readIdList(const Json& defaults, const char* key) {
    std::vector<std::string> ids;
    const Json* list = routing_document::member(defaults, key);
    if (list == nullptr || !list->is_array()) return ids;
    for (const Json& element : *list) {
        if (!element.is_string()) continue;
        std::string id = routing_document::trim(element.get_ref<const std::string&>());
        if (!id.empty()) ids.push_back(std::move(id));
    }
    return ids;
}

// Puts the default provider first, then the fallbacks in their listed order. With the compiled
// document, formatting gives cerebras, cerebras_qwen, groq_format; if cerebras were disabled, the
// chain would start at cerebras_qwen. The result holds copies, so it stays valid after the
// configuration is gone.
template <typename HasRole>
std::vector<AiProvider> buildChain(const std::vector<AiProvider>& providers, const std::string& defaultId,
                                   const std::vector<std::string>& fallbackIds, HasRole hasRole) {
    const auto qualifies = [&](const AiProvider& p) { return p.enabled() && hasRole(p) && p.hasSafeBaseUrl(); };
    std::vector<AiProvider> chain;
    // Adds at most one provider per id: an id already in the chain is ignored, so a default
    // repeated among the fallbacks is not tried twice. An id that is unknown or does not qualify
    // adds nothing.
    const auto offer = [&](const std::string& id) {
        if (id.empty()) return;
        for (const AiProvider& taken : chain) {
            if (taken.id() == id) return;
        }
        for (const AiProvider& p : providers) {
            if (p.id() == id && qualifies(p)) {
                chain.push_back(p);
                return;
            }
        }
    };
    offer(defaultId);
    for (const std::string& id : fallbackIds) offer(id);
    // When none of the named ids yields a provider, every qualifying one is taken in document
    // order. The result can still be empty, so callers must handle an empty chain.
    if (chain.empty()) {
        for (const AiProvider& p : providers) {
            if (qualifies(p)) chain.push_back(p);
        }
    }
    return chain;
}

// A part that yields no number counts as 0 instead of failing the comparison.
std::int64_t versionPart(std::string_view part) { return routing_document::parseDecimal(part).value_or(0); }

// The views point into the caller's text, which must outlive them. There is at least one part, and
// consecutive dots give an empty one: "1..2" splits into "1", "" and "2".
std::vector<std::string_view> splitVersion(std::string_view version) {
    std::vector<std::string_view> parts;
    while (true) {
        const size_t dot = version.find('.');
        parts.push_back(version.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        version.remove_prefix(dot + 1);
    }
}

// Base URLs are the providers' published OpenAI-compatible interfaces.
constexpr const char* kCompiledDefaultDocument = R"({
  "version": 0,
  "providers": [
    {"id": "cerebras", "name": "Cerebras", "role": "formatting", "base_url": "https://api.cerebras.ai/v1",
     "model": "gpt-oss-120b", "key_name": "cerebras_api_key", "enabled": true,
     "params": {"reasoning_effort": "low", "temperature": 0.1}},
    {"id": "cerebras_qwen", "name": "Cerebras Qwen", "role": "formatting", "base_url": "https://api.cerebras.ai/v1",
     "model": "qwen-3.8-27b", "key_name": "cerebras_api_key", "enabled": true,
     "params": {"reasoning_effort": "none", "temperature": 0.1}},
    {"id": "groq_format", "name": "Groq", "role": "formatting", "base_url": "https://api.groq.com/openai/v1",
     "model": "openai/gpt-oss-120b", "key_name": "groq_api_key", "enabled": true,
     "params": {"reasoning_effort": "low", "temperature": 0.1}},
    {"id": "groq_whisper", "name": "Groq Whisper", "role": "transcription", "base_url": "https://api.groq.com/openai/v1",
     "model": "whisper-large-v3-turbo", "key_name": "groq_api_key", "enabled": true,
     "params": {"temperature": "0", "response_format": "verbose_json"}},
    {"id": "mistral_whisper", "name": "Mistral Voxtral", "role": "transcription", "base_url": "https://api.mistral.ai/v1",
     "model": "voxtral-mini-latest", "key_name": "mistral_api_key", "enabled": true,
     "params": {"response_format": "json"}}
  ],
  "defaults": {
    "default_formatting_provider_id": "cerebras",
    "formatting_fallback_ids": ["cerebras_qwen", "groq_format"],
    "default_transcription_provider_id": "groq_whisper",
    "transcription_fallback_ids": ["mistral_whisper"],
    "max_input_tokens": 6000,
    "reasoning_reserve": 800
  }
})";

} // namespace

std::optional<AiRoutingConfig> AiRoutingConfig::tryParse(const Json& document, std::string_view appVersion) noexcept {
    try {
        const Json* providers = routing_document::member(document, "providers");
        if (providers == nullptr || !providers->is_array()) return std::nullopt;

        AiRoutingConfig config;
        for (const Json& element : *providers) {
            // An unusable element is skipped, but a string member of the wrong type throws and
            // abandons the whole document in the catch below.
            std::optional<AiProvider> provider = AiProvider::tryParse(element);
            if (!provider) continue;
            // A provider without a minimum version is kept. With app version "1.9" and minimum
            // "1.10", the second parts give 9 - 10 = -1, so the provider is dropped.
            if (provider->minAppVersion() && compareVersions(appVersion, *provider->minAppVersion()) < 0) continue;
            config._providers.push_back(std::move(*provider));
        }

        const Json* defaultsMember = routing_document::member(document, "defaults");
        // A missing or non-object member becomes an empty object, so the reads below need no
        // separate case for it.
        const Json defaults =
            defaultsMember != nullptr && defaultsMember->is_object() ? *defaultsMember : Json::object();
        // Read before the emptiness check so that a type error here is reported like any other.
        config._defaultFormattingProviderId = routing_document::trim(
            routing_document::readString(defaults, "default_formatting_provider_id").value_or(""));
        config._defaultTranscriptionProviderId = routing_document::trim(
            routing_document::readString(defaults, "default_transcription_provider_id").value_or(""));
        // Counted after the version filter, so a document whose providers all need a newer app is
        // unusable too.
        if (config._providers.empty()) return std::nullopt;

        config._version = routing_document::readInteger(routing_document::member(document, "version"), kDefaultVersion);
        config._formattingFallbackIds = readIdList(defaults, "formatting_fallback_ids");
        config._transcriptionFallbackIds = readIdList(defaults, "transcription_fallback_ids");
        config._maxInputTokens = routing_document::readInteger(routing_document::member(defaults, "max_input_tokens"),
                                                               kDefaultMaxInputTokens);
        config._reasoningReserve = routing_document::readInteger(
            routing_document::member(defaults, "reasoning_reserve"), kDefaultReasoningReserve);

        // Refused providers are logged but stay in the list, so toJson() still writes them;
        // buildChain is what keeps them out of use.
        for (const AiProvider& provider : config._providers) {
            if (!provider.hasSafeBaseUrl())
                routing_document::logLine(
                    "AiRoutingConfig: provider " + provider.id()
                    + " has a base_url that is neither https nor http to a loopback address — left out of the chains.");
        }
        return config;
    } catch (const std::exception& e) {
        // Building the message or logging it may throw as well, and an exception leaving this
        // noexcept function would end the process.
        try {
            routing_document::logLine(std::string("AiRoutingConfig: unparseable document (") + e.what()
                                      + ") — ignoring.");
        } catch (...) {}
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// Limits and ids are written even when they came from defaults, and "min_app_version" goes along
// with each provider that has one, so a later parse filters by version again.
AiRoutingConfig::Json AiRoutingConfig::toJson() const {
    Json providers = Json::array();
    for (const AiProvider& provider : _providers) providers.push_back(provider.toJson());
    Json defaults = Json::object();
    defaults["default_formatting_provider_id"] = _defaultFormattingProviderId;
    defaults["formatting_fallback_ids"] = _formattingFallbackIds;
    defaults["default_transcription_provider_id"] = _defaultTranscriptionProviderId;
    defaults["transcription_fallback_ids"] = _transcriptionFallbackIds;
    defaults["max_input_tokens"] = _maxInputTokens;
    defaults["reasoning_reserve"] = _reasoningReserve;
    Json document = Json::object();
    document["version"] = _version;
    document["providers"] = std::move(providers);
    document["defaults"] = std::move(defaults);
    return document;
}

std::string AiRoutingConfig::encode() const { return toJson().dump(); }

std::vector<AiProvider> AiRoutingConfig::formattingChain() const {
    return buildChain(_providers, _defaultFormattingProviderId, _formattingFallbackIds,
                      [](const AiProvider& p) { return p.isFormatting(); });
}

std::vector<AiProvider> AiRoutingConfig::transcriptionChain() const {
    return buildChain(_providers, _defaultTranscriptionProviderId, _transcriptionFallbackIds,
                      [](const AiProvider& p) { return p.isTranscription(); });
}

std::int64_t AiRoutingConfig::compareVersions(std::string_view a, std::string_view b) {
    const std::vector<std::string_view> partsA = splitVersion(a);
    const std::vector<std::string_view> partsB = splitVersion(b);
    // Runs to the longer version's length and pads the shorter with zeros, so "1.2" equals
    // "1.2.0". The first differing part decides: "1.10" against "1.9" gives 10 - 9 = 1.
    for (size_t i = 0; i < std::max(partsA.size(), partsB.size()); ++i) {
        const std::int64_t partA = i < partsA.size() ? versionPart(partsA[i]) : 0;
        const std::int64_t partB = i < partsB.size() ? versionPart(partsB[i]) : 0;
        if (partA == partB) continue;
        // The difference of two 64-bit parts may not fit; its sign is what callers need.
        const __int128 difference = static_cast<__int128>(partA) - partB;
        // Clamping keeps the sign, which a plain narrowing cast could flip.
        if (difference > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
        if (difference < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(difference);
    }
    return 0;
}

const AiRoutingConfig& AiRoutingConfig::compiledDefault() {
    // Parsed once, on first use, and shared for the rest of the run; initialization of a local
    // static is thread-safe. The optional is dereferenced unchecked, so any edit to the compiled
    // document must keep it parseable with at least one usable provider. None of its providers
    // sets "min_app_version", so the version argument is not consulted. Its version 0 is lower
    // than the 1 assumed for a document that states none.
    static const AiRoutingConfig config = *tryParse(Json::parse(kCompiledDefaultDocument), "");
    return config;
}

} // namespace vesk
