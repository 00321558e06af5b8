/*
 * Orders, compares and reads the dynamically typed values that channels carry. Both comparison
 * operators first compare the variant index and then visit the left value, recursing through lists
 * and maps, and the ordering is what lets any value serve as a map key. The argument getters all
 * go through lookup(), so a missing key, arguments that are not a map and a value of the wrong
 * type give the same empty result.
 */
#include "engine/encodable_value.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace vesk::engine {

// Stored as UTF-8. A null QString becomes an empty string, whereas a null char pointer becomes the
// null value.
EncodableValue::EncodableValue(const QString& text) : _value(text.toStdString()) {}

namespace {

// Plain < would leave NaN unordered against every number, and a map would then take it for equal
// to any key. Here two NaNs count as one key.
bool doubleLess(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

bool keyValueLess(const std::pair<const EncodableValue, EncodableValue>& a,
                  const std::pair<const EncodableValue, EncodableValue>& b) {
    if (a.first < b.first) return true;
    if (b.first < a.first) return false;
    return a.second < b.second;
}

} // namespace

bool operator<(const EncodableValue& a, const EncodableValue& b) {
    // The kind decides before the number does: int32 9 sorts before int64 3, and int32 7 and int64
    // 7 are two separate keys.
    if (a.index() != b.index()) return a.index() < b.index();
    return std::visit(
        [&b](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            // The dereference relies on the index check above; with equal indexes `b` holds a T
            // too.
            const auto& right = *b.getIf<T>();
            if constexpr (std::is_same_v<T, std::monostate>) {
                return false;
            } else if constexpr (std::is_same_v<T, double>) {
                return doubleLess(left, right);
            } else if constexpr (std::is_same_v<T, std::vector<float>> || std::is_same_v<T, std::vector<double>>) {
                // Floats widen to double without loss, so one comparison serves both element
                // types.
                return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                                    [](double x, double y) { return doubleLess(x, y); });
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                return std::lexicographical_compare(
                    left.begin(), left.end(), right.begin(), right.end(),
                    [](const EncodableValue& x, const EncodableValue& y) { return x < y; });
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), keyValueLess);
            } else {
                return left < right;
            }
        },
        a.variant());
}

// Doubles use the plain == here, so a NaN differs from itself although the ordering treats two
// NaNs as the same key.
bool operator==(const EncodableValue& a, const EncodableValue& b) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&b](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            const auto& right = *b.getIf<T>();
            if constexpr (std::is_same_v<T, std::monostate>) {
                return true;
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                                  [](const EncodableValue& x, const EncodableValue& y) { return x == y; });
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                // Both maps iterate in key order, so a pairwise walk is enough; std::equal with
                // both ends given also rejects different sizes.
                return std::equal(
                    left.begin(), left.end(), right.begin(), right.end(),
                    [](const auto& x, const auto& y) { return x.first == y.first && x.second == y.second; });
            } else {
                return left == right;
            }
        },
        a.variant());
}

// The pointer leads into the map and lasts only as long as its entry. A key that is present with a
// null value gives a non-null pointer.
const EncodableValue* lookup(const EncodableMap& map, std::string_view key) {
    auto it = map.find(EncodableValue(std::string(key)));
    return it == map.end() ? nullptr : &it->second;
}

const EncodableValue* lookup(const EncodableValue& args, std::string_view key) {
    const auto* map = args.getIf<EncodableMap>();
    return map ? lookup(*map, key) : nullptr;
}

std::optional<std::string> stringArg(const EncodableValue& args, std::string_view key) {
    const auto* v = lookup(args, key);
    if (const auto* s = v ? v->getIf<std::string>() : nullptr) return *s;
    return std::nullopt;
}

std::optional<bool> boolArg(const EncodableValue& args, std::string_view key) {
    const auto* v = lookup(args, key);
    if (const auto* b = v ? v->getIf<bool>() : nullptr) return *b;
    return std::nullopt;
}

// Tries both widths, since an integer may be held as either. A double is refused, even a whole one
// such as 3.0.
std::optional<int64_t> intArg(const EncodableValue& args, std::string_view key) {
    const auto* v = lookup(args, key);
    if (!v) return std::nullopt;
    if (const auto* i = v->getIf<int32_t>()) return *i;
    if (const auto* l = v->getIf<int64_t>()) return *l;
    return std::nullopt;
}

std::optional<double> doubleArg(const EncodableValue& args, std::string_view key) {
    const auto* v = lookup(args, key);
    if (!v) return std::nullopt;
    if (const auto* d = v->getIf<double>()) return *d;
    if (const auto* i = v->getIf<int32_t>()) return static_cast<double>(*i);
    // Integers beyond 2^53 may be rounded here.
    if (const auto* l = v->getIf<int64_t>()) return static_cast<double>(*l);
    return std::nullopt;
}

} // namespace vesk::engine
