#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace vesk {

// A moment with microsecond precision that remembers whether it is meant as UTC
// or as local time. Local components follow the process's time zone (TZ).
class DateTime {
public:
    DateTime() = default;

    [[nodiscard]] static DateTime fromMicrosecondsSinceEpoch(std::int64_t us, bool isUtc = false);
    [[nodiscard]] static DateTime fromMillisecondsSinceEpoch(std::int64_t ms, bool isUtc = false);
    [[nodiscard]] static DateTime fromSecondsSinceEpoch(std::int64_t s, bool isUtc = false);
    // Builds a value from calendar components; nothing when a component is out of range.
    [[nodiscard]] static std::optional<DateTime> local(int year, int month, int day, int hour = 0, int minute = 0,
                                                       int second = 0, int millisecond = 0, int microsecond = 0);
    [[nodiscard]] static std::optional<DateTime> utc(int year, int month, int day, int hour = 0, int minute = 0,
                                                     int second = 0, int millisecond = 0, int microsecond = 0);
    [[nodiscard]] static DateTime now(); // local
    [[nodiscard]] static DateTime nowUtc();

    // ISO-8601 date, optionally with a time ("T", "t" or a blank between), a fraction of
    // any length, and "Z" or a numeric offset (which give a UTC value). Without a zone
    // the value is local.
    [[nodiscard]] static std::optional<DateTime> parseIso8601(std::string_view text);
    [[nodiscard]] static std::optional<DateTime> parseIso8601(const QString& text);

    [[nodiscard]] std::int64_t microsecondsSinceEpoch() const { return _us; }
    [[nodiscard]] std::int64_t millisecondsSinceEpoch() const;
    // Whole seconds; the fraction is dropped towards zero.
    [[nodiscard]] std::int64_t secondsSinceEpoch() const { return _us / 1'000'000; }
    [[nodiscard]] bool isUtc() const { return _utc; }
    [[nodiscard]] DateTime toUtc() const { return {_us, true}; }
    [[nodiscard]] DateTime toLocal() const { return {_us, false}; }

    struct Parts {
        int year, month, day, hour, minute, second, millisecond, microsecond;
        int weekday; // 1 = Monday … 7 = Sunday
    };
    // Calendar components in this value's own zone.
    [[nodiscard]] Parts parts() const;

    // 2024-01-05T10:15:30.750 (local) or 2024-01-05T10:15:30.750123Z (UTC).
    [[nodiscard]] QString toIso8601String() const;
    // As toIso8601String with a blank in place of the "T"; for diagnostics.
    [[nodiscard]] QString toString() const;

    [[nodiscard]] bool isAtSameMomentAs(const DateTime& other) const { return _us == other._us; }
    [[nodiscard]] bool isBefore(const DateTime& other) const { return _us < other._us; }
    [[nodiscard]] bool isAfter(const DateTime& other) const { return _us > other._us; }
    [[nodiscard]] DateTime addMicroseconds(std::int64_t us) const { return {_us + us, _utc}; }

    // Same moment and same kind; use isAtSameMomentAs to ignore the kind.
    friend bool operator==(const DateTime&, const DateTime&) = default;

private:
    DateTime(std::int64_t us, bool utc) : _us(us), _utc(utc) {}

    std::int64_t _us = 0;
    bool _utc = false;
};

// Where "now" comes from; tests pass a fixed one.
using Clock = std::function<DateTime()>;
[[nodiscard]] Clock systemClock();

} // namespace vesk
