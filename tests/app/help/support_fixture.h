/*
 * Gives each test its own fake scheduler, messenger pair, plug-in doubles, clients and temporary
 * folder over one backend that the whole binary shares. Clients come from client() or signedIn(),
 * and finish() drives their coroutines to the end through the runner on the fake scheduler.
 * Accounts and mails outlast a test, so tests take new addresses from uniqueEmail(), and
 * mailsDuring() counts on from the mails the relay already holds.
 */
#pragma once

// The help and account-deletion forms against the real service, which mails a relay double;
// the host's device and file plug-ins scripted, time on the fake clock.
#include "app/remote/in_memory_auth_storage.h"
#include "app/remote/supabase_client.h"
#include "app/view_model/services/native_service.h"

#include "engine/binary_messenger.h"
#include "engine/fake_scheduler.h"
#include "engine/plugins/device_info.h"
#include "engine/plugins/file_dialogs.h"

#include "support/pg/backend_fixture.h"
#include "support/task_runner.h"
#include "support/pg/http_client.h"
#include "support/smtp/fake_smtp_relay.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

namespace vesk::test {

inline constexpr const char* kSupportMailbox = "support@vesk.test";

// One cluster and one service mailing the relay, per test binary.
struct SupportService {
    // The order of these members matters: the constructor needs the cluster and the relay's port
    // to start the backend, and destruction runs in reverse, so the backend goes before the
    // database and the relay it uses.
    std::unique_ptr<vesk::testing::PgCluster> cluster = vesk::testing::PgCluster::start();
    vesk::testing::FakeSmtpRelay relay;
    std::unique_ptr<vesk::testing::BackendProcess> backend;

    SupportService() {
        vesk::testing::BackendOptions options;
        options.args = {"--smtp", "127.0.0.1:" + std::to_string(relay.port()), "--support-email", kSupportMailbox,
                        "--autoconfirm", "--rate-limit", "100000"};
        backend = vesk::testing::BackendProcess::start(*cluster, options);
    }
    // Built on first use and kept until the process exits, so the start-up is paid for once and
    // the contents carry over from test to test.
    static SupportService& shared() {
        static SupportService s;
        return s;
    }
};

struct ScriptedDeviceInfo : engine::DeviceInfo {
    // Can be switched in the middle of a test, as the fixture keeps its own pointer to the object.
    bool fails = false;
    engine::DeviceDescription describe() override {
        if (fails) throw std::runtime_error("the firmware folder is unreadable");
        return {QStringLiteral("Debian GNU/Linux 12 (bookworm)"), QStringLiteral("LENOVO ThinkPad X1"),
                QStringLiteral("5e1f0c2b9a")};
    }
};

// Answers each open panel from a script; a panel without an answer is cancelled.
struct ScriptedFileDialogs : engine::FileDialogs {
    std::deque<QStringList> answers;
    std::vector<QStringList> extensionsAsked;
    // The extensions are noted before the script is looked at, so a cancelled panel is counted
    // too.
    QStringList openFiles(const QString&, const QStringList& extensions) override {
        extensionsAsked.push_back(extensions);
        if (answers.empty()) return {};
        QStringList next = answers.front();
        answers.pop_front();
        return next;
    }
    std::optional<QString> saveFile(const QString&, const QString&, const QStringList&) override { return std::nullopt; }
};

class SupportFixture : public ::testing::Test {
protected:
    SupportService& service = SupportService::shared();
    engine::FakeScheduler scheduler;
    engine::BinaryMessenger host{scheduler};
    engine::BinaryMessenger library{scheduler};
    // Each client gets a raw pointer to its storage. Separate allocations keep the addresses fixed
    // while the vectors grow, so a reference returned by client() also outlives further calls to
    // it.
    std::vector<std::unique_ptr<InMemoryAuthStorage>> storages;
    std::vector<std::unique_ptr<SupabaseClient>> clients;
    std::shared_ptr<ScriptedDeviceInfo> device = std::make_shared<ScriptedDeviceInfo>();
    std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
    QTemporaryDir files;

    SupportFixture() {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.2"));
        host.pairWith(library);
        NativeService::setMessenger(&library);
    }
    ~SupportFixture() override {
        // The clients go first, while the messenger is still set and the runner, declared after
        // them, still exists. The messenger pointer is static and would otherwise outlive the
        // fixture's `library`.
        clients.clear();
        NativeService::setMessenger(nullptr);
    }

    TaskRunner runner{scheduler};
    bool runUntil(const std::function<bool()>& done) { return runner.runUntil(done); }
    template <class T>
    T finish(QCoro::Task<T> task) {
        return runner.finish(std::move(task));
    }
    void finish(QCoro::Task<void> task) { runner.finish(std::move(task)); }

    // A client whose stored session (if any) is adopted at start.
    SupabaseClient& client(std::optional<QString> storedSession = std::nullopt) {
        storages.push_back(std::make_unique<InMemoryAuthStorage>());
        if (storedSession) storages.back()->values[QStringLiteral("vesk-auth")] = *storedSession;
        AuthClientOptions options;
        options.url = QString::fromStdString(service.backend->url());
        options.anonKey = QString::fromStdString(service.backend->anonKey());
        options.sessionStorage = storages.back().get();
        clients.push_back(std::make_unique<SupabaseClient>(options));
        finish(clients.back()->auth().initialize());
        return *clients.back();
    }
    // Signs up a new account, so the address must not be in use yet. The check is an EXPECT
    // because an ASSERT cannot stand in a function that returns a value.
    SupabaseClient& signedIn(const QString& email, const QString& name = QStringLiteral("Ada")) {
        SupabaseClient& c = client();
        const AuthResponse r =
            finish(c.auth().signUp(email, QStringLiteral("support-pass-1"), nlohmann::ordered_json{{"name", name.toStdString()}}, {}));
        EXPECT_TRUE(r.session.has_value());
        return c;
    }
    static QString uniqueEmail(const QString& tag, const QString& domain = QStringLiteral("example.test")) {
        static int n = 0;
        return QStringLiteral("%1-%2-%3@%4").arg(tag).arg(::getpid()).arg(++n).arg(domain);
    }
    // A file in the test's folder.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        // The bytes are flushed when `out` closes at the end of the function, before the caller
        // can use the path.
        out.write(bytes);
        return path;
    }
    // Only the eight signature bytes are real PNG. With the 48 fill bytes it is 56 bytes long, so
    // another fill gives a different file of the same size.
    static QByteArray png(char fill) { return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(48, fill); }

    // The mails that arrived during the call.
    template <class F>
    std::vector<vesk::testing::MailParts> mailsDuring(F&& call, std::size_t expected) {
        // With 3 mails already held and 2 expected, 5 are asked for and the result starts at index
        // 3. Surplus mails are returned as well, so a caller can check the size.
        const std::size_t before = service.relay.mails().size();
        call();
        const auto all = service.relay.mails(before + expected, expected ? 5000 : 200);
        std::vector<vesk::testing::MailParts> out;
        for (std::size_t i = before; i < all.size(); ++i) out.push_back(vesk::testing::MailParts::of(all[i]));
        return out;
    }
    // The bytes behind a link of a mail.
    std::string fetch(const std::string& link) {
        const std::string prefix = service.backend->url();
        // A link to another host comes back as readable text, so a comparison with the expected
        // bytes fails and shows the link.
        if (link.rfind(prefix, 0) != 0) return "<link elsewhere: " + link + ">";
        vesk::testing::HttpClient http(prefix);
        return http.get(link.substr(prefix.size())).body;
    }
};

} // namespace vesk::test
