#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// One endpoint of one AI provider, as the routing document describes it. Immutable.
class AiProvider {
public:
    using Json = nlohmann::ordered_json;

    static constexpr const char* kFormattingRole = "formatting";
    static constexpr const char* kTranscriptionRole = "transcription";

    // One element of the document's "providers": none when it is not an object or its id,
    // base URL or model is missing or blank. Throws routing_document::TypeError when a string
    // member holds another JSON type, which makes the whole document unusable.
    [[nodiscard]] static std::optional<AiProvider> tryParse(const Json& element);

    // The provider's object: every field, "min_app_version" only when set, "params" only when not empty.
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] const std::string& id() const { return _id; }
    [[nodiscard]] const std::string& name() const { return _name; }
    [[nodiscard]] const std::string& role() const { return _role; }
    [[nodiscard]] const std::string& baseUrl() const { return _baseUrl; }
    [[nodiscard]] const std::string& model() const { return _model; }
    [[nodiscard]] const std::string& keyName() const { return _keyName; }
    [[nodiscard]] bool enabled() const { return _enabled; }
    [[nodiscard]] const std::optional<std::string>& minAppVersion() const { return _minAppVersion; }
    // A JSON object, in document order and with the document's number types.
    [[nodiscard]] const Json& params() const;

    [[nodiscard]] bool isFormatting() const { return _role == kFormattingRole; }
    [[nodiscard]] bool isTranscription() const { return _role == kTranscriptionRole; }

    [[nodiscard]] std::string chatUrl() const;
    [[nodiscard]] std::string transcriptionUrl() const;

    // Form fields a speech-to-text request adds beside the model, in params order.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> transcriptionFields() const;

    // The base URL receives the provider's bearer key, so chains take a provider only when
    // its base is https, or http to a loopback address (local doubles).
    [[nodiscard]] bool hasSafeBaseUrl() const { return isSafeBaseUrl(_baseUrl); }
    [[nodiscard]] static bool isSafeBaseUrl(std::string_view url);

    bool operator==(const AiProvider& other) const;

private:
    AiProvider() = default;

    std::string _id;
    std::string _name;
    std::string _role;
    std::string _baseUrl;
    std::string _model;
    std::string _keyName;
    bool _enabled = true;
    std::optional<std::string> _minAppVersion;
    std::shared_ptr<const Json> _params; // never null; shared because the value never changes
};

} // namespace vesk
