// The Home tab's numbers, times, day labels and groups, in Berlin's time zone (the test's TZ).
#include "app/repositories/dictation_audio_store.h"
#include "app/view/dashboard/history_list.h"
#include "app/view/dashboard/home_view.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

// The default of noon keeps rows that are only about a date far from midnight. The result is
// dereferenced unchecked, so the date and time must exist.
DateTime at(int y, int mo, int d, int h = 12, int mi = 0) { return *DateTime::local(y, mo, d, h, mi); }

TranscriptionModel itemAt(const DateTime& t, const char* id) {
    TranscriptionModel m;
    m.docId = QString::fromLatin1(id);
    m.timestamp = t;
    return m;
}

} // namespace

// The halves tell the rounding rules apart: rounding to even would turn 0.5 into 0, 2.5 into 2 and
// 1250 into 1.2k. Words switch to thousands at 1000, so 999 stays whole and 9999 becomes 10.0k.
// Minutes keep a tenth only below ten, after rounding: 2.5 stays 2.5, while 9.96 and 10.4 both
// give 10.
TEST(HomeFormats, StatisticsRoundHalvesAwayFromZero) {
    struct Row {
        double v;
        const char *words, *minutes, *whole;
    } rows[] = {
        {0, "0", "0", "0"},          {0.5, "1", "0.5", "1"},       {2.5, "3", "2.5", "3"},
        {3.0, "3", "3", "3"},        {9.96, "10", "10", "10"},     {10.4, "10", "10", "10"},
        {999, "999", "999", "999"},  {1000, "1.0k", "1000", "1000"}, {1234, "1.2k", "1234", "1234"},
        {1250, "1.3k", "1250", "1250"}, {12345, "12.3k", "12345", "12345"}, {9999, "10.0k", "9999", "9999"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.v);
        EXPECT_EQ(StatsRow::words(r.v), r.words);
        EXPECT_EQ(StatsRow::minutes(r.v), r.minutes);
        EXPECT_EQ(StatsRow::whole(r.v), r.whole);
    }

    // Words per minute come from the recorded seconds: 250 words in 90 seconds are 166.67, shown
    // as 167. Saved minutes are the saved seconds divided by 60, here 30 / 60 = 0.5.
    struct Stats {
        LifetimeStats lifetime;
        std::int64_t words;
        double minutes;
        std::int64_t wpm;
    } stats[] = {
        {{.totalSeconds = 0, .totalWords = 120, .savedSeconds = 0}, 120, 0, 0}, // words but no seconds: 0 WPM
        {{.totalSeconds = 90, .totalWords = 250, .savedSeconds = 30}, 250, 0.5, 167},
        {{.totalSeconds = 60, .totalWords = 0, .savedSeconds = 0}, 0, 0, 0},
        {{.totalSeconds = 120, .totalWords = 301, .savedSeconds = 598}, 301, 598 / 60.0, 151}, // 150.5 rounds up
    };
    for (const Stats& s : stats) {
        const HomeStats shown = HomeStats::of(s.lifetime);
        EXPECT_EQ(shown.words, s.words);
        // The minutes are still unrounded at this stage; the rounding belongs to StatsRow, as the
        // check after the loop shows for 598 seconds.
        EXPECT_DOUBLE_EQ(shown.savedMinutes, s.minutes);
        EXPECT_EQ(shown.wordsPerMinute, s.wpm);
    }
    EXPECT_EQ(StatsRow::minutes(598 / 60.0), "10");
}

TEST(HomeFormats, DaysAreCalendarDaysAlsoAcrossDaylightSavingChanges) {
    struct Row {
        QDate today;
        DateTime t;
        const char* label;
    } rows[] = {
        {QDate(2026, 6, 10), at(2026, 6, 10, 0, 0), "TODAY"},
        {QDate(2026, 6, 10), at(2026, 6, 9, 23, 59), "YESTERDAY"},
        {QDate(2026, 6, 10), at(2026, 6, 7), "JUNE 7, 2026"},
        // The day after summer time began (23 hours) and after it ended (25 hours).
        {QDate(2026, 3, 30), at(2026, 3, 29, 0, 30), "YESTERDAY"},
        {QDate(2026, 3, 30), at(2026, 3, 28, 23, 30), "MARCH 28, 2026"},
        {QDate(2026, 10, 26), at(2026, 10, 25, 0, 30), "YESTERDAY"},
        {QDate(2026, 1, 1), at(2025, 12, 31, 22), "YESTERDAY"},
        {QDate(2026, 1, 1), at(2025, 12, 3), "DECEMBER 3, 2025"},
    };
    // Counting 24-hour spans would get these wrong: from 23:30 on 28 March to midnight on the 30th
    // only 23.5 hours pass, yet that is two dates back. From 00:30 on 25 October to the next
    // midnight 24.5 hours pass, and it is still yesterday. In UTC, midnight of 10 June falls on 9
    // June at 22:00.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.t.toString().toStdString());
        EXPECT_EQ(historyDayLabel(r.t, r.today), r.label);
        // A UTC value is labelled by its local day.
        EXPECT_EQ(historyDayLabel(r.t.toUtc(), r.today), r.label);
    }

    // 00:10 today and 23:30 yesterday are 40 minutes and one day apart.
    const std::vector<TranscriptionModel> items = {itemAt(at(2026, 3, 30, 9, 5), "a"), itemAt(at(2026, 3, 30, 0, 10), "b"),
                                                   itemAt(at(2026, 3, 29, 23, 30), "c"), itemAt(at(2026, 3, 27), "d")};
    const std::vector<HistoryDay> days = groupHistoryByDay(items, QDate(2026, 3, 30));
    // Four items make three groups in the order of the input. 28 March has no item and so gets no
    // group.
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].label, "TODAY");
    EXPECT_EQ(days[0].items.size(), 2u);
    EXPECT_EQ(days[1].label, "YESTERDAY");
    EXPECT_EQ(*days[1].items.at(0).docId, "c");
    EXPECT_EQ(days[2].label, "MARCH 27, 2026");
}

// Regrouping edits the existing days in place, and a fresh grouping of the same list is the
// yardstick. The rows cover growth and loss at both ends, a gap in the middle and an emptied list.
TEST(HomeFormats, RegroupingAChangedListGivesTheDaysOfGroupingItAnew) {
    const QDate today(2026, 3, 30);
    const auto a = itemAt(at(2026, 3, 30, 9), "a"), b = itemAt(at(2026, 3, 30, 8), "b"),
               c = itemAt(at(2026, 3, 29, 20), "c"), d = itemAt(at(2026, 3, 29, 7), "d"),
               e = itemAt(at(2026, 3, 27), "e"), top = itemAt(at(2026, 3, 30, 10), "top");
    // Same id and time as `c`, other text: matching rows by id alone would leave the old text
    // standing.
    auto edited = c;
    edited.transcribedText = QStringLiteral("retried");
    using List = std::vector<TranscriptionModel>;
    struct Row {
        const char* change;
        List before, after;
    } rows[] = {
        {"a page that continues the last day", {a, b, c}, {a, b, c, d, e}},
        {"a page of new days", {a, b}, {a, b, c, e}},
        {"a row on top", {a, c}, {top, a, c}},
        {"a row on top of earlier days", {c, d, e}, {a, c, d, e}},
        {"rows on top and at the end", {b, c}, {a, b, c, d, e}},
        {"a row gone from the middle", {a, b, c, d}, {a, c, d}},
        {"a row's text replaced", {a, c, d, e}, {a, edited, d, e}},
        {"the last day gone", {a, c, e}, {a, c}},
        {"all gone", {a, c}, {}},
    };
    // Flattens the days to labels and id-plus-text strings for comparison. The edited row reads
    // "cretried", so a stale text shows up as well as a missing or misplaced row.
    auto ids = [](const std::vector<HistoryDay>& days) {
        std::vector<std::pair<QString, QStringList>> out;
        for (const HistoryDay& day : days) {
            QStringList rowIds;
            for (const TranscriptionModel& m : day.items) rowIds << *m.docId + m.transcribedText;
            out.emplace_back(day.label, rowIds);
        }
        return out;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.change);
        std::vector<HistoryDay> days = groupHistoryByDay(r.before, today);
        regroupHistoryByDay(days, r.after, today);
        EXPECT_EQ(ids(days), ids(groupHistoryByDay(r.after, today)));
    }
}

// The list shows a padded 12-hour time, while the file name uses the 24-hour one with a dot for
// the colon. The tooltip gives plain seconds, 75s, where the duration splits them into 1:15 and
// leaves the minutes unpadded.
TEST(HomeFormats, TimesDurationsAndTheExtractedFilesName) {
    TranscriptionModel item = itemAt(at(2026, 3, 3, 9, 5), "a");
    item.durationSeconds = 75;
    EXPECT_EQ(historyTime(item.timestamp), "09:05 AM");
    EXPECT_EQ(historyTime(at(2026, 3, 3, 21, 40)), "09:40 PM");
    EXPECT_EQ(historyTimeTooltip(item), "Mar 3, 2026 • 75s");
    for (auto [seconds, text] : {std::pair{75, "1:15"}, {5, "0:05"}, {0, "0:00"}, {600, "10:00"}})
        EXPECT_EQ(historyDuration(seconds), text);
    EXPECT_EQ(extractedAudioName(item, "m4a"), "VeskVoice 2026-03-03 09.05.m4a");

    // Only the file's own name has an extension: a dot in a folder's name is not one.
    struct Ext {
        const char *path, *ext;
    } exts[] = {{"/home/a/.local/share/VeskVoice/dictation_audio/x.wav", "wav"},
                {"/home/a/.local/share/VeskVoice/dictation_audio/x", "m4a"},
                {"/home/a/.local/share/VeskVoice/dictation_audio/.hidden", "m4a"},
                {"/tmp/rec.m4a", "m4a"}};
    // Without an extension the answer falls back to m4a. The leading dot of ".hidden" starts the
    // name and not an extension, so it falls back too.
    for (const Ext& e : exts) EXPECT_EQ(DictationAudioStore::extensionFor(QString::fromLatin1(e.path)), e.ext) << e.path;
}
