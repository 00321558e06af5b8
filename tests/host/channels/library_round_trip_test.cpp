// The library's own storage and permission calls against the host's channels in one process,
// over the engine's messenger pair, then a second start on the same store.
#include "app/utils/local_storage.h"
#include "app/view_model/services/native_service.h"
#include "engine/engine.h"
#include "engine/fake_scheduler.h"
#include "host/channels/host_channels.h"
#include "host/channels/user_sync_store.h"
#include "host/host_application.h"
#include "platform/headless/headless_platform.h"
#include "platform/single_instance.h"
#include "support/run_task.h"

#include <QApplication>
#include <QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vesk;

namespace {

struct RunningHost {
    RunningHost(engine::FakeScheduler& scheduler, const QString& storePath)
        : host(platform, scheduler, QStringLiteral("/nonexistent/assets"), storePath) {
        host.start({}, QStringLiteral("/nonexistent/libvesk_app.so"));
        scheduler.runUntilIdle();
        NativeService::setMessenger(&host.engine().libraryMessenger());
    }
    ~RunningHost() { NativeService::setMessenger(nullptr); }

    platform::HeadlessPlatform platform;
    host::HostApplication host;
};

template <class T>
T await(QCoro::Task<T> task) {
    return test::runTask(std::move(task));
}

} // namespace

TEST(LibraryRoundTrip, StoredUserReachesTheMenuAndSurvivesARestart) {
    engine::FakeScheduler scheduler;
    QTemporaryDir dir;
    const QString storePath = dir.path() + QStringLiteral("/VeskVoice/store.json");
    const QString user =
        QStringLiteral(R"({"uid":"u-9","lifetime":{"totalWords":42,"savedSeconds":300},"preferredLanguage":"es"})");
    const LocalStorage storage;
    {
        RunningHost first(scheduler, storePath);
        EXPECT_TRUE(await(NativeService::setStorageValue(
            StorageKeys::availableLanguages, QStringLiteral(R"([{"name":"Español","code":"es","flag":"🇪🇸"}])"))));
        EXPECT_TRUE(await(storage.setValue(StorageKeys::userData, user)));
        EXPECT_EQ(await(storage.readValue(StorageKeys::userData)), user);
        EXPECT_EQ(await(storage.readValue(QStringLiteral("never_stored"))), std::nullopt);
        scheduler.runUntilIdle();

        host::MenuModel& menu = first.host.channels()->menu();
        EXPECT_EQ(menu.totalWordsItem().title, QStringLiteral("✦  42 words dictated"));
        EXPECT_EQ(menu.savedMinutesItem().title, QStringLiteral("✦  5m saved"));
        ASSERT_EQ(menu.languageEntries().size(), 2);
        EXPECT_TRUE(menu.languageEntries()[1].checked);
        EXPECT_EQ(menu.languageEntries()[1].title, QStringLiteral("🇪🇸 Español"));

        first.platform.permissions().setMicrophoneAuthorization(platform::MicrophoneAuthorization::Restricted);
        EXPECT_EQ(await(NativeService::microphoneStatus()), QStringLiteral("denied"));
        EXPECT_FALSE(await(NativeService::isLoginItemEnabled()));
        await(NativeService::enableLoginItem());
        EXPECT_TRUE(await(NativeService::isLoginItemEnabled()));
        EXPECT_TRUE(await(NativeService::showAccessibilityHelper()));
    }
    RunningHost second(scheduler, storePath);
    EXPECT_EQ(await(storage.readValue(StorageKeys::userData)), user);
    const auto cached = second.host.channels()->userSync().cachedUser();
    ASSERT_TRUE(cached);
    EXPECT_EQ((*cached)["lifetime"]["totalWords"], 42);
    EXPECT_TRUE(await(storage.clearValue(StorageKeys::userData)));
    EXPECT_EQ(second.host.channels()->userSync().cachedUser(), std::nullopt);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
