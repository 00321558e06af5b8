/*
 * Turns the stored language text into a list, all or nothing: one bad entry rejects everything.
 */
#include "host/channels/stored_languages.h"

#include <nlohmann/json.hpp>

namespace vesk::host {

std::optional<QList<StoredLanguage>> parseStoredLanguages(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const auto list = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    QList<StoredLanguage> languages;
    for (const auto& item : list) {
        if (!item.is_object()) return std::nullopt;
        // Checking every value first, even under unknown keys, keeps the string reads below from
        // throwing. [{"code": "de"}] gives one entry without name or flag; [{"code": "de", "rank":
        // 1}] gives none.
        for (const auto& [key, value] : item.items())
            if (!value.is_string()) return std::nullopt;
        const auto member = [&item](const char* key) -> std::optional<QString> {
            const auto it = item.find(key);
            if (it == item.end()) return std::nullopt;
            return QString::fromStdString(it->get<std::string>());
        };
        languages.append({member("code"), member("name"), member("flag")});
    }
    return languages;
}

} // namespace vesk::host
