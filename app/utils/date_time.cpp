/*
 * Converts calendar components and ISO-8601 text to a count of microseconds since the epoch, and
 * that count back to components and text. local and utc check the components, let the C library
 * turn them into whole seconds and add the fraction afterwards. parseIso8601 walks the text once
 * with a Cursor and finishes through local or utc, so parsed text meets the same range checks. In
 * the other direction parts splits the count and formatted prints the pieces.
 */
#include "app/utils/date_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace vesk {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// Rounds towards minus infinity, where plain division rounds towards zero. One microsecond before
// the epoch, floorDiv(-1, 1000000) starts at 0, sees a remainder with differing signs and gives
// -1, which leaves parts a fraction of 999999 instead of a negative one.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

bool validParts(int year, int month, int day, int hour, int minute, int second, int ms, int us) {
    // The month is tested before daysInMonth runs, which keeps its table index within 0 to 11. The
    // year bounds keep the later microsecond count near 8.64e18 at most, under the 64-bit limit of
    // about 9.22e18. A leap second written as 60 is refused.
    return year >= -271820 && year <= 275759 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month)
           && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 && ms >= 0
           && ms <= 999 && us >= 0 && us <= 999;
}

std::tm toTm(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies at that local time;
    // utc overrides it with 0.
    tm.tm_isdst = -1;
    return tm;
}

// A small cursor over ISO-8601 text.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    [[nodiscard]] bool atEnd() const { return i >= s.size(); }
    // The NUL returned at the end matches none of the characters the parser asks for, so take and
    // the sign checks need no bounds test of their own.
    [[nodiscard]] char peek() const { return atEnd() ? '\0' : s[i]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
    // Exactly n digits.
    bool digits(int n, int& out) {
        if (i + n > s.size()) return false;
        int v = 0;
        for (int k = 0; k < n; ++k) {
            const char c = s[i + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        // Position and result change only after all n characters have passed, so a failed call
        // leaves both untouched.
        i += n;
        out = v;
        return true;
    }
    [[nodiscard]] bool digitAhead() const { return !atEnd() && s[i] >= '0' && s[i] <= '9'; }
};

QString formatted(const DateTime& value, char separator) {
    const DateTime::Parts p = value.parts();
    char year[16];
    // Years outside 0 to 9999 get a sign and six digits, as in +010000 or -000005, because the
    // parser expects exactly six digits after a sign and four without one.
    if (p.year >= 0 && p.year <= 9999) std::snprintf(year, sizeof year, "%04d", p.year);
    else std::snprintf(year, sizeof year, "%c%06d", p.year < 0 ? '-' : '+', p.year < 0 ? -p.year : p.year);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%s-%02d-%02d%c%02d:%02d:%02d.%03d", year, p.month, p.day, separator, p.hour,
                          p.minute, p.second, p.millisecond);
    if (p.microsecond != 0) n += std::snprintf(buf + n, sizeof buf - n, "%03d", p.microsecond);
    if (value.isUtc()) std::snprintf(buf + n, sizeof buf - n, "Z");
    return QString::fromLatin1(buf);
}

} // namespace

DateTime DateTime::fromMicrosecondsSinceEpoch(std::int64_t us, bool isUtc) { return {us, isUtc}; }

DateTime DateTime::fromMillisecondsSinceEpoch(std::int64_t ms, bool isUtc) { return {ms * 1000, isUtc}; }

DateTime DateTime::fromSecondsSinceEpoch(std::int64_t s, bool isUtc) { return {s * kMicrosPerSecond, isUtc}; }

std::optional<DateTime> DateTime::local(int year, int month, int day, int hour, int minute, int second, int millisecond,
                                        int microsecond) {
    if (!validParts(year, month, day, hour, minute, second, millisecond, microsecond)) return std::nullopt;
    std::tm tm = toTm(year, month, day, hour, minute, second);
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && tm.tm_year != 69) return std::nullopt;
    return DateTime(static_cast<std::int64_t>(t) * kMicrosPerSecond + millisecond * 1000 + microsecond, false);
}

std::optional<DateTime> DateTime::utc(int year, int month, int day, int hour, int minute, int second, int millisecond,
                                      int microsecond) {
    if (!validParts(year, month, day, hour, minute, second, millisecond, microsecond)) return std::nullopt;
    std::tm tm = toTm(year, month, day, hour, minute, second);
    tm.tm_isdst = 0;
    const std::time_t t = ::timegm(&tm);
    return DateTime(static_cast<std::int64_t>(t) * kMicrosPerSecond + millisecond * 1000 + microsecond, true);
}

DateTime DateTime::now() { return nowUtc().toLocal(); }

DateTime DateTime::nowUtc() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return {std::chrono::duration_cast<std::chrono::microseconds>(since).count(), true};
}

std::int64_t DateTime::millisecondsSinceEpoch() const { return _us / 1000; }

DateTime::Parts DateTime::parts() const {
    // Flooring keeps the fraction within 0 to 999999 for moments before 1970 as well.
    const std::int64_t seconds = floorDiv(_us, kMicrosPerSecond);
    const auto fraction = static_cast<int>(_us - seconds * kMicrosPerSecond);
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (_utc) ::gmtime_r(&t, &tm);
    else ::localtime_r(&t, &tm);
    return Parts{tm.tm_year + 1900, tm.tm_mon + 1,   tm.tm_mday,
                 tm.tm_hour,        tm.tm_min,       tm.tm_sec,
                 fraction / 1000,   fraction % 1000, tm.tm_wday == 0 ? 7 : tm.tm_wday};
}

QString DateTime::toIso8601String() const { return formatted(*this, 'T'); }

QString DateTime::toString() const { return formatted(*this, ' '); }

std::optional<DateTime> DateTime::parseIso8601(const QString& text) {
    // The named array must outlive the parse, since the view only points into it; the result keeps
    // no reference to the text.
    const QByteArray utf8 = text.toUtf8();
    return parseIso8601(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

std::optional<DateTime> DateTime::parseIso8601(std::string_view text) {
    Cursor c{text};
    int sign = 1;
    int year = 0;
    if (c.peek() == '+' || c.peek() == '-') {
        sign = c.peek() == '-' ? -1 : 1;
        ++c.i;
        if (!c.digits(6, year)) return std::nullopt;
    } else if (!c.digits(4, year)) {
        return std::nullopt;
    }
    year *= sign;
    int month = 0;
    int day = 0;
    // The first dash fixes the form for the whole date: 2024-01-05 needs its second dash, while
    // 20240105 must have none.
    const bool extended = c.take('-');
    if (!c.digits(2, month)) return std::nullopt;
    if (extended && !c.take('-')) return std::nullopt;
    if (!c.digits(2, day)) return std::nullopt;

    int hour = 0, minute = 0, second = 0, micro = 0;
    bool hasZone = false;
    int offsetMinutes = 0;
    if (!c.atEnd()) {
        if (!(c.take('T') || c.take('t') || c.take(' '))) return std::nullopt;
        if (!c.digits(2, hour)) return std::nullopt;
        const bool colon = c.take(':');
        if (!c.digits(2, minute)) return std::nullopt;
        // Seconds follow the style of the minutes: 10:15:30 and 101530 pass, while 10:1530 leaves
        // digits over and fails the end check below.
        if (colon ? c.take(':') : c.digitAhead()) {
            if (!c.digits(2, second)) return std::nullopt;
            if (c.take('.') || c.take(',')) {
                if (!c.digitAhead()) return std::nullopt;
                // Digits are weighted from a tenth of a second down. For .7501239 the sum reaches
                // 750123, then place becomes 0 and the 9 adds nothing, so extra digits are cut,
                // not rounded.
                int place = 100000;
                while (c.digitAhead()) {
                    micro += (c.peek() - '0') * place;
                    place /= 10;
                    ++c.i;
                }
            }
        }
        if (c.take('Z') || c.take('z')) {
            hasZone = true;
        } else if (c.peek() == '+' || c.peek() == '-') {
            const int offsetSign = c.peek() == '-' ? -1 : 1;
            ++c.i;
            int oh = 0, om = 0;
            if (!c.digits(2, oh)) return std::nullopt;
            // Offset minutes are optional: +05, +0530 and +05:30 all pass, but a colon demands two
            // digits after it.
            if (c.take(':')) {
                if (!c.digits(2, om)) return std::nullopt;
            } else if (c.digitAhead() && !c.digits(2, om)) {
                return std::nullopt;
            }
            if (oh > 23 || om > 59) return std::nullopt;
            hasZone = true;
            offsetMinutes = offsetSign * (oh * 60 + om);
        }
        if (!c.atEnd()) return std::nullopt;
    }

    if (!hasZone) return local(year, month, day, hour, minute, second, micro / 1000, micro % 1000);
    const auto base = utc(year, month, day, hour, minute, second, micro / 1000, micro % 1000);
    if (!base) return std::nullopt;
    // The offset is how far the written time runs ahead of UTC, so it is subtracted: 10:00+02:00
    // gives 120 minutes and becomes 08:00Z.
    return base->addMicroseconds(-static_cast<std::int64_t>(offsetMinutes) * 60 * kMicrosPerSecond);
}

Clock systemClock() {
    return [] { return DateTime::now(); };
}

} // namespace vesk
