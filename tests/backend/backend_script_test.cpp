// scripts/backend as a developer runs it: a private cluster and the service in a fresh data
// folder on free ports, a sign-up over HTTP, and the confirmation link announced on the
// script's standard error (never in the service's log); stop ends the announcer too.
#include "support/pg/backend_fixture.h"
#include "support/pg/http_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// As root the cluster lives in a folder of the postgres user's, named by "status": gone with the test.
void removeCluster(const std::string& status) {
    std::smatch m;
    if (!std::regex_search(status, m, std::regex("cluster: (/var/lib/veskvoice-pg/\\S+)"))) return;
    std::error_code ec;
    fs::remove_all(m[1].str(), ec);
}

// What a fixture's TearDown does, for a guard to do when the test is killed before it: the
// script's cluster and service stopped, root's cluster folder and the test's folder removed.
std::string scriptEndCommand(const std::string& script, const fs::path& root) {
    return "pg=$(" + script + " status 2>/dev/null | sed -n 's/^cluster: //p')\n" + script
           + " stop >/dev/null 2>&1\n"
             "case \"$pg\" in /var/lib/veskvoice-pg/*) rm -rf \"$pg\" ;; esac\n"
             "rm -rf " + quoted(root.string()) + "\n";
}

class BackendScript : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vesk-backend-script-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        _root = pattern;
        // The cluster belongs to the postgres user when the test runs as root: it must reach the folder.
        fs::permissions(_root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        _listen = "127.0.0.1:" + std::to_string(vesk::testing::freePort());
        _env = "VESK_DATA_DIR=" + quoted((_root / "state").string()) +
               " VESK_PG_PORT=" + std::to_string(vesk::testing::freePort()) + " VESK_BACKEND_LISTEN=" + _listen +
               " VESK_BACKEND_BINARY=" + quoted(vesk::testing::backendBinary()) + " ";
        _guard = std::make_unique<vesk::testing::ExitGuard>(scriptEndCommand(_env + quoted(script()), _root));
    }
    void TearDown() override {
        run("status", _root / "status.out", _root / "status.err");
        run("stop", _root / "stop.out", _root / "stop.err");
        removeCluster(readAll(_root / "status.out"));
        std::error_code ec;
        fs::remove_all(_root, ec);
        if (_guard) _guard->disarm();
    }

    static std::string script() { return std::string(std::getenv("VESK_SOURCE_DIR")) + "/scripts/backend"; }

    int run(const std::string& command, const fs::path& out, const fs::path& err) {
        return std::system((_env + quoted(script()) + " " + command + " >" + quoted(out.string()) + " 2>" +
                            quoted(err.string()))
                               .c_str());
    }

    fs::path _root;
    std::string _listen;
    std::string _env;
    std::unique_ptr<vesk::testing::ExitGuard> _guard;
};

TEST_F(BackendScript, StartPrintsTheExportsAndAnnouncesEachMailOnStandardError) {
    const fs::path out = _root / "start.out", err = _root / "start.err";
    ASSERT_EQ(run("start", out, err), 0) << readAll(err);

    std::smatch m;
    const std::string exports = readAll(out);
    ASSERT_TRUE(std::regex_search(exports, m,
                                  std::regex("export VESK_BACKEND_URL=(\\S+) VESK_BACKEND_PUBLIC_KEY=(\\S+)")))
        << exports;
    const std::string url = m[1], key = m[2];
    EXPECT_EQ(url, "http://" + _listen);

    vesk::testing::HttpClient http(url);
    const std::string email = "script.user@example.com";
    const nlohmann::json signup = {{"email", email}, {"password", "local-road-pass"}, {"data", {{"name", "Ada"}}}};
    const auto r = http.send("POST", "/auth/v1/signup", signup.dump(),
                             {{"apikey", key}, {"Authorization", "Bearer " + key}});
    ASSERT_EQ(r.status, 200) << r.body;

    // The announcer looks at the outbox a few times a second.
    const std::regex line("backend: mail to " + email + ": (http://\\S+/auth/v1/verify\\S*)");
    std::string announced;
    for (auto waited = 0ms; waited < 10s && !std::regex_search(announced, m, line); waited += 100ms) {
        std::this_thread::sleep_for(100ms);
        announced = readAll(err);
    }
    ASSERT_TRUE(std::regex_search(announced, m, line)) << announced;
    const std::string link = m[1];

    const fs::path outbox = _root / "state" / "data" / "outbox";
    int mails = 0;
    for (const auto& entry : fs::directory_iterator(outbox)) {
        if (entry.path().extension() != ".eml") continue;
        ++mails;
        EXPECT_NE(readAll(entry.path()).find(link), std::string::npos) << "the announced link is the mail's";
    }
    EXPECT_EQ(mails, 1) << "the mail stays in the outbox";
    const std::string log = readAll(_root / "state" / "backend.log");
    EXPECT_EQ(log.find(link), std::string::npos) << "the link holds a token: never in the service's log";

    // A second start finds everything running and announces nothing twice.
    ASSERT_EQ(run("start", _root / "again.out", _root / "again.err"), 0);
    std::this_thread::sleep_for(700ms);
    const std::string after = readAll(err) + readAll(_root / "again.err");
    EXPECT_EQ(std::distance(std::sregex_iterator(after.begin(), after.end(), line), std::sregex_iterator()), 1)
        << after;

    // Stop ends the announcer with the service.
    std::string watcher = readAll(_root / "state" / "mailwatch.pid");
    while (!watcher.empty() && watcher.back() == '\n') watcher.pop_back();
    ASSERT_FALSE(watcher.empty());
    ASSERT_EQ(run("stop", _root / "stop1.out", _root / "stop1.err"), 0);
    EXPECT_NE(std::system(("kill -0 " + watcher + " 2>/dev/null").c_str()), 0);
}

// scripts/launch, which the desktop entry and Launch at Login run: the application gets the local
// backend's address and key as under ./scripts/run, and is not started when the backend is not.
TEST_F(BackendScript, LaunchStartsTheApplicationWithItsBackendOrNotAtAll) {
    const fs::path build = _root / "build";
    fs::create_directories(build / "host");
    const fs::path seen = _root / "app.env";
    {
        std::ofstream stub(build / "host" / "veskvoice");
        stub << "#!/bin/sh\n{ echo \"args: $*\"; env; } >" << quoted(seen.string()) << "\n";
    }
    fs::permissions(build / "host" / "veskvoice", fs::perms::owner_all);
    const std::string launch = quoted(std::string(std::getenv("VESK_SOURCE_DIR")) + "/scripts/launch");
    const auto runLaunch = [&](const std::string& env, const std::string& name) {
        return std::system(("env -u VESK_BACKEND_URL VESK_PLATFORM=headless VESK_BUILD_DIR=" + quoted(build.string()) +
                            " " + _env + env + launch + " veskvoice://dashboard >" +
                            quoted((_root / (name + ".out")).string()) + " 2>" +
                            quoted((_root / (name + ".err")).string()))
                               .c_str());
    };

    // A backend that cannot start: a message, and no application.
    EXPECT_NE(runLaunch("VESK_BACKEND_BINARY=" + quoted((_root / "missing").string()) + " ", "failed"), 0);
    EXPECT_FALSE(fs::exists(seen)) << "the application started without its backend";
    EXPECT_NE(readAll(_root / "failed.err").find("the application was not started"), std::string::npos)
        << readAll(_root / "failed.err");

    ASSERT_EQ(runLaunch("", "launch"), 0) << readAll(_root / "launch.err");
    const std::string env = readAll(seen);
    EXPECT_NE(env.find("args: veskvoice://dashboard\n"), std::string::npos) << env;
    EXPECT_NE(env.find("VESK_BACKEND_URL=http://" + _listen + "\n"), std::string::npos) << env;
    EXPECT_TRUE(std::regex_search(env, std::regex("VESK_BACKEND_PUBLIC_KEY=\\S+"))) << env;
    // What the host writes into the autostart entry starts this build the same way.
    EXPECT_NE(env.find("VESK_LAUNCHER=env \"VESK_BUILD_DIR=" + build.string() + "\""), std::string::npos) << env;
    EXPECT_NE(env.find("/scripts/launch\"\n"), std::string::npos) << env;
}

// A checkout whose parent folder only its owner may enter, as /root is: the cluster's owner
// (postgres, when root runs the script) must still reach the cluster. Another user runs the
// service from a copy installed in their own closed folder, the program beside its migrations,
// as this build may sit where they cannot enter.
class BackendScriptInClosedHome : public ::testing::Test {
protected:
    void TearDown() override {
        if (_home.empty()) return;
        const std::string status = readAll(_home / "status.out");
        removeCluster(status);
        std::error_code ec;
        fs::remove_all(_home, ec);
        if (_guard) _guard->disarm();
    }

    // Runs scripts/backend from a copy in a 0700 folder owned by `user` (empty: this user).
    void startAndStopAs(const std::string& user) {
        char pattern[] = "/tmp/vesk-closed-home-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        _home = pattern;
        const fs::path checkout = _home / "veskvoice";
        fs::create_directories(checkout / "scripts");
        fs::copy_file(fs::path(std::getenv("VESK_SOURCE_DIR")) / "scripts" / "backend", checkout / "scripts" / "backend");
        fs::path binary = vesk::testing::backendBinary();
        if (!user.empty()) {
            const fs::path prefix = _home / "installed";
            fs::create_directories(prefix / "bin");
            fs::copy_file(binary, prefix / "bin" / "vesk-backend");
            fs::create_directories(prefix / "share" / "vesk-backend");
            fs::copy(vesk::testing::backendSqlDir(), prefix / "share" / "vesk-backend" / "sql");
            binary = prefix / "bin" / "vesk-backend";
            ASSERT_EQ(std::system(("chown -R " + user + " " + quoted(_home.string())).c_str()), 0);
        }
        fs::permissions(_home, fs::perms::owner_all, fs::perm_options::replace);

        const std::string listen = "127.0.0.1:" + std::to_string(vesk::testing::freePort());
        const std::string env = "env VESK_PG_PORT=" + std::to_string(vesk::testing::freePort()) +
                                " VESK_BACKEND_LISTEN=" + listen + " VESK_BACKEND_BINARY=" + quoted(binary.string()) + " ";
        const std::string as = user.empty() ? "" : "runuser -u " + user + " -- ";
        _guard = std::make_unique<vesk::testing::ExitGuard>(
            scriptEndCommand(as + env + quoted((checkout / "scripts" / "backend").string()), _home));
        const auto run = [&](const std::string& command, const std::string& name) {
            // The outputs go to a folder every user may write, so the script's user needs no rights on them.
            return std::system((as + env + quoted((checkout / "scripts" / "backend").string()) + " " + command + " >" +
                                quoted((_home / (name + ".out")).string()) + " 2>" +
                                quoted((_home / (name + ".err")).string()))
                                   .c_str());
        };
        if (!user.empty()) {
            for (const char* name : {"start", "status", "stop"}) {
                for (const char* ext : {".out", ".err"}) {
                    const fs::path f = _home / (std::string(name) + ext);
                    std::ofstream{f};
                    ASSERT_EQ(std::system(("chown " + user + " " + quoted(f.string())).c_str()), 0);
                }
            }
        }

        ASSERT_EQ(run("start", "start"), 0) << readAll(_home / "start.err");
        run("status", "status");
        std::smatch m;
        const std::string exports = readAll(_home / "start.out");
        ASSERT_TRUE(std::regex_search(exports, m, std::regex("VESK_BACKEND_URL=(\\S+) VESK_BACKEND_PUBLIC_KEY=(\\S+)")))
            << exports;
        const std::string url = m[1], key = m[2];
        vesk::testing::HttpClient http(url);
        const nlohmann::json signup = {{"email", "closed.home@example.com"}, {"password", "local-road-pass"}};
        const auto r = http.send("POST", "/auth/v1/signup", signup.dump(),
                                 {{"apikey", key}, {"Authorization", "Bearer " + key}});
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_NE(readAll(_home / "status.out").find("vesk-backend: running"), std::string::npos);

        ASSERT_EQ(run("stop", "stop"), 0) << readAll(_home / "stop.err");
        EXPECT_EQ(vesk::testing::HttpClient(url).get("/auth/v1/user").status, 0) << "stop ends the service";
    }

    fs::path _home;
    std::unique_ptr<vesk::testing::ExitGuard> _guard;
};

TEST_F(BackendScriptInClosedHome, StartsAndStopsForThisUser) {
    startAndStopAs("");
    if (::geteuid() == 0) {
        EXPECT_NE(readAll(_home / "status.out").find("cluster: /var/lib/veskvoice-pg/veskvoice-"), std::string::npos)
            << "root's cluster lives where postgres may enter: " << readAll(_home / "status.out");
    }
}

TEST_F(BackendScriptInClosedHome, StartsAndStopsForANormalUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
    std::string user;
    ::setpwent();
    while (const passwd* pw = ::getpwent()) {
        if (pw->pw_uid >= 1000 && pw->pw_uid < 60000) {
            user = pw->pw_name;
            break;
        }
    }
    ::endpwent();
    if (user.empty()) GTEST_SKIP() << "this machine has no normal user";
    startAndStopAs(user);
}

} // namespace
