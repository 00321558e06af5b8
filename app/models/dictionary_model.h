#pragma once

#include "app/utils/date_time.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace vesk {

// One custom-vocabulary entry: a spelling to teach, or a word to replace.
struct DictionaryModel {
    std::optional<QString> docId;
    QString word;
    std::optional<QString> replacement;
    bool isReplacement = false; // replace word by replacement instead of teaching its spelling
    bool isStarred = false;
    bool isShared = false;
    QString userId;
    DateTime createdAt;

    struct Changes {
        std::optional<QString> docId;
        std::optional<bool> isStarred;
    };
    [[nodiscard]] DictionaryModel copyWith(const Changes& changes = {}) const;
    // Every field but the id.
    [[nodiscard]] nlohmann::ordered_json toJson() const;

    friend bool operator==(const DictionaryModel&, const DictionaryModel&) = default;
};

} // namespace vesk
