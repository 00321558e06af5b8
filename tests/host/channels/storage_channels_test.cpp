// `native_storage` and `update_status` as the library uses them, over a real messenger pair:
// argument tables, the menu's reactions to the stored user and languages, and the user cache.
#include "channel_test_support.h"

#include "host/channels/host_channels.h"
#include "host/channels/user_sync_store.h"
#include "platform/headless/headless_platform.h"
#include "platform/key_value_store.h"
#include "support/log_capture.h"

#include <QTemporaryDir>

using namespace vesk;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResult;
using host::MenuModel;

namespace {

// Drives the host's storage and update channels from the library's side and checks what comes back
// and what changes in the menu, on disk and in the user cache. A call is sent on `library`,
// crosses the pair to the channels registered on `host`, and returns as a MethodResult. The fake
// scheduler is shared by both messengers and the channels, so no real time passes. The store is a
// JSON file in a temporary directory, which lets a test open the same path with a second
// KeyValueStore and see what was really written. The final test uses a bare MenuModel without
// channels.
class StorageChannelsTest : public ::testing::Test {
protected:
    // The body runs after the member initializers, so the channels already exist on `host` when
    // the two messengers are joined.
    StorageChannelsTest() { host.pairWith(library); }

    MethodResult call(const char* channel, const std::string& method, EncodableValue arguments = {}) {
        return test::callHost(library, scheduler, QString::fromLatin1(channel), method, std::move(arguments));
    }
    MethodResult store(const char* key, const char* value) {
        return call("native_storage", "setValue", EncodableMap{{"key", key}, {"value", value}});
    }
    MenuModel& menu() { return channels->menu(); }
    QString storePath() const { return dir.path() + QStringLiteral("/VeskVoice/store.json"); }

    // Declaration order matters here: the scheduler comes before the messengers that take it,
    // `dir` before `kv`, whose path is computed from it, and `channels` last because it is built
    // from nearly everything above. Destruction runs the other way, so the channels go first.
    engine::FakeScheduler scheduler;
    engine::BinaryMessenger host{scheduler};
    engine::BinaryMessenger library{scheduler};
    platform::HeadlessPlatform platform;
    QTemporaryDir dir;
    platform::KeyValueStore kv{storePath()};
    std::unique_ptr<host::HostChannels> channels = std::make_unique<host::HostChannels>(host, platform, kv, scheduler);
};

} // namespace

TEST_F(StorageChannelsTest, ArgumentsMustBeAStringToStringMap) {
    // One call with its expected answer, followed by an optional readValue that shows what the
    // call did to the store.
    struct Row {
        const char* method;
        EncodableValue arguments;
        EncodableValue expected;
        const char* readKey;   // read back afterwards, when set
        EncodableValue stored; // what readValue then answers
    };
    // A default-constructed value serves three purposes in the table: no arguments, the answer for
    // a missing key, and the filler of rows without a read-back.
    const EncodableValue none;
    // Rows share one store and run in order. "theme" becomes "dark", then "", and the later
    // refused call with a bare string must still find "". One entry that is not text spoils the
    // whole map, even under a key the method does not use: "note" as text is accepted, "note" as 1
    // gives false and leaves "y" unset. In the same way readValue with an extra 2.5 answers null
    // although "theme" exists. Clearing a key that was never stored still answers true.
    const Row rows[] = {
        {"setValue", EncodableMap{{"key", "theme"}, {"value", "dark"}}, true, "theme", "dark"},
        {"setValue", EncodableMap{{"key", "theme"}, {"value", ""}}, true, "theme", ""},
        {"setValue", EncodableMap{{"key", "n"}, {"value", int32_t(5)}}, false, "n", none},
        {"setValue", EncodableMap{{"key", "b"}, {"value", true}}, false, "b", none},
        {"setValue", EncodableMap{{"key", "k"}}, false, "k", none},
        {"setValue", EncodableMap{{"value", "v"}}, false, nullptr, none},
        {"setValue", EncodableMap{{"key", "x"}, {"value", "v"}, {"note", "ignored"}}, true, "x", "v"},
        {"setValue", EncodableMap{{"key", "y"}, {"value", "v"}, {"note", int32_t(1)}}, false, "y", none},
        {"setValue", EncodableMap{{int32_t(1), "one"}, {"key", "z"}, {"value", "v"}}, false, "z", none},
        {"setValue", EncodableValue("theme"), false, "theme", ""},
        {"setValue", none, false, nullptr, none},
        {"readValue", EncodableMap{{"key", "never"}}, none, nullptr, none},
        {"readValue", EncodableMap{{"key", int32_t(3)}}, none, nullptr, none},
        {"readValue", none, none, nullptr, none},
        {"readValue", EncodableMap{{"key", "theme"}, {"extra", 2.5}}, none, nullptr, none},
        {"clearValue", EncodableMap{{"key", "x"}}, true, "x", none},
        {"clearValue", EncodableMap{{"key", "never"}}, true, nullptr, none},
        {"clearValue", EncodableMap{}, false, nullptr, none},
        {"clearValue", EncodableMap{{"key", true}}, false, nullptr, none},
    };
    for (const Row& row : rows) {
        const MethodResult result = call("native_storage", row.method, row.arguments);
        // Refusals arrive as an ordinary false or null value, so success is asserted before the
        // value is compared.
        ASSERT_TRUE(result.ok()) << row.method << ": no method of this channel answers with an error";
        EXPECT_EQ(result.value, row.expected) << row.method;
        if (row.readKey) {
            EXPECT_EQ(call("native_storage", "readValue", EncodableMap{{"key", row.readKey}}).value, row.stored)
                << row.method << " then readValue " << row.readKey;
        }
    }
    // A second store on the same path has to read the file. The result is an empty string and not
    // nullopt: storing "" differs from having no entry.
    EXPECT_EQ(platform::KeyValueStore(storePath()).read("theme"), QString()) << "the written value is on disk";
    // An unknown method name is told apart from a refused one, which would answer false.
    EXPECT_TRUE(call("native_storage", "removeValue", EncodableMap{{"key", "theme"}}).isNotImplemented());
}

TEST_F(StorageChannelsTest, ClearAllEmptiesTheWholeStoreAndLeavesTheMenu) {
    // The word count of 3 makes the counter visible, without which the last check of this test
    // would prove nothing.
    ASSERT_EQ(store("user_data", R"({"lifetime":{"totalWords":3,"savedSeconds":60}})").value, EncodableValue(true));
    ASSERT_EQ(store("voice_intro_done", "true").value, EncodableValue(true));
    EXPECT_EQ(call("native_storage", "clearAll").value, EncodableValue(true));
    EXPECT_EQ(call("native_storage", "readValue", EncodableMap{{"key", "voice_intro_done"}}).value, EncodableValue());
    // Read through a fresh store, so the entry must be gone from the file as well as from memory.
    EXPECT_EQ(platform::KeyValueStore(storePath()).read("user_data"), std::nullopt);
    EXPECT_TRUE(menu().totalWordsItem().visible) << "clearing the store does not touch the counters";
}

// A missing or mistyped part has different effects by depth. Without a usable "lifetime" object
// both counters keep their state, as with 5 or {}. Inside a lifetime object, a count that is
// absent, not a whole number or not above zero hides its item: 12.5, "12" and true all hide the
// words, while 6.0 passes as 6 seconds. A language that is absent or not text keeps the previous
// code, so "fr" survives until the "auto" row.
TEST_F(StorageChannelsTest, StoredUserUpdatesTheCountersAndTheLanguageTick) {
    struct Row {
        const char* value;
        const char* words; // expected title, or nullptr: hidden
        const char* saved;
        const char* code;
    };
    // Each row applies to the state the rows before it left.
    const Row rows[] = {
        {R"({"lifetime":{"totalWords":12,"savedSeconds":90},"preferredLanguage":"de"})", "✦  12 words dictated",
         "✦  1.5m saved", "de"},
        {R"({"lifetime":5,"preferredLanguage":"fr"})", "✦  12 words dictated", "✦  1.5m saved", "fr"},
        {R"({"lifetime":{"totalWords":12.5,"savedSeconds":0}})", nullptr, nullptr, "fr"},
        {R"({"lifetime":{"totalWords":7,"savedSeconds":-5},"preferredLanguage":3})", "✦  7 words dictated", nullptr,
         "fr"},
        {"not json", "✦  7 words dictated", nullptr, "fr"},
        {"{}", "✦  7 words dictated", nullptr, "fr"},
        {R"([{"lifetime":{"totalWords":1}}])", "✦  7 words dictated", nullptr, "fr"},
        {R"({"lifetime":{"totalWords":"12","savedSeconds":599}})", nullptr, "✦  10m saved", "fr"},
        {R"({"lifetime":{"totalWords":true,"savedSeconds":6.0}})", nullptr, "✦  0.1m saved", "fr"},
        {R"({"lifetime":{"savedSeconds":630},"preferredLanguage":"auto"})", nullptr, "✦  10m saved", "auto"},
        {R"({"lifetime":{"totalWords":1,"savedSeconds":30}})", "✦  1 words dictated", "✦  0.5m saved", "auto"},
    };
    // The shown minutes are seconds divided by 60: 90 gives 1.5, 6 gives 0.1, 599 gives 9.98 and
    // shows as 10, and 630 gives 10.5, which also shows as 10.
    for (const Row& row : rows) {
        ASSERT_EQ(store("user_data", row.value).value, EncodableValue(true)) << row.value;
        // The channel stores the raw text even when the menu can make nothing of it, as with "not
        // json".
        EXPECT_EQ(call("native_storage", "readValue", EncodableMap{{"key", "user_data"}}).value,
                  EncodableValue(row.value))
            << "stored as sent";
        EXPECT_EQ(menu().totalWordsItem().visible, row.words != nullptr) << row.value;
        if (row.words) EXPECT_EQ(menu().totalWordsItem().title, QString::fromUtf8(row.words)) << row.value;
        EXPECT_EQ(menu().savedMinutesItem().visible, row.saved != nullptr) << row.value;
        if (row.saved) EXPECT_EQ(menu().savedMinutesItem().title, QString::fromUtf8(row.saved)) << row.value;
        EXPECT_EQ(menu().selectedLanguageCode(), QString::fromUtf8(row.code)) << row.value;
        // No language list has been stored, so the front entry is the automatic one, and it loses
        // its tick for a code such as "de" that has no entry of its own.
        EXPECT_EQ(menu().languageEntries().front().checked, QString::fromUtf8(row.code) == u"auto") << row.value;
    }
    ASSERT_EQ(call("native_storage", "clearValue", EncodableMap{{"key", "user_data"}}).value, EncodableValue(true));
    EXPECT_TRUE(menu().totalWordsItem().visible) << "sign-out leaves the counters until the next stored user";
}

TEST_F(StorageChannelsTest, LanguageListFillsTheSubmenuOnlyWhenEveryValueIsText) {
    EXPECT_FALSE(menu().hasLanguageSeparator());
    // The preference arrives before the list. The model has to remember "de" and tick the matching
    // entry once the list creates it.
    ASSERT_EQ(store("user_data", R"({"preferredLanguage":"de"})").value, EncodableValue(true));
    ASSERT_EQ(
        store(
            "available_languages",
            R"([{"name":"English","code":"en","flag":"🇬🇧"},{"name":"Deutsch","code":"de"},{"name":"Español","code":"es","flag":"🇪🇸","native":"sí"}])")
            .value,
        EncodableValue(true));
    const auto& entries = menu().languageEntries();
    // Three languages plus the automatic entry, which stays at index 0. The extra "native" field
    // of the third language does no harm.
    ASSERT_EQ(entries.size(), 4);
    EXPECT_TRUE(menu().hasLanguageSeparator());
    EXPECT_EQ(entries[0].title, QStringLiteral("✨ Auto Detect"));
    EXPECT_FALSE(entries[0].checked);
    EXPECT_EQ(entries[1].title, QStringLiteral("🇬🇧 English"));
    EXPECT_EQ(entries[2].title, QStringLiteral(" Deutsch")) << "a missing flag leaves the leading space";
    EXPECT_TRUE(entries[2].checked);
    EXPECT_EQ(entries[3].code, QStringLiteral("es"));

    // Four ways to be unusable: a numeric code, an object in place of the array, an array element
    // that is no object, and text that is not JSON. The menu keeps its previous four entries,
    // while the store still takes the text and answers true.
    for (const char* bad : {R"([{"name":"Français","code":7,"flag":"🇫🇷"}])", R"({"name":"x"})", R"([1])", "nope"}) {
        EXPECT_EQ(store("available_languages", bad).value, EncodableValue(true)) << bad;
        EXPECT_EQ(menu().languageEntries().size(), 4) << bad;
        EXPECT_EQ(call("native_storage", "readValue", EncodableMap{{"key", "available_languages"}}).value,
                  EncodableValue(bad));
    }
    // An empty array is a valid list, unlike the bad values above: it removes the three languages
    // and the separator and leaves the automatic entry.
    ASSERT_EQ(store("available_languages", "[]").value, EncodableValue(true));
    EXPECT_EQ(menu().languageEntries().size(), 1);
    EXPECT_FALSE(menu().hasLanguageSeparator());
}

TEST_F(StorageChannelsTest, MenuFollowsOnlyAfterTheAnswer) {
    bool answered = false;
    int changes = 0;
    QObject::connect(&menu(), &MenuModel::changed, [&] {
        ++changes;
        EXPECT_TRUE(answered) << "the menu changes after the answer is out";
    });
    // Sent on the raw messenger because the moment of the reply matters: the reply callback sets
    // `answered`, and the `changed` handler checks that it was already set.
    library.send("native_storage",
                 engine::StandardMethodCodec::encodeMethodCall(
                     {"setValue", EncodableMap{{"key", "user_data"}, {"value", R"({"lifetime":{"totalWords":4}})"}}}),
                 [&](const QByteArray&) { answered = true; });
    scheduler.runUntilIdle();
    EXPECT_TRUE(answered);
    // Exactly two signals for one stored user that carries a word count but neither saved seconds
    // nor a language. Altering how often the model signals breaks this number.
    EXPECT_EQ(changes, 2);
}

TEST_F(StorageChannelsTest, UpdateStatusRetitlesTheUpdateItem) {
    struct Row {
        const char* method;
        EncodableValue arguments;
        const char* title;
        bool checked;
    };
    // The version enters the title only when it is text inside a map: 2 as an integer and a bare
    // "3.0" both give the plain title. "upToDate" ignores its version and, coming after ticked
    // rows, shows that title and tick are both reset.
    const Row rows[] = {
        {"updateAvailable", EncodableMap{{"version", "1.2.3"}}, "↑ Update Available (v1.2.3)", true},
        {"updateAvailable", EncodableValue(), "↑ Update Available", true},
        {"updateDownloaded", EncodableMap{{"version", "2.0"}}, "↑ Restart to Update (v2.0)", true},
        {"updateDownloaded", EncodableMap{{"version", int32_t(2)}}, "↑ Restart to Update", true},
        {"upToDate", EncodableMap{{"version", "9.9"}}, "Check for Updates...", false},
        {"updateDownloaded", EncodableValue("3.0"), "↑ Restart to Update", true},
    };
    EXPECT_EQ(menu().checkUpdatesItem().title, QStringLiteral("Check for Updates..."));
    for (const Row& row : rows) {
        const MethodResult result = call("update_status", row.method, row.arguments);
        ASSERT_TRUE(result.ok()) << row.method;
        // Success here carries null, where the setters of native_storage answer true.
        EXPECT_TRUE(result.value.isNull()) << row.method;
        EXPECT_EQ(menu().checkUpdatesItem().title, QString::fromUtf8(row.title)) << row.method;
        EXPECT_EQ(menu().checkUpdatesItem().checked, row.checked) << row.method;
    }
    EXPECT_TRUE(call("update_status", "updateFailed").isNotImplemented());
}

TEST_F(StorageChannelsTest, CachedUserIsReadFromTheStoreAtEveryCall) {
    ASSERT_EQ(store("user_data", R"({"uid":"u-1","name":"Ada"})").value, EncodableValue(true));
    host::UserSyncStore& users = channels->userSync();
    EXPECT_EQ(users.defaults().filePath(), storePath());
    // The result is kept across the next write and must still say "Ada" afterwards, so it has to
    // be a snapshot and not a view of the stored text.
    const auto before = users.cachedUser();
    ASSERT_EQ(store("user_data", R"({"uid":"u-2","name":"Grace"})").value, EncodableValue(true));
    const auto after = users.cachedUser();
    ASSERT_TRUE(before && after);
    EXPECT_EQ((*before)["name"], "Ada");
    EXPECT_EQ((*after)["name"], "Grace");

    // Valid JSON is not enough: an array and a plain string count as no user, just like broken
    // text. Only an object does.
    for (const char* notAUser : {"[1,2]", "\"text\"", "{broken"}) {
        ASSERT_EQ(store("user_data", notAUser).value, EncodableValue(true));
        EXPECT_EQ(users.cachedUser(), std::nullopt) << notAUser;
    }
    ASSERT_EQ(call("native_storage", "clearValue", EncodableMap{{"key", "user_data"}}).value, EncodableValue(true));
    EXPECT_EQ(users.cachedUser(), std::nullopt);
}

TEST_F(StorageChannelsTest, TheUserCacheLogsTheRestoredUsersId) {
    const std::pair<const char*, const char*> rows[] = {
        {R"({"uid":"u-7","name":"Ada"})", "[UserSyncStore] Restored user from UserDefaults: u-7\n"},
        {R"({"name":"Ada"})", "[UserSyncStore] Restored user from UserDefaults: nil\n"},
        {R"({"uid":null})", "[UserSyncStore] Restored user from UserDefaults: nil\n"},
        {"[1,2]", "[UserSyncStore] Restored user from UserDefaults: nil\n"},
    };
    for (const auto& [text, line] : rows) {
        // Written straight to the store, so no channel call takes part and the log holds nothing
        // but the constructor's line.
        ASSERT_TRUE(kv.write(QStringLiteral("user_data"), QString::fromLatin1(text)));
        // The capture has to exist before the UserSyncStore, whose constructor writes the line. A
        // missing uid, a null uid and a value that is no object all print "nil".
        LogCapture logs;
        host::UserSyncStore users(kv);
        EXPECT_EQ(logs.take(), line) << text;
    }
}

TEST(MenuModel, SavedTimeAndLanguageChoice) {
    // One decimal below ten minutes and none when it would be zero: 60 gives "1", not "1.0". At
    // 630 the exact half, 10.5, goes down to "10".
    const std::pair<qint64, const char*> minutes[] = {{30, "0.5"}, {60, "1"},  {90, "1.5"}, {599, "10"},
                                                      {630, "10"}, {6, "0.1"}, {660, "11"}, {3600, "60"}};
    for (const auto& [seconds, text] : minutes) EXPECT_EQ(MenuModel::formatSavedMinutes(seconds), text) << seconds;

    MenuModel menu;
    menu.updateSavedMinutesMenuItem(90);
    // A negative amount hides the item without formatting a new title.
    menu.updateSavedMinutesMenuItem(-3);
    EXPECT_FALSE(menu.savedMinutesItem().visible);
    EXPECT_EQ(menu.savedMinutesItem().title, QStringLiteral("✦  1.5m saved")) << "hiding keeps the title";

    // Choosing a language does two things at once: it returns the URL that tells the app and moves
    // the model's own selection and tick. The code needs no entry in the list, which holds no "de"
    // here.
    EXPECT_EQ(menu.languageSelected("de"), QUrl("veskvoice://change-language?code=de"));
    EXPECT_EQ(menu.selectedLanguageCode(), QStringLiteral("de"));
    EXPECT_FALSE(menu.languageEntries().front().checked);
    EXPECT_EQ(menu.languageSelected("auto"), QUrl("veskvoice://change-language?code=auto"));
    EXPECT_TRUE(menu.languageEntries().front().checked);

    EXPECT_FALSE(menu.lastTranscriptionItem().visible);
    menu.showLastTranscriptionItem();
    EXPECT_TRUE(menu.lastTranscriptionItem().visible);
}
