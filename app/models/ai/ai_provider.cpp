/*
 * Turns one provider element of the routing document into an immutable value and derives request
 * URLs, form fields and JSON from it. tryParse reads and normalizes the members, so the rest of
 * the class can rely on a non-blank id, base URL and model and a non-null params object. The
 * loopback helpers serve isSafeBaseUrl, which is separate from parsing: a provider with a refused
 * base URL still parses, and the caller must ask before sending a key.
 */
#include "app/models/ai/ai_provider.h"

#include "app/models/ai/routing_document_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace vesk {
namespace {

using routing_document::Json;

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool isDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Only the canonical dotted form: leading zeros could be read as octal by a resolver.
bool isLoopbackIpv4(std::string_view host) {
    int parts = 0;
    while (true) {
        const size_t dot = host.find('.');
        const std::string_view part = host.substr(0, dot);
        if (!isDigits(part) || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
        const int value = std::stoi(std::string(part));
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return parts == 4;
}

bool isLoopbackAuthority(std::string_view authority) {
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host contains colons, so its port is sought after the bracket: "[::1]:8080"
    // gives host "[::1]" and port ":8080".
    if (host.starts_with('[')) {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
    } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon);
        host = host.substr(0, colon);
    }
    // The port still carries its colon, so six characters mean at most five digits; a bare colon
    // with no digits is refused.
    if (!port.empty() && (port.front() != ':' || !isDigits(port.substr(1)) || port.size() > 6)) return false;
    const std::string lower = lowered(host);
    return lower == "localhost" || lower == "[::1]" || isLoopbackIpv4(lower);
}

std::string trimmedBase(const std::string& baseUrl) {
    return baseUrl.ends_with('/') ? baseUrl.substr(0, baseUrl.size() - 1) : baseUrl;
}

} // namespace

std::optional<AiProvider> AiProvider::tryParse(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    // Every string member is read before anything is dropped, so a type error anywhere is seen.
    const auto id = routing_document::readString(element, "id");
    const auto name = routing_document::readString(element, "name");
    const auto role = routing_document::readString(element, "role");
    const auto baseUrl = routing_document::readString(element, "base_url");
    const auto model = routing_document::readString(element, "model");
    const auto keyName = routing_document::readString(element, "key_name");
    const auto minAppVersion = routing_document::readString(element, "min_app_version");

    AiProvider provider;
    provider._id = routing_document::trim(id.value_or(""));
    provider._baseUrl = routing_document::trim(baseUrl.value_or(""));
    provider._model = routing_document::trim(model.value_or(""));
    if (provider._id.empty() || provider._baseUrl.empty() || provider._model.empty()) return std::nullopt;
    provider._name = routing_document::trim(name.value_or(""));
    if (provider._name.empty()) provider._name = provider._id;
    // A missing role means formatting, but a present blank one stays empty and so matches neither
    // role test.
    provider._role = role ? routing_document::trim(*role) : std::string(kFormattingRole);
    provider._keyName = routing_document::trim(keyName.value_or(""));
    const Json* enabled = routing_document::member(element, "enabled");
    // Only an explicit false disables a provider; a missing or non-boolean member leaves it
    // enabled.
    provider._enabled = enabled == nullptr || !enabled->is_boolean() || enabled->get<bool>();
    if (minAppVersion) provider._minAppVersion = routing_document::trim(*minAppVersion);
    const Json* params = routing_document::member(element, "params");
    // Set even when the member is absent or not an object, because params(), toJson() and
    // operator== dereference it unchecked.
    provider._params =
        std::make_shared<const Json>(params != nullptr && params->is_object() ? *params : Json::object());
    return provider;
}

AiProvider::Json AiProvider::toJson() const {
    Json object = Json::object();
    object["id"] = _id;
    object["name"] = _name;
    object["role"] = _role;
    object["base_url"] = _baseUrl;
    object["model"] = _model;
    object["key_name"] = _keyName;
    object["enabled"] = _enabled;
    if (_minAppVersion) object["min_app_version"] = *_minAppVersion;
    if (!_params->empty()) object["params"] = *_params;
    return object;
}

const AiProvider::Json& AiProvider::params() const { return *_params; }

std::string AiProvider::chatUrl() const { return trimmedBase(_baseUrl) + "/chat/completions"; }

std::string AiProvider::transcriptionUrl() const { return trimmedBase(_baseUrl) + "/audio/transcriptions"; }

std::vector<std::pair<std::string, std::string>> AiProvider::transcriptionFields() const {
    // The defaults apply only when params is empty; otherwise params replace them entirely.
    // {"response_format": "json"} therefore sends that one field and no temperature.
    if (_params->empty()) return {{"temperature", "0"}, {"response_format", "verbose_json"}};
    std::vector<std::pair<std::string, std::string>> fields;
    // Strings go out raw, since dump() would wrap them in quotes; other values use their JSON
    // text, so 0.1 becomes "0.1".
    for (const auto& [key, value] : _params->items())
        fields.emplace_back(key, value.is_string() ? value.get<std::string>() : value.dump());
    return fields;
}

bool AiProvider::isSafeBaseUrl(std::string_view url) {
    // Characters that parsers disagree on could make the checked host differ from the one reached.
    for (const unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F || c == '\\') return false;
    }
    const size_t separator = url.find("://");
    if (separator == std::string_view::npos) return false;
    const std::string scheme = lowered(url.substr(0, separator));
    std::string_view rest = url.substr(separator + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) return false;
    if (scheme == "https") return true;
    // Text before an '@' is user information, not the host, so plain http refuses it outright.
    return scheme == "http" && authority.find('@') == std::string_view::npos && isLoopbackAuthority(authority);
}

// Compares the params' contents, not the pointers, so separately parsed providers can be equal.
// Member order counts, as ordered_json keeps objects as sequences.
bool AiProvider::operator==(const AiProvider& other) const {
    return _id == other._id && _name == other._name && _role == other._role && _baseUrl == other._baseUrl
           && _model == other._model && _keyName == other._keyName && _enabled == other._enabled
           && _minAppVersion == other._minAppVersion && *_params == *other._params;
}

} // namespace vesk
