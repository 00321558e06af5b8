/*
 * Bundles the state of an operation with its data and message, and renders all three as one text.
 * The static factories fill the fields that belong to each state and leave the others empty.
 * toString joins the parts, and describe picks at compile time how the data is printed, so the
 * template works for types that have no text form.
 */
#pragma once

#include <QString>

#include <concepts>
#include <optional>
#include <utility>

namespace vesk {

// State of an operation that a screen shows.
enum class Status { initial, loading, completed, error };

// Without a default case, compilers can warn when an enumerator is added but not handled. A value
// outside the enumerators falls through to the null string at the end.
[[nodiscard]] inline QString toString(Status status) {
    switch (status) {
    case Status::initial: return QStringLiteral("Status.initial");
    case Status::loading: return QStringLiteral("Status.loading");
    case Status::completed: return QStringLiteral("Status.completed");
    case Status::error: return QStringLiteral("Status.error");
    }
    return {};
}

// A loading response may carry the previous data, a completed one the result, an
// error one the caught error's text and possibly the previous data.
template <typename T>
struct ApiResponse {
    Status status = Status::initial;
    std::optional<T> data;
    std::optional<QString> message;

    [[nodiscard]] static ApiResponse initial() { return {}; }
    [[nodiscard]] static ApiResponse loading(std::optional<T> previous = std::nullopt) {
        return {Status::loading, std::move(previous), std::nullopt};
    }
    [[nodiscard]] static ApiResponse completed(std::optional<T> result = std::nullopt) {
        return {Status::completed, std::move(result), std::nullopt};
    }
    [[nodiscard]] static ApiResponse error(QString text, std::optional<T> previous = std::nullopt) {
        return {Status::error, std::move(previous), std::move(text)};
    }

    // The qualified call is needed because this member hides the free function of the same name.
    // ApiResponse<int>::completed(5) gives "Status : Status.completed", "Message : null" and "Data
    // : 5" on separate lines.
    [[nodiscard]] QString toString() const {
        return QStringLiteral("Status : ") + vesk::toString(status) + QStringLiteral(" \n Message : ")
               + message.value_or(QStringLiteral("null")) + QStringLiteral(" \n Data : ")
               + (data ? describe(*data) : QStringLiteral("null"));
    }

private:
    // The order of the branches matters: a type's own toString wins, and bool comes before the
    // arithmetic test, which it would also pass and then print as a number.
    static QString describe(const T& value) {
        if constexpr (requires {
                          { value.toString() } -> std::convertible_to<QString>;
                      })
            return value.toString();
        else if constexpr (std::same_as<T, bool>) return value ? QStringLiteral("true") : QStringLiteral("false");
        else if constexpr (std::is_arithmetic_v<T>) return QString::number(value);
        else if constexpr (std::convertible_to<T, QString>) return QString(value);
        else return QStringLiteral("<data>");
    }
};

} // namespace vesk
