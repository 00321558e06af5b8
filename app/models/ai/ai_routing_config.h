#pragma once

#include "app/models/ai/ai_provider.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Which AI providers the library calls, in which order, and the limits of a formatting
// request; parsed from the routing document the backend sends. Immutable.
class AiRoutingConfig {
public:
    using Json = nlohmann::ordered_json;

    static constexpr std::int64_t kDefaultVersion = 1;
    static constexpr std::int64_t kDefaultMaxInputTokens = 6000;
    static constexpr std::int64_t kDefaultReasoningReserve = 800;

    // None when the document is unusable: not an object, no provider array, no provider
    // usable by appVersion, or a string member of another type (logged). Never throws.
    [[nodiscard]] static std::optional<AiRoutingConfig> tryParse(const Json& document,
                                                                 std::string_view appVersion) noexcept;

    // The document form; tryParse of it with the same app version gives this configuration again.
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] std::string encode() const;

    // Computed on each call; providers whose base URL fails AiProvider::hasSafeBaseUrl never take part.
    [[nodiscard]] std::vector<AiProvider> formattingChain() const;
    [[nodiscard]] std::vector<AiProvider> transcriptionChain() const;

    // Negative when a is older than b, 0 when equal, positive when newer; "1.10" > "1.9", "1.2" == "1.2.0".
    [[nodiscard]] static std::int64_t compareVersions(std::string_view a, std::string_view b);

    // The document compiled into the library, used whenever no usable one is at hand.
    [[nodiscard]] static const AiRoutingConfig& compiledDefault();

    [[nodiscard]] std::int64_t version() const { return _version; }
    [[nodiscard]] const std::vector<AiProvider>& providers() const { return _providers; }
    [[nodiscard]] const std::string& defaultFormattingProviderId() const { return _defaultFormattingProviderId; }
    [[nodiscard]] const std::vector<std::string>& formattingFallbackIds() const { return _formattingFallbackIds; }
    [[nodiscard]] const std::string& defaultTranscriptionProviderId() const { return _defaultTranscriptionProviderId; }
    [[nodiscard]] const std::vector<std::string>& transcriptionFallbackIds() const { return _transcriptionFallbackIds; }
    [[nodiscard]] std::int64_t maxInputTokens() const { return _maxInputTokens; }
    [[nodiscard]] std::int64_t reasoningReserve() const { return _reasoningReserve; }

    bool operator==(const AiRoutingConfig& other) const = default;

private:
    AiRoutingConfig() = default;

    std::int64_t _version = kDefaultVersion;
    std::vector<AiProvider> _providers;
    std::string _defaultFormattingProviderId;
    std::vector<std::string> _formattingFallbackIds;
    std::string _defaultTranscriptionProviderId;
    std::vector<std::string> _transcriptionFallbackIds;
    std::int64_t _maxInputTokens = kDefaultMaxInputTokens;
    std::int64_t _reasoningReserve = kDefaultReasoningReserve;
};

} // namespace vesk
