// The pill's models and the small rules around them: the derived phase and compact form,
// the rolling levels, the sign-in rule of the checks, notice texts and durations.
#include "host/dictation/dictation_recording.h"
#include "host/pill/mic_level_model.h"
#include "host/dictation/notice.h"
#include "host/pill/status_hud_model.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vesk::host;

// The state decides first, and the flags count only where it leaves room: hands-free changes the
// phase of Recording alone, and speaking and hovering matter only while the state is Idle.
// Speaking wins over hovering, and an idle model that is merely hands-free stays Idle.
TEST(StatusHUDModelTest, PhaseFollowsStateThenSpeakingThenHover) {
    StatusHUDModel fresh;
    EXPECT_EQ(fresh.phase(), PillPhase::Idle);
    // A new notice has standard style, no message and no secondary label, so it counts as compact
    // before anything is set.
    EXPECT_TRUE(fresh.notice().isCompact());
    EXPECT_EQ(fresh.notice().kind, NoticeKind::Warning);

    struct Row {
        StatusHUDState state;
        bool handsFree, hovering, speaking;
        PillPhase phase;
    };
    const Row rows[] = {
        {StatusHUDState::Recording, true, true, true, PillPhase::HandsFree},
        {StatusHUDState::Recording, false, true, true, PillPhase::Recording},
        {StatusHUDState::Transcribing, false, true, true, PillPhase::Transcribing},
        {StatusHUDState::Pasted, true, true, true, PillPhase::Pasted},
        {StatusHUDState::Notice, false, true, true, PillPhase::Notice},
        {StatusHUDState::Idle, true, true, true, PillPhase::Speaking},
        {StatusHUDState::Idle, true, true, false, PillPhase::Hover},
        {StatusHUDState::Idle, true, false, false, PillPhase::Idle},
    };
    // Each row gets a new model, so a flag set for one row cannot leak into the next.
    for (const Row& row : rows) {
        StatusHUDModel model;
        model.setState(row.state);
        model.setHandsFree(row.handsFree);
        model.setIsHovering(row.hovering);
        model.setIntroSpeaking(row.speaking);
        EXPECT_EQ(model.phase(), row.phase) << stateName(row.state) << " → " << phaseName(row.phase);
    }
}

TEST(StatusHUDModelTest, CompactNoticeNeedsStandardStyleNoMessageAndNoSecondaryButton) {
    struct Row {
        NoticeStyle style;
        const char* message;
        bool primary, secondary, compact;
    };
    const Row rows[] = {
        {NoticeStyle::Standard, "", true, false, true},     {NoticeStyle::Standard, "", false, false, true},
        {NoticeStyle::Transcript, "", false, false, false}, {NoticeStyle::Standard, "more", false, false, false},
        {NoticeStyle::Standard, "", true, true, false},
    };
    for (const Row& row : rows) {
        PillNotice notice;
        notice.style = row.style;
        notice.message = QString::fromLatin1(row.message);
        // A button exists through its label: a label left empty means no button. The primary label
        // alone keeps the notice compact; the secondary one ends that.
        if (row.primary) notice.actionLabel = QStringLiteral("Open");
        if (row.secondary) notice.secondaryActionLabel = QStringLiteral("History");
        EXPECT_EQ(notice.isCompact(), row.compact) << row.message << row.primary << row.secondary;
    }
}

TEST(StatusHUDModelTest, EveryWriteAnnouncesAChangeEvenOfAnEqualValue) {
    StatusHUDModel model;
    int changes = 0;
    QObject::connect(&model, &StatusHUDModel::changed, [&changes] { ++changes; });
    // Both writes repeat what a new model already holds, so a setter that skipped equal values
    // would leave the count at 0.
    model.setState(StatusHUDState::Idle);
    model.setNotice(PillNotice{});
    EXPECT_EQ(changes, 2);
}

TEST(MicLevelModelTest, FallingLevelsDecayAtMostTwentyEightPercentASample) {
    MicLevelModel levels;
    // The list holds five samples with the newest last. After 1.0, each silent sample keeps 0.72
    // of the one before: 0.72, then 0.5184, then 0.373248.
    levels.push(1.0);
    EXPECT_EQ(levels.levels(), (std::vector<double>{0, 0, 0, 0, 1}));
    levels.push(0.0);
    EXPECT_EQ(levels.levels(), (std::vector<double>{0, 0, 0, 1, 0.72}));
    levels.push(0.0);
    EXPECT_DOUBLE_EQ(levels.levels()[4], 0.5184);
    levels.push(0.0);
    EXPECT_DOUBLE_EQ(levels.levels()[4], 0.373248);
    levels.push(0.9);
    EXPECT_DOUBLE_EQ(levels.levels()[4], 0.9) << "a rising level is taken at once";
    // A negative input counts as no more than silence, so the result is the decay from 0.9, which
    // is 0.648.
    levels.push(-2.0);
    EXPECT_DOUBLE_EQ(levels.levels()[4], 0.72 * 0.9);
    // A reset fills the list with zeros and keeps its length, so a reader can still index all
    // five.
    levels.reset();
    EXPECT_EQ(levels.levels(), std::vector<double>(5, 0.0));
    for (int i = 0; i < 12; ++i) levels.push(i / 12.0);
    EXPECT_EQ(levels.levels().size(), 5u);

    struct Row {
        double decibels, level;
    };
    // The scale runs linearly from -50 dB at 0 to 0 dB at 1 and is clamped at both ends: -25 gives
    // 25 / 50 = 0.5, and 3 gives 1.
    for (const Row& row : {Row{-60, 0}, Row{-50, 0}, Row{-25, 0.5}, Row{0, 1}, Row{3, 1}})
        EXPECT_DOUBLE_EQ(DictationRecording::levelFromPower(row.decibels), row.level) << row.decibels;
}

TEST(SignInCheckTest, EmailAccountsNeedAVerifiedAddressOthersDoNot) {
    using json = nlohmann::ordered_json;
    struct Row {
        std::optional<json> user;
        bool signedIn;
    };
    // A named provider other than email is enough by itself. With email, a missing provider or one
    // that is not a string, only a boolean true in "verified" signs in, so the string "true" does
    // not. No user, or a value that is not an object, is signed out.
    const Row rows[] = {
        {json{{"provider", "email"}, {"verified", false}}, false},
        {json{{"provider", "email"}, {"verified", true}}, true},
        {json::object(), false},
        {json{{"provider", "google"}}, true},
        {json{{"provider", 7}, {"verified", true}}, true},
        {json{{"provider", 7}, {"verified", "true"}}, false},
        {json{{"provider", "apple"}, {"verified", false}}, true},
        {std::nullopt, false},
        {json::array(), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DictationRecording::checkSignInStatus(row.user), row.signedIn)
            << (row.user ? row.user->dump() : "none");
}

TEST(NoticeTextTest, OutsideTextsAreCutAtACharacterBoundary) {
    EXPECT_EQ(readableNoticeText(QStringLiteral("Network error"), 80), QStringLiteral("Network error"));
    // A text of exactly the limit is returned whole, without an ellipsis.
    const QString exact(80, QLatin1Char('x'));
    EXPECT_EQ(readableNoticeText(exact, 80), exact);

    // The ellipsis counts towards the limit: 79 characters and the ellipsis make 80.
    const QString cut = readableNoticeText(QString(500, QLatin1Char('y')), 80);
    EXPECT_EQ(cut.size(), 80);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));

    // An emoji (two UTF-16 units) across the limit is dropped whole, never split.
    const QString emoji = QString(78, QLatin1Char('a')) + QStringLiteral("😀😀😀");
    // The text has 78 + 3 * 2 = 84 units. Keeping 79 before the ellipsis would end on the first
    // half of an emoji, so the result may be shorter than the limit.
    const QString cutEmoji = readableNoticeText(emoji, 80);
    EXPECT_LE(cutEmoji.size(), 80);
    EXPECT_FALSE(cutEmoji.chopped(1).back().isHighSurrogate());
    EXPECT_TRUE(cutEmoji.endsWith(QChar(0x2026)));
}

TEST(NoticeTextTest, TranscriptNoticeDurationByWords) {
    // The separator is two spaces and a line break, so a run of white space has to count as one
    // gap.
    const auto words = [](int n) {
        QStringList list;
        for (int i = 0; i < n; ++i) list << QStringLiteral("word");
        return list.join(QStringLiteral("  \n"));
    };
    struct Row {
        QString text;
        int words;
        std::chrono::milliseconds duration;
    };
    // The durations fit 4000 ms plus 300 ms a word, held between 8000 and 20000 ms: 14 words give
    // 4200 + 4000 = 8200, 10 words would give 7000 and are raised, 60 would give 22000 and are
    // cut.
    const Row rows[] = {
        {words(10), 10, 8000ms},
        {words(20), 20, 10000ms},
        {words(60), 60, 20000ms},
        {QString(), 0, 8000ms},
        {QStringLiteral("  \t "), 0, 8000ms},
        {words(14), 14, 8200ms},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(countWords(row.text), row.words) << row.text.toStdString();
        EXPECT_EQ(transcriptNoticeDuration(row.text), row.duration) << row.words;
    }
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
