/*
 * Converts the stored dictation key name from and to JSON; reading accepts two key names, writing
 * uses only the current one.
 */
#include "app/models/hot_key_settings.h"

#include "app/models/json_fields.h"

#include <nlohmann/json.hpp>

namespace vesk {

HotKeySettings HotKeySettings::fromJson(const nlohmann::ordered_json& json) {
    constexpr const char* owner = "HotKeySettings.fromJson";
    json_fields::requireObject(json, owner);
    auto name = json_fields::optionalText(json, "dictationShortcut", owner);
    // The older key is consulted only when the newer one is missing or null. An empty string
    // counts as found and is kept, and a newer value of the wrong type throws before the older one
    // is looked at.
    if (!name) name = json_fields::optionalText(json, "dictationKey", owner);
    HotKeySettings settings;
    if (name) settings.dictationShortcut = *name;
    return settings;
}

nlohmann::ordered_json HotKeySettings::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["dictationShortcut"] = dictationShortcut.toStdString();
    return j;
}

HotKeySettings HotKeySettings::copyWith(std::optional<QString> shortcut) const {
    return HotKeySettings{shortcut.value_or(dictationShortcut)};
}

QString HotKeySettings::toString() const {
    return QStringLiteral("HotKeySettings(dictation: %1)").arg(dictationShortcut);
}

} // namespace vesk
