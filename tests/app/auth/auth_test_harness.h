#pragma once

#include "support/host_store_double.h"
#include "support/mains/main_setup.h"
#include "support/run_task.h"
#include "support/standard_folders.h"

// The library's backend side as it runs in the application: the host's shared store and
// plug-ins faked in memory, the real backend client against the real service.
#include "app/remote/supabase_client.h"
#include "app/view_model/services/native_service.h"
#include "app/view_model/services/supabase_service.h"

#include "engine/binary_messenger.h"
#include "engine/fake_scheduler.h"
#include "engine/method_channel.h"
#include "engine/plugins/preferences.h"
#include "engine/plugins/url_launcher.h"
#include "support/pg/backend_fixture.h"
#include "support/pg/http_client.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QDateTime>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

struct MemoryPreferences : engine::Preferences {
    std::map<QString, QString> values;
    std::optional<QString> getString(const QString& key) override {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    bool setString(const QString& key, const QString& value) override {
        values[key] = value;
        return true;
    }
    bool remove(const QString& key) override {
        values.erase(key);
        return true;
    }
};

struct RecordingUrls : engine::UrlLauncher {
    std::vector<QUrl> opened;
    bool openUrl(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
};

// A task or a database job to its end on the event loop; what it threw reaches the caller.
template <class T>
T finish(QCoro::Task<T> task) {
    return runTask(std::move(task));
}
template <class T>
T finish(QFuture<T> future) {
    return runTask(std::move(future));
}

// Lets the event loop deliver what is due until `done` holds (false after many turns).
template <class F>
bool settleUntil(F done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

inline QString uniqueEmail(const char* tag) {
    static std::atomic<int> n{0};
    return QStringLiteral("%1-%2-%3@example.test").arg(QString::fromLatin1(tag).toLower()).arg(::getpid()).arg(n++);
}

// The host's side of native_storage over a plain map, and the library's start-up over it.
class LibraryFixture : public ::testing::Test {
protected:
    engine::FakeScheduler scheduler;
    engine::BinaryMessenger host{scheduler};
    engine::BinaryMessenger library{scheduler};
    engine::MethodChannel storageChannel{host, QStringLiteral("native_storage")};
    vesk::test::HostStoreDouble hostStore;
    std::map<std::string, std::string>& store = hostStore.values;
    bool& storeWorks = hostStore.works;
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    std::shared_ptr<RecordingUrls> urls = std::make_shared<RecordingUrls>();

    LibraryFixture() {
        // Tokens carry the service's real expiry times.
        scheduler.setWallClockMs(QDateTime::currentMSecsSinceEpoch());
        host.pairWith(library);
        NativeService::setMessenger(&library);
        hostStore.serve(storageChannel);
    }
    ~LibraryFixture() override {
        SupabaseService::instance().shutdown();
        NativeService::setMessenger(nullptr);
    }

    static testing::BackendProcess& backend() { return testing::BackendEnvironment::shared().backend(); }

    static SupabaseSettings settingsFor(const std::string& url) {
        SupabaseSettings s;
        s.url = QString::fromStdString(url);
        s.anonKey = QString::fromStdString(backend().anonKey());
        s.siteUrl = QString::fromLatin1(kSiteUrl);
        s.supportEmail = QString::fromLatin1(kSupportEmail);
        return s;
    }

    // A start of the library: a new client that restores what the store holds.
    void startLibrary(std::optional<std::string> url = std::nullopt) {
        SupabaseService::instance().shutdown();
        SupabaseService::instance().setPlugins(preferences, urls);
        finish(SupabaseService::instance().initialize(settingsFor(url.value_or(backend().url()))));
    }
    static SupabaseClient& client() { return SupabaseService::instance().client(); }

    [[nodiscard]] std::optional<std::string> stored(const std::string& key) const {
        auto it = store.find(key);
        return it == store.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

// A GET of one of the service's links; the Location it answers with.
inline std::string follow(const std::string& url) {
    const std::string base = testing::BackendEnvironment::shared().backend().url();
    EXPECT_EQ(url.rfind(base, 0), 0u) << url;
    testing::HttpClient http(base);
    const auto r = http.get(url.substr(base.size()));
    EXPECT_EQ(r.status, 302) << r.body;
    return r.header("Location");
}

} // namespace vesk::test
