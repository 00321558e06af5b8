#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

class QString;

namespace vesk::engine {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

using EncodableVariant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                                      std::vector<int32_t>, std::vector<int64_t>, std::vector<float>,
                                      std::vector<double>, EncodableList, EncodableMap>;

// One value of the standard channel codec. int32, int64 and double are distinct alternatives.
// Holds its variant rather than deriving from it: the standard comparison operators of a
// variant that contains maps of itself do not compile in C++20.
class EncodableValue {
public:
    EncodableValue() = default;
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, EncodableValue> && std::is_constructible_v<EncodableVariant, T>)
        EncodableValue(T&& value)
        : _value(std::forward<T>(value)) {}
    // Without these a string literal would become a bool and qint64 would be ambiguous.
    EncodableValue(const char* text) : _value(text ? EncodableVariant(std::string(text)) : EncodableVariant()) {}
    EncodableValue(std::nullptr_t) {}
    EncodableValue(long long number) : _value(static_cast<int64_t>(number)) {}
    EncodableValue(const QString& text);

    [[nodiscard]] bool isNull() const { return std::holds_alternative<std::monostate>(_value); }
    template <class T>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<T>(_value);
    }
    template <class T>
    [[nodiscard]] const T* getIf() const {
        return std::get_if<T>(&_value);
    }
    template <class T>
    [[nodiscard]] T* getIf() {
        return std::get_if<T>(&_value);
    }
    [[nodiscard]] size_t index() const { return _value.index(); }
    [[nodiscard]] const EncodableVariant& variant() const { return _value; }
    [[nodiscard]] EncodableVariant& variant() { return _value; }

    // Total order for map keys: by kind first, then by value (NaN sorts after every other double).
    friend bool operator<(const EncodableValue& a, const EncodableValue& b);
    friend bool operator==(const EncodableValue& a, const EncodableValue& b);

private:
    EncodableVariant _value;
};

// Helpers for the string-keyed argument maps that channels carry.
[[nodiscard]] const EncodableValue* lookup(const EncodableMap& map, std::string_view key);
[[nodiscard]] const EncodableValue* lookup(const EncodableValue& args, std::string_view key);
[[nodiscard]] std::optional<std::string> stringArg(const EncodableValue& args, std::string_view key);
[[nodiscard]] std::optional<bool> boolArg(const EncodableValue& args, std::string_view key);
// int32 or int64.
[[nodiscard]] std::optional<int64_t> intArg(const EncodableValue& args, std::string_view key);
// A double, or an integer taken as a double.
[[nodiscard]] std::optional<double> doubleArg(const EncodableValue& args, std::string_view key);

} // namespace vesk::engine
