// The intro's model: what a reset puts back and the language search.
#include "host/voice_intro/voice_intro_model.h"

#include <gtest/gtest.h>

using vesk::host::IntroLanguage;
using vesk::host::MarkState;
using vesk::host::VoiceIntroModel;

namespace {

// Reduces a result to its codes, so one comparison checks both which languages matched and their
// order.
QStringList codes(const QList<IntroLanguage>& languages) {
    QStringList out;
    for (const auto& l : languages) out.append(l.code);
    return out;
}

} // namespace

TEST(VoiceIntroModelTest, ResetPutsBackARunButKeepsWhatTheStartSets) {
    VoiceIntroModel model;
    EXPECT_EQ(model.typedChars(), std::numeric_limits<qint64>::max()) << "a line shown untyped is whole";
    // From here every field gets a value that differs from its reset state, otherwise the checks
    // after the reset would pass without it doing anything.
    model.setTypedChars(4);
    model.setFinishing(true);
    model.setMark(MarkState{true, 1, 0.5, {0.2, 0.3, 0.4}, 0.7});
    model.setLines({{QUuid::createUuid(), "Hello"}});
    model.setInput(VoiceIntroModel::Input::Language);
    model.setFirstName("Ada");
    model.setSearch("de");
    model.setNameError(QStringLiteral("bad"));
    model.setMuted(true);
    model.setLanguages({{"de", "German", "Deutsch", ""}});
    model.setSelectedLanguage("de");
    model.setNameShake(2);
    model.pillTarget = {5, 6};
    // Connected after the setters, so the count holds signals from the reset alone.
    int changes = 0;
    QObject::connect(&model, &VoiceIntroModel::changed, [&changes] { ++changes; });
    model.reset();
    // At least one signal is required; how many the reset sends is left open.
    EXPECT_GE(changes, 1);
    EXPECT_EQ(model.typedChars(), VoiceIntroModel::allTyped);
    EXPECT_FALSE(model.finishing());
    EXPECT_EQ(model.mark(), MarkState{});
    EXPECT_TRUE(model.lines().isEmpty());
    EXPECT_EQ(model.input(), VoiceIntroModel::Input::None);
    EXPECT_TRUE(model.firstName().isEmpty());
    EXPECT_TRUE(model.search().isEmpty());
    EXPECT_EQ(model.nameError(), std::nullopt);
    // Left for the start, or counting across runs.
    EXPECT_TRUE(model.muted());
    EXPECT_EQ(model.languages().size(), 1);
    EXPECT_EQ(model.selectedLanguage(), QStringLiteral("de"));
    EXPECT_EQ(model.nameShake(), 2);
    EXPECT_EQ(model.pillTarget, QPointF(5, 6));
}

TEST(VoiceIntroModelTest, TheSearchPutsNamesThatBeginWithItFirstInListOrder) {
    VoiceIntroModel model;
    // The order is not alphabetical, so a result sorted by name or code would differ from one that
    // keeps list order.
    model.setLanguages({
        {"ru", "Russian", "Русский", "🇷🇺"},
        {"sw", "Swahili", "Kiswahili", "🇰🇪"},
        {"sv", "Swedish", "Svenska", "🇸🇪"},
        {"de", "German", "Deutsch", "🇩🇪"},
        {"es", "Spanish", "Español", "🇪🇸"},
        {"el", "Greek", "Ελληνικά", "🇬🇷"},
    });
    struct Row {
        const char* search;
        QStringList codes;
        const char* why;
    };
    const QStringList all{"ru", "sw", "sv", "de", "es", "el"};
    // For "s" the result is two groups, each in list order: sw, sv, es begin with it in either
    // name, then ru and de contain it. Greek has no such letter in either name and drops out. The
    // "\nde" row would find Deutsch if line breaks were trimmed like spaces and tabs.
    const Row rows[] = {
        {"", all, "no search"},
        {" \t ", all, "spaces and tabs only"},
        {"s", {"sw", "sv", "es", "ru", "de"}, "Swahili, Swedish, Spanish begin with it; Russian, Deutsch only contain it"},
        {"  SVE\t", {"sv"}, "trimmed, lower-cased, the native name"},
        {"рус", {"ru"}, "a native name in its own script"},
        {"ish", {"sv", "es"}, "contained only, in list order"},
        {"es", {"es"}, "Español; the codes are not searched"},
        {"el", {}, "a code that is in no name"},
        {"kis", {"sw"}, "the native name only"},
        {"🇩🇪", {}, "flags are not searched"},
        {"\nde", {}, "a line break is not trimmed"},
    };
    // One model serves all rows, so each search must replace the one before and filter the full
    // list again, not the last result.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        model.setSearch(QString::fromUtf8(row.search));
        EXPECT_EQ(codes(model.filteredLanguages()), row.codes);
    }
}
