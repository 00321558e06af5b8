// scripts/backend as a developer runs it: a private cluster and the service in a fresh data
// folder on free ports, a sign-up over HTTP, and the confirmation link announced on the
// script's standard error (never in the service's log); stop ends the announcer too.
#include "support/pg/backend_fixture.h"
#include "support/pg/http_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    }
    void TearDown() override {
        run("stop", _root / "stop.out", _root / "stop.err");
        std::error_code ec;
        fs::remove_all(_root, ec);
    }

    int run(const std::string& command, const fs::path& out, const fs::path& err) {
        const std::string script = std::string(std::getenv("VESK_SOURCE_DIR")) + "/scripts/backend";
        return std::system((_env + quoted(script) + " " + command + " >" + quoted(out.string()) + " 2>" +
                            quoted(err.string()))
                               .c_str());
    }

    fs::path _root;
    std::string _listen;
    std::string _env;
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

} // namespace
