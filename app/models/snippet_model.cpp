/*
 * Copies a snippet under a new id and writes its fields as JSON, without the id.
 */
#include "app/models/snippet_model.h"

#include "app/models/json_fields.h"

#include <nlohmann/json.hpp>

namespace vesk {

SnippetModel SnippetModel::copyWith(QString newId) const {
    SnippetModel copy = *this;
    copy.id = std::move(newId);
    return copy;
}

nlohmann::ordered_json SnippetModel::toJson() const {
    using json_fields::text;
    // An ordered_json object keeps insertion order, so the order of these assignments is the order
    // of the output.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["trigger"] = text(trigger);
    j["expansion"] = text(expansion);
    j["userId"] = text(userId);
    j["createdAt"] = createdAt.toIso8601String().toStdString();
    return j;
}

} // namespace vesk
