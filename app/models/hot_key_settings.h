#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace vesk {

// The stored name of the dictation key.
struct HotKeySettings {
    QString dictationShortcut = QStringLiteral("fn");

    // Reads "dictationShortcut", else the older "dictationKey"; throws ModelFormatError
    // when the found value is not text.
    [[nodiscard]] static HotKeySettings fromJson(const nlohmann::ordered_json& json);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] HotKeySettings copyWith(std::optional<QString> dictationShortcut = std::nullopt) const;
    [[nodiscard]] QString toString() const;

    friend bool operator==(const HotKeySettings&, const HotKeySettings&) = default;
};

} // namespace vesk
