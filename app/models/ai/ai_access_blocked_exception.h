#pragma once

#include <exception>
#include <string>

namespace vesk {

// A provider refused access for the user's network or region.
class AiAccessBlockedException : public std::exception {
public:
    static constexpr const char* kMessage =
        "VeskVoice could not reach the transcription service from your current network or region. "
        "This is a restriction on the service side, not a problem with your connection. "
        "Using a different network or a VPN usually resolves it.";

    explicit AiAccessBlockedException(std::string endpoint);

    [[nodiscard]] const std::string& endpoint() const { return _endpoint; }
    // The text shown to the user.
    [[nodiscard]] static std::string message() { return kMessage; }
    const char* what() const noexcept override { return _text.c_str(); }

private:
    std::string _endpoint;
    std::string _text;
};

} // namespace vesk
