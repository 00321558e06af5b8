// The acceptance path in one process: the whole host set up on the headless backend, the
// library's calls played over the engine's own messenger pair, then a second start on the
// same store.
#include "channel_test_support.h"

#include "engine/engine.h"
#include "host/channels/host_channels.h"
#include "host/channels/user_sync_store.h"
#include "host/host_application.h"
#include "platform/headless/headless_platform.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <sys/stat.h>

using namespace vesk;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

struct RunningHost {
    RunningHost(engine::FakeScheduler& scheduler, const QString& storePath)
        : host(platform, scheduler, QStringLiteral("/nonexistent/assets"), storePath) {
        host.start({}, QStringLiteral("/nonexistent/libvesk_app.so"));
        scheduler.runUntilIdle();
    }
    engine::MethodResult call(engine::FakeScheduler& scheduler, const char* channel, const std::string& method,
                              EncodableValue arguments = {}) {
        return test::callHost(host.engine().libraryMessenger(), scheduler, QString::fromLatin1(channel), method,
                              std::move(arguments));
    }
    host::MenuModel& menu() { return host.channels()->menu(); }

    platform::HeadlessPlatform platform;
    host::HostApplication host;
};

} // namespace

TEST(HostChannels, LibraryStoresTheUserTheMenuShowsItAndASecondStartReadsItBack) {
    engine::FakeScheduler scheduler;
    QTemporaryDir dir;
    const QString storePath = dir.path() + QStringLiteral("/VeskVoice/store.json");
    const char* user =
        R"({"uid":"u-7","name":"Ada","lifetime":{"totalWords":1234,"savedSeconds":750},"preferredLanguage":"de"})";
    const char* languages =
        R"([{"name":"English","code":"en","flag":"🇬🇧"},{"name":"Deutsch","code":"de","flag":"🇩🇪"}])";
    {
        RunningHost first(scheduler, storePath);
        ASSERT_NE(first.host.channels(), nullptr);
        for (const auto& [key, value] : {std::pair{"available_languages", languages}, {"user_data", user}})
            ASSERT_EQ(
                first.call(scheduler, "native_storage", "setValue", EncodableMap{{"key", key}, {"value", value}}).value,
                EncodableValue(true));
        EXPECT_EQ(first.call(scheduler, "native_storage", "readValue", EncodableMap{{"key", "user_data"}}).value,
                  EncodableValue(user));
        EXPECT_EQ(first.menu().totalWordsItem().title, QStringLiteral("✦  1234 words dictated"));
        EXPECT_TRUE(first.menu().totalWordsItem().visible);
        EXPECT_EQ(first.menu().savedMinutesItem().title, QStringLiteral("✦  12m saved"));
        EXPECT_TRUE(first.menu().savedMinutesItem().visible);
        const auto& entries = first.menu().languageEntries();
        ASSERT_EQ(entries.size(), 3);
        EXPECT_EQ(entries[2].title, QStringLiteral("🇩🇪 Deutsch"));
        EXPECT_TRUE(entries[2].checked);

        // The other host channels answer too, not with the placeholder not-implemented.
        EXPECT_EQ(first.call(scheduler, "login_items", "isLoginItemEnabled").value, EncodableValue(false));
        EXPECT_EQ(first.call(scheduler, "microphone_settings", "microphoneAuthorizationStatus").value,
                  EncodableValue("undetermined"));
        EXPECT_TRUE(first.call(scheduler, "update_status", "upToDate").ok());
        EXPECT_TRUE(first.call(scheduler, "accessibility_settings", "checkAccessibilityStatus").ok());
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(storePath).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);

    RunningHost second(scheduler, storePath);
    EXPECT_EQ(second.call(scheduler, "native_storage", "readValue", EncodableMap{{"key", "user_data"}}).value,
              EncodableValue(user));
    EXPECT_EQ(second.call(scheduler, "native_storage", "readValue", EncodableMap{{"key", "available_languages"}}).value,
              EncodableValue(languages));
    const auto cached = second.host.channels()->userSync().cachedUser();
    ASSERT_TRUE(cached);
    EXPECT_EQ((*cached)["name"], "Ada");
    EXPECT_FALSE(second.menu().totalWordsItem().visible) << "the menu follows the store only through the channel";
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

QWidget* helperCard() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("AccessibilityHelperCard") && w->isVisible()) return w;
    return nullptr;
}

} // namespace

TEST(HostChannels, TheHelperMethodsShowTheCardAndTheMeterAnswersOnItsChannel) {
    engine::FakeScheduler scheduler;
    QTemporaryDir dir;
    RunningHost running(scheduler, dir.path() + QStringLiteral("/VeskVoice/store.json"));
    running.platform.permissions().setMicrophoneAuthorization(platform::MicrophoneAuthorization::Denied);
    running.platform.audioInputs().setDevices({{"builtin", "Built-in Audio", true}});

    EXPECT_TRUE(running.call(scheduler, "microphone_settings", "showMicrophoneHelper").ok());
    scheduler.runUntilIdle();
    EXPECT_TRUE(helperCard());
    EXPECT_EQ(running.platform.permissions().openedSettings(), QList{platform::SettingsSection::Microphone});
    EXPECT_TRUE(running.call(scheduler, "microphone_settings", "hideMicrophoneHelper").ok());
    scheduler.runUntilIdle();
    EXPECT_FALSE(helperCard());

    EXPECT_EQ(running.call(scheduler, "com.veskvoice/mic_level_control", "listInputDevices").value,
              EncodableValue(engine::EncodableList{
                  EncodableMap{{"id", "builtin"}, {"name", "Built-in Audio"}, {"isDefault", true}}}));
    EXPECT_EQ(running.call(scheduler, "com.veskvoice/mic_level_control", "start").value, EncodableValue(false))
        << "not without the microphone";
}
