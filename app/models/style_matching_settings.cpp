/*
 * Keeps a style name per application category, with conversion to and from JSON and lookup by
 * category. The categories live in a vector of pairs, so lookups are linear and the order survives
 * reading, updating and writing. updateStyle and copyWith return changed copies and leave the
 * object itself alone, so a caller has to use the result for a change to take effect.
 */
#include "app/models/style_matching_settings.h"

#include "app/models/json_fields.h"

#include <QStringList>

#include <nlohmann/json.hpp>

namespace vesk {

StyleMap StyleMatchingSettings::defaultStyles() {
    const QString style = QStringLiteral("Default");
    return {{QStringLiteral("Casual Messaging"), style},
            {QStringLiteral("Work Messaging"), style},
            {QStringLiteral("Email Clients"), style},
            {QStringLiteral("All Other Apps"), style}};
}

StyleMatchingSettings StyleMatchingSettings::fromJson(const nlohmann::ordered_json& json) {
    constexpr const char* owner = "StyleMatchingSettings.fromJson";
    json_fields::requireObject(json, owner);
    // Starts out with the default styles, which remain when "stylesByCategory" is missing or null.
    // A stored empty object replaces them with an empty map.
    StyleMatchingSettings settings;
    settings.isEnabled = json_fields::optionalFlag(json, "isEnabled", owner).value_or(false);
    if (const auto* styles = json_fields::optionalObject(json, "stylesByCategory", owner)) {
        StyleMap map;
        map.reserve(styles->size());
        for (const auto& [category, style] : styles->items()) {
            // A null style is an error here, unlike a null "isEnabled" or "stylesByCategory",
            // which falls back to its default.
            if (!style.is_string())
                throw ModelFormatError(std::string(owner) + ": style of \"" + category + "\" must be text, got "
                                       + style.type_name());
            map.emplace_back(QString::fromStdString(category),
                             QString::fromStdString(style.get_ref<const std::string&>()));
        }
        settings.stylesByCategory = std::move(map);
    }
    return settings;
}

nlohmann::ordered_json StyleMatchingSettings::toJson() const {
    nlohmann::ordered_json styles = nlohmann::ordered_json::object();
    for (const auto& [category, style] : stylesByCategory) styles[category.toStdString()] = style.toStdString();
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["isEnabled"] = isEnabled;
    j["stylesByCategory"] = std::move(styles);
    return j;
}

// Names are compared exactly, including case, so "email clients" does not find "Email Clients" and
// gets "Default".
QString StyleMatchingSettings::getStyleFor(const QString& category) const {
    for (const auto& [name, style] : stylesByCategory)
        if (name == category) return style;
    return QStringLiteral("Default");
}

StyleMatchingSettings StyleMatchingSettings::updateStyle(const QString& category, const QString& style) const {
    StyleMatchingSettings copy = *this;
    // A known category is changed in place and keeps its position; an unknown one is appended at
    // the end.
    for (auto& [name, current] : copy.stylesByCategory) {
        if (name == category) {
            current = style;
            return copy;
        }
    }
    copy.stylesByCategory.emplace_back(category, style);
    return copy;
}

StyleMatchingSettings StyleMatchingSettings::copyWith(const Changes& changes) const {
    // value_or tests for presence, so an explicit false is honoured. A given map replaces the
    // whole current map rather than being merged into it.
    return StyleMatchingSettings{changes.isEnabled.value_or(isEnabled),
                                 changes.stylesByCategory.value_or(stylesByCategory)};
}

QString StyleMatchingSettings::toString() const {
    QStringList pairs;
    for (const auto& [category, style] : stylesByCategory) pairs << category + QStringLiteral(": ") + style;
    // Both texts go into a single arg call, which substitutes them in one pass; with chained
    // calls, a "%2" inside the first text would be taken for a marker.
    return QStringLiteral("StyleMatchingSettings(isEnabled: %1, stylesByCategory: {%2})")
        .arg(isEnabled ? QStringLiteral("true") : QStringLiteral("false"), pairs.join(QStringLiteral(", ")));
}

} // namespace vesk
