#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace vesk {

// Style name per kind of application, in insertion order.
using StyleMap = std::vector<std::pair<QString, QString>>;

struct StyleMatchingSettings {
    bool isEnabled = false;
    StyleMap stylesByCategory = defaultStyles();

    // "Casual Messaging", "Work Messaging", "Email Clients", "All Other Apps", each "Default".
    [[nodiscard]] static StyleMap defaultStyles();

    // A stored map is kept as it is (no defaults merged in); throws ModelFormatError
    // when a value has the wrong type.
    [[nodiscard]] static StyleMatchingSettings fromJson(const nlohmann::ordered_json& json);
    [[nodiscard]] nlohmann::ordered_json toJson() const;

    // "Default" for a category the map does not hold.
    [[nodiscard]] QString getStyleFor(const QString& category) const;
    [[nodiscard]] StyleMatchingSettings updateStyle(const QString& category, const QString& style) const;

    struct Changes {
        std::optional<bool> isEnabled;
        std::optional<StyleMap> stylesByCategory;
    };
    [[nodiscard]] StyleMatchingSettings copyWith(const Changes& changes = {}) const;
    [[nodiscard]] QString toString() const;

    friend bool operator==(const StyleMatchingSettings&, const StyleMatchingSettings&) = default;
};

} // namespace vesk
