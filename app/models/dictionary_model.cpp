/*
 * Makes changed copies of a vocabulary entry and writes it as JSON, leaving the original
 * untouched.
 */
#include "app/models/dictionary_model.h"

#include "app/models/json_fields.h"

#include <nlohmann/json.hpp>

namespace vesk {

DictionaryModel DictionaryModel::copyWith(const Changes& changes) const {
    DictionaryModel copy = *this;
    // An unset change means "keep the current value", so copyWith can replace docId but not clear
    // it.
    if (changes.docId) copy.docId = changes.docId;
    if (changes.isStarred) copy.isStarred = *changes.isStarred;
    return copy;
}

nlohmann::ordered_json DictionaryModel::toJson() const {
    using json_fields::text;
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["word"] = text(word);
    // A missing replacement is written as null, so the key is present in either case.
    j["replacement"] = text(replacement);
    j["isReplacement"] = isReplacement;
    j["isStarred"] = isStarred;
    j["isShared"] = isShared;
    j["userId"] = text(userId);
    j["createdAt"] = createdAt.toIso8601String().toStdString();
    return j;
}

} // namespace vesk
