/*
 * Typed access to the fields of a JSON object for the models. Each optional reader looks its key
 * up through find, which folds missing and null into one null pointer, then checks the type and
 * either converts the value or lets wrongType throw. Callers should run requireObject first: on a
 * value that is not an object the lookup finds nothing, so fields would read as missing instead of
 * raising an error.
 */
#include "app/models/json_fields.h"

#include <nlohmann/json.hpp>

namespace vesk::json_fields {

namespace {

using Json = nlohmann::ordered_json;

// Being noreturn lets optionalInteger end in this call without a return statement.
[[noreturn]] void wrongType(const char* owner, const char* key, const char* expected, const Json& v) {
    throw ModelFormatError(std::string(owner) + ": \"" + key + "\" must be " + expected + ", got " + v.type_name());
}

const Json* find(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

} // namespace

void requireObject(const Json& j, const char* owner) {
    if (!j.is_object()) throw ModelFormatError(std::string(owner) + ": expected a JSON object, got " + j.type_name());
}

std::optional<QString> optionalText(const Json& j, const char* key, const char* owner) {
    const Json* v = find(j, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) wrongType(owner, key, "text", *v);
    return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<bool> optionalFlag(const Json& j, const char* key, const char* owner) {
    const Json* v = find(j, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) wrongType(owner, key, "a flag", *v);
    return v->get<bool>();
}

std::optional<std::int64_t> optionalInteger(const Json& j, const char* key, const char* owner) {
    const Json* v = find(j, key);
    if (!v) return std::nullopt;
    // is_number_integer also holds for unsigned values, so these are excluded here and get their
    // own range check below.
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    }
    // Reached by non-integers, including a float such as 3.0, and by unsigned values from
    // 9223372036854775808 upwards.
    wrongType(owner, key, "a 64-bit integer", *v);
}

// The pointer refers into j, so j must outlive its use.
const Json* optionalObject(const Json& j, const char* key, const char* owner) {
    const Json* v = find(j, key);
    if (v && !v->is_object()) wrongType(owner, key, "an object", *v);
    return v;
}

Json text(const QString& value) { return value.toStdString(); }

Json text(const std::optional<QString>& value) { return value ? Json(value->toStdString()) : Json(nullptr); }

QString quoted(const std::optional<QString>& value) { return value ? *value : QStringLiteral("null"); }

} // namespace vesk::json_fields
