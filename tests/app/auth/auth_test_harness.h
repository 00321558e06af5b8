#pragma once

#include "support/host_store_double.h"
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

// Runs the task on the event loop to its end; what it throws reaches the caller.
template <class T>
T finish(QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto run = [](QCoro::Task<T> t, std::optional<T>* r, std::exception_ptr* e, bool* d,
                  QEventLoop* l) -> QCoro::Task<void> {
        try {
            r->emplace(co_await std::move(t));
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
        l->quit();
    };
    auto running = run(std::move(task), &result, &error, &done, &loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

// A database job as a task.
template <class T>
QCoro::Task<T> fromFuture(QFuture<T> future) {
    co_return co_await future;
}
template <class T>
T finish(QFuture<T> future) {
    return finish(fromFuture(std::move(future)));
}

inline void finish(QCoro::Task<void> task) {
    auto wrap = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    (void)finish(wrap(std::move(task)));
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

// Where the confirmation links point: allowed by the service, never reached.
inline constexpr const char* kSiteUrl = "http://127.0.0.1:9/site";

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

// A test binary's main over the real service: the standard folders in a throw-away folder, the
// application (a GUI one where a test needs the clipboard), the service (with `extraArgs`), then
// the tests.
template <class Application>
int runAgainstBackend(int argc, char** argv, const std::vector<std::string>& extraArgs = {}) {
    QTemporaryDir root;
    if (!root.isValid()) return 1;
    useStandardFoldersIn(root.path());
    Application app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veskvoice"));
    ::testing::InitGoogleTest(&argc, argv);
    testing::BackendOptions options;
    options.args = {"--autoconfirm", "--rate-limit", "100000", "--site-url", kSiteUrl};
    options.args.insert(options.args.end(), extraArgs.begin(), extraArgs.end());
    (void)testing::BackendEnvironment::shared(options);
    return RUN_ALL_TESTS();
}

} // namespace vesk::test
