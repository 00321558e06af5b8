/*
 * Checks that moments survive the way to ISO 8601 text and back, which spellings the parser takes
 * or refuses, and how local time relates to UTC. A value is a count of microseconds since the
 * epoch plus a mark for UTC or local, and the mark decides both the trailing Z and equality. The
 * local cases need the process to run in Central European Time: they expect UTC plus two hours in
 * July and plus one in January.
 */
#include "app/utils/date_time.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// 2024-07-01 08:15:30 UTC, which is 10:15:30 in the test's zone (CEST).
constexpr std::int64_t kSummerSeconds = 1719821730;

// Three decimals are written as a rule and six when the microseconds are not a multiple of 1000.
// One microsecond before the epoch must become 23:59:59.999999 of the day before, so the split
// into seconds has to round down and not towards zero. Years beyond four digits get a sign and six
// digits.
TEST(DateTimeTest, WritesMillisecondsMicrosecondsOnlyWhenSetAndZOnlyForUtc) {
    struct Row {
        DateTime value;
        const char* text;
    };
    const std::int64_t base = kSummerSeconds * 1'000'000;
    const Row rows[] = {
        {DateTime::fromMicrosecondsSinceEpoch(base, true), "2024-07-01T08:15:30.000Z"},
        {DateTime::fromMicrosecondsSinceEpoch(base + 750'000, true), "2024-07-01T08:15:30.750Z"},
        {DateTime::fromMicrosecondsSinceEpoch(base + 750'123, true), "2024-07-01T08:15:30.750123Z"},
        {DateTime::fromMicrosecondsSinceEpoch(base + 1, true), "2024-07-01T08:15:30.000001Z"},
        {DateTime::fromMicrosecondsSinceEpoch(base + 750'000), "2024-07-01T10:15:30.750"},
        {DateTime::fromSecondsSinceEpoch(-1, true), "1969-12-31T23:59:59.000Z"},
        {DateTime::fromMicrosecondsSinceEpoch(-1, true), "1969-12-31T23:59:59.999999Z"},
        {*DateTime::utc(12345, 1, 2), "+012345-01-02T00:00:00.000Z"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.value.toIso8601String().toStdString(), row.text);
        const auto back = DateTime::parseIso8601(row.value.toIso8601String());
        ASSERT_TRUE(back.has_value()) << row.text;
        // Equality covers the UTC mark as well as the moment, so the text has to bring back both.
        EXPECT_EQ(*back, row.value) << row.text;
    }
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(base, true).toString().toStdString(), "2024-07-01 08:15:30.000Z");
}

TEST(DateTimeTest, ParsesZonesOffsetsAndLocalForms) {
    struct Row {
        const char* text;
        std::int64_t micros; // since the epoch
        bool utc;
    };
    const std::int64_t base = kSummerSeconds * 1'000'000;
    // Text with an offset is turned into UTC and marked so: 06:15:30-02 is 08:15:30 UTC. Text
    // without one is local. A bare date means local midnight, 36930 s before 10:15:30; the LL
    // suffix keeps that product in 64 bits.
    const Row rows[] = {
        {"2024-07-01T08:15:30.750Z", base + 750'000, true},
        {"2024-07-01t08:15:30z", base, true},
        {"2024-07-01T10:15:30.750+02:00", base + 750'000, true},
        {"2024-07-01T10:15:30+0200", base, true},
        {"2024-07-01T06:15:30-02", base, true},
        {"2024-07-01T08:15:30.123456+00:00", base + 123'456, true},
        {"2024-07-01T08:15:30.1234569Z", base + 123'456, true}, // beyond microseconds: dropped
        {"2024-07-01T10:15:30.750", base + 750'000, false},
        {"2024-07-01 10:15:30", base, false},
        {"20240701T101530", base, false},
        {"2024-07-01T10:15", base - 30'000'000, false},
        {"2024-07-01", base - (10 * 3600 + 15 * 60 + 30) * 1'000'000LL, false},
    };
    for (const Row& row : rows) {
        const auto parsed = DateTime::parseIso8601(std::string_view(row.text));
        ASSERT_TRUE(parsed.has_value()) << row.text;
        EXPECT_EQ(parsed->microsecondsSinceEpoch(), row.micros) << row.text;
        EXPECT_EQ(parsed->isUtc(), row.utc) << row.text;
    }
}

// Covers fields out of range, a point with no digits after it, trailing text, wrong separators and
// a year alone. Nothing is rolled over: 30 February does not turn into 1 March.
TEST(DateTimeTest, RefusesTextThatIsNoDate) {
    for (const char* text : {"", "yesterday", "2024", "2024-13-01", "2024-02-30", "2023-02-29", "2024-07-01T24:00:00",
                             "2024-07-01T10:60", "2024-07-01T10:15:30.", "2024-07-01T10:15:30Zjunk",
                             "2024-07-01T10:15:30+25:00", "2024-07-01X10:15", "2024/07/01"}) {
        EXPECT_FALSE(DateTime::parseIso8601(std::string_view(text)).has_value()) << text;
    }
    // The same day in 2023 is refused above, so the check has to know leap years.
    EXPECT_TRUE(DateTime::parseIso8601(std::string_view("2024-02-29")).has_value());
}

TEST(DateTimeTest, LocalPartsFollowTheZoneAcrossDaylightSaving) {
    const auto summer = DateTime::local(2024, 7, 1, 10, 15, 30, 750);
    ASSERT_TRUE(summer);
    EXPECT_EQ(summer->secondsSinceEpoch(), kSummerSeconds);
    const auto winter = DateTime::local(2024, 1, 5, 10, 15, 30);
    ASSERT_TRUE(winter);
    EXPECT_EQ(winter->toUtc().toIso8601String().toStdString(), "2024-01-05T09:15:30.000Z");
    const DateTime::Parts p = summer->parts();
    EXPECT_EQ(p.hour, 10);
    EXPECT_EQ(p.millisecond, 750);
    // 1 July 2024 was a Monday, so weekdays count from Monday as 1.
    EXPECT_EQ(p.weekday, 1);
    EXPECT_TRUE(summer->toUtc().isAtSameMomentAs(*summer));
    // The same moment, but one is marked UTC and the other local, so they are not equal. Use
    // isAtSameMomentAs to compare moments alone.
    EXPECT_NE(summer->toUtc(), *summer);
}

} // namespace
} // namespace vesk
