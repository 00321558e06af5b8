#pragma once

#include "app/utils/date_time.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace vesk {

// A spoken trigger phrase and the text it expands to.
struct SnippetModel {
    std::optional<QString> id;
    QString trigger;
    QString expansion;
    QString userId;
    DateTime createdAt;

    [[nodiscard]] SnippetModel copyWith(QString newId) const;
    // Every field but the id.
    [[nodiscard]] nlohmann::ordered_json toJson() const;

    friend bool operator==(const SnippetModel&, const SnippetModel&) = default;
};

} // namespace vesk
