#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace vesk {

// The stored name of the dictation key.
struct HotKeySettings {
    // X11 cannot see an fn key, so new and unset profiles start with one that can fire; a
    // stored "fn" is kept as it is.
    static constexpr const char* kDefaultShortcut = "ctrl_right";
    QString dictationShortcut = QString::fromLatin1(kDefaultShortcut);

    // Reads "dictationShortcut", else the older "dictationKey"; throws ModelFormatError
    // when the found value is not text.
    [[nodiscard]] static HotKeySettings fromJson(const nlohmann::ordered_json& json);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] HotKeySettings copyWith(std::optional<QString> dictationShortcut = std::nullopt) const;
    [[nodiscard]] QString toString() const;

    friend bool operator==(const HotKeySettings&, const HotKeySettings&) = default;
};

} // namespace vesk
