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
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that is missing or cannot be opened reads as an empty string, with no error. The polling
// loop and the cleanup count on this, as they may read an output before anything has written it.
std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Wraps a value for the shell commands below. Nothing inside is escaped, so the value must not
// hold a single quote itself: that would end the quoting early.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

using vesk::testing::removeScriptCluster;
using vesk::testing::scriptEndCommand;

// Gives each case its own folder, ports and environment, and runs the script through the shell
// with them. Cleanup happens in TearDown, so a case may return early on a failed ASSERT without
// stopping what it started.
class BackendScript : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vesk-backend-script-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        _root = pattern;
        // The cluster belongs to the postgres user when the test runs as root: it must reach the folder.
        fs::permissions(_root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // Kept apart from _env because the cases compare the address the script prints with this
        // one.
        _listen = "127.0.0.1:" + std::to_string(vesk::testing::freePort());
        // A row of NAME=value words for env, without the word env itself. It ends in a space so
        // that more assignments or the script's path can be appended directly.
        _env = "VESK_DATA_DIR=" + quoted((_root / "state").string()) +
               " VESK_PG_PORT=" + std::to_string(vesk::testing::freePort()) + " VESK_BACKEND_LISTEN=" + _listen +
               " VESK_BACKEND_BINARY=" + quoted(vesk::testing::backendBinary()) + " ";
        // Needs the finished _env, and is set up before a case can start anything. TearDown
        // disarms it as its last step, after its own stop and removal.
        _guard = std::make_unique<vesk::testing::ExitGuard>(scriptEndCommand(_env + quoted(script()), _root.string()));
    }
    void TearDown() override {
        // The order matters: status is asked while the cluster may still be running, stop follows,
        // and the saved status text is what removeScriptCluster works from. Both results are
        // ignored, since a case may have stopped everything already or never started it.
        run("status", _root / "status.out", _root / "status.err");
        run("stop", _root / "stop.out", _root / "stop.err");
        removeScriptCluster(readAll(_root / "status.out"));
        std::error_code ec;
        // Comes after the cluster's removal because status.out lies in this folder. The error_code
        // form keeps a failed removal from throwing out of TearDown.
        fs::remove_all(_root, ec);
        if (_guard) _guard->disarm();
    }

    // VESK_SOURCE_DIR must be set in the test's environment: getenv returns null otherwise, and a
    // std::string may not be built from null.
    static std::string script() { return std::string(std::getenv("VESK_SOURCE_DIR")) + "/scripts/backend"; }

    int run(const std::string& command, const fs::path& out, const fs::path& err) { return run("", command, out, err); }
    // With the case's own variables, which win over the fixture's.
    int run(const std::string& env, const std::string& command, const fs::path& out, const fs::path& err) {
        // env applies its assignments from left to right, so a name repeated in the case's part
        // replaces the one from _env. The result is the raw status from system, not the exit code:
        // on Linux a script ending with 3 gives 768, so callers compare with 0 only. Each run
        // empties the files it writes to, so a case that still needs earlier output must pass
        // other names.
        return std::system(("env " + _env + env + quoted(script()) + " " + command + " >" + quoted(out.string()) +
                            " 2>" + quoted(err.string()))
                               .c_str());
    }

    // Holds everything a case writes: the script's state folder, the captured outputs and the stub
    // programs.
    fs::path _root;
    std::string _listen;
    std::string _env;
    std::unique_ptr<vesk::testing::ExitGuard> _guard;
};

TEST_F(BackendScript, StartPrintsTheExportsAndAnnouncesEachMailOnStandardError) {
    // The announcer goes on writing to start.err after start has returned, so this file is read
    // again later and no other run in this case may write to it.
    const fs::path out = _root / "start.out", err = _root / "start.err";
    ASSERT_EQ(run("start", out, err), 0) << readAll(err);

    std::smatch m;
    // The matches in m point into this string, so it has to be a named variable that outlives
    // them.
    const std::string exports = readAll(out);
    ASSERT_TRUE(std::regex_search(exports, m,
                                  std::regex("export VESK_BACKEND_URL=(\\S+) VESK_BACKEND_PUBLIC_KEY=(\\S+)")))
        << exports;
    // Copied out at once, because m is used again for the announced link below.
    const std::string url = m[1], key = m[2];
    EXPECT_EQ(url, "http://" + _listen);

    vesk::testing::HttpClient http(url);
    const std::string email = "script.user@example.com";
    const nlohmann::json signup = {{"email", email}, {"password", "local-road-pass"}, {"data", {{"name", "Ada"}}}};
    // No account exists yet, so the public key serves as both the apikey and the bearer token.
    const auto r = http.send("POST", "/auth/v1/signup", signup.dump(),
                             {{"apikey", key}, {"Authorization", "Bearer " + key}});
    ASSERT_EQ(r.status, 200) << r.body;

    // The announcer looks at the outbox a few times a second.
    const std::regex line("backend: mail to " + email + ": (http://\\S+/auth/v1/verify\\S*)");
    std::string announced;
    // Tries for about ten seconds, in up to 100 steps of 100 ms, and stops at the first match. The
    // time limit is tested before the regex, so the last text read may not have been searched when
    // the loop ends.
    for (auto waited = 0ms; waited < 10s && !std::regex_search(announced, m, line); waited += 100ms) {
        std::this_thread::sleep_for(100ms);
        announced = readAll(err);
    }
    // Searches once more to give the verdict after a timeout and to leave m pointing into the
    // final text, from which the link is taken.
    ASSERT_TRUE(std::regex_search(announced, m, line)) << announced;
    const std::string link = m[1];

    const fs::path outbox = _root / "state" / "data" / "outbox";
    int mails = 0;
    for (const auto& entry : fs::directory_iterator(outbox)) {
        // Only finished mails are counted, by their extension; other files in the folder are
        // passed over.
        if (entry.path().extension() != ".eml") continue;
        ++mails;
        EXPECT_NE(readAll(entry.path()).find(link), std::string::npos) << "the announced link is the mail's";
    }
    EXPECT_EQ(mails, 1) << "the mail stays in the outbox";
    const std::string log = readAll(_root / "state" / "backend.log");
    EXPECT_EQ(log.find(link), std::string::npos) << "the link holds a token: never in the service's log";

    // A second start finds everything running and announces nothing twice.
    ASSERT_EQ(run("start", _root / "again.out", _root / "again.err"), 0);
    // Long enough for a few rounds of the announcer, so that a repeated announcement would have
    // been written by now.
    std::this_thread::sleep_for(700ms);
    // Both outputs are joined because a repeat could come from the first start's announcer or from
    // one the second start had added.
    const std::string after = readAll(err) + readAll(_root / "again.err");
    // Counts the matches: a default-made sregex_iterator marks the end, so the distance is the
    // number of announcements in the joined text.
    EXPECT_EQ(std::distance(std::sregex_iterator(after.begin(), after.end(), line), std::sregex_iterator()), 1)
        << after;

    // Stop ends the announcer with the service.
    std::string watcher = readAll(_root / "state" / "mailwatch.pid");
    while (!watcher.empty() && watcher.back() == '\n') watcher.pop_back();
    // With an empty id, kill would fail for want of an argument and the last check would pass
    // without proving anything.
    ASSERT_FALSE(watcher.empty());
    ASSERT_EQ(run("stop", _root / "stop1.out", _root / "stop1.err"), 0);
    // Signal 0 is not delivered; kill only reports whether the process exists. It is asked right
    // after stop returns, so stop has to end the announcer before it finishes.
    EXPECT_NE(std::system(("kill -0 " + watcher + " 2>/dev/null").c_str()), 0);
}

// scripts/launch, which the desktop entry and Launch at Login run: the application gets the local
// backend's address and key as under ./scripts/run, and is not started when the backend is not.
TEST_F(BackendScript, LaunchStartsTheApplicationWithItsBackendOrNotAtAll) {
    const fs::path build = _root / "build";
    fs::create_directories(build / "host");
    // The stub application writes this file when it runs, so its mere existence tells that the
    // application was started.
    const fs::path seen = _root / "app.env";
    {
        // The inner block closes the stream, so the stub is complete on disk and no longer open
        // for writing when the script runs it.
        std::ofstream stub(build / "host" / "veskvoice");
        stub << "#!/bin/sh\n{ echo \"args: $*\"; env; } >" << quoted(seen.string()) << "\n";
    }
    fs::permissions(build / "host" / "veskvoice", fs::perms::owner_all);
    const std::string launch = quoted(std::string(std::getenv("VESK_SOURCE_DIR")) + "/scripts/launch");
    // An address inherited from the developer's shell is removed first, so the one the application
    // sees must come from the script. The case's own variables follow _env and therefore win,
    // which is how the failing run swaps the binary.
    const auto runLaunch = [&](const std::string& env, const std::string& name) {
        return std::system(("env -u VESK_BACKEND_URL VESK_PLATFORM=headless VESK_BUILD_DIR=" + quoted(build.string()) +
                            " " + _env + env + launch + " veskvoice://dashboard >" +
                            quoted((_root / (name + ".out")).string()) + " 2>" +
                            quoted((_root / (name + ".err")).string()))
                               .c_str());
    };

    // A backend that cannot start: a message, and no application.
    EXPECT_NE(runLaunch("VESK_BACKEND_BINARY=" + quoted((_root / "missing").string()) + " ", "failed"), 0);
    // This holds only because the failing run goes first: a successful launch leaves the file
    // behind.
    EXPECT_FALSE(fs::exists(seen)) << "the application started without its backend";
    EXPECT_NE(readAll(_root / "failed.err").find("the application was not started"), std::string::npos)
        << readAll(_root / "failed.err");

    ASSERT_EQ(runLaunch("", "launch"), 0) << readAll(_root / "launch.err");
    const std::string env = readAll(seen);
    // The line break right after the argument shows that nothing was added behind it.
    EXPECT_NE(env.find("args: veskvoice://dashboard\n"), std::string::npos) << env;
    // The line break ends the port, so 4000 would not be taken for a match in 40001.
    EXPECT_NE(env.find("VESK_BACKEND_URL=http://" + _listen + "\n"), std::string::npos) << env;
    EXPECT_TRUE(std::regex_search(env, std::regex("VESK_BACKEND_PUBLIC_KEY=\\S+"))) << env;
    // What the host writes into the autostart entry starts this build the same way.
    EXPECT_NE(env.find("VESK_LAUNCHER=env \"VESK_BUILD_DIR=" + build.string() + "\""), std::string::npos) << env;
    EXPECT_NE(env.find("/scripts/launch\"\n"), std::string::npos) << env;
}

// What the service's get-ai-config answers a new account, as the application asks for it.
nlohmann::json fetchedAiConfig(const std::string& url, const std::string& anonKey) {
    // Each call signs up a new address, ai.config.1, ai.config.2 and so on, because the accounts
    // of earlier calls are still in the same database after a restart.
    static int n = 0;
    vesk::testing::HttpClient http(url);
    const nlohmann::json signup = {{"email", "ai.config." + std::to_string(++n) + "@example.com"},
                                   {"password", "local-road-pass"}};
    const auto account =
        http.send("POST", "/auth/v1/signup", signup.dump(), {{"apikey", anonKey}, {"Authorization", "Bearer " + anonKey}});
    // With exceptions turned off, a body that is not JSON becomes a discarded value, which is not
    // an object and so takes the next branch.
    const auto session = nlohmann::json::parse(account.body, nullptr, false);
    // Without a session the sign-up's answer is returned in place of the configuration: the
    // provider check then fails and prints that answer. The starts that come before these calls
    // set VESK_AUTOCONFIRM=1.
    if (!session.is_object() || !session.contains("access_token")) return {{"signup", account.body}};
    const std::string token = session["access_token"];
    // The apikey header keeps the public key, while the bearer token is now the new account's own.
    const auto r = http.send("POST", "/functions/v1/get-ai-config", R"({"app_version": "0.1.0"})",
                             {{"apikey", anonKey}, {"Authorization", "Bearer " + token}});
    return nlohmann::json::parse(r.body, nullptr, false);
}

std::string providerIds(const nlohmann::json& config) {
    // Joins the ids in the order served, so providers a and b give "a,b". A provider without an id
    // shows as "?", and an answer without a list of providers gives an empty string, which no
    // expected value equals.
    std::string ids;
    if (config.is_object() && config.contains("providers") && config["providers"].is_array())
        for (const auto& p : config["providers"]) ids += (ids.empty() ? "" : ",") + p.value("id", std::string("?"));
    return ids;
}

std::string routingNaming(const std::string& id) {
    // The id is used twice, as the provider's own and as the default for transcription, and the
    // two must agree. The key_name is the entry that keys.json fills in below.
    return nlohmann::json{{"version", 1},
                          {"providers",
                           {{{"id", id}, {"role", "transcription"}, {"base_url", "http://127.0.0.1:9/v1"}, {"model", "w"},
                             {"key_name", "local_api_key"}}}},
                          {"defaults", {{"default_transcription_provider_id", id}}}}
        .dump();
}

std::string exportsOf(const std::string& out, std::string& url, std::string& key) {
    std::smatch m;
    // The caller compares the result with an empty string: on success it is empty and url and key
    // are set, otherwise it is the whole output, which the failed check then prints. url and key
    // stay as they were in that case.
    if (!std::regex_search(out, m, std::regex("VESK_BACKEND_URL=(\\S+) VESK_BACKEND_PUBLIC_KEY=(\\S+)"))) return out;
    url = m[1];
    key = m[2];
    return "";
}

// The routing and keys a first start is given stay with the local backend: a later start without
// them, as the desktop entry or Launch at Login makes it from a login session's bare environment,
// serves the same providers; a start given other files says so and serves those.
TEST_F(BackendScript, KeepsTheAiRoutingAndKeysItWasFirstGivenForEveryLaterStart) {
    constexpr const char* kSecret = "local-provider-secret-5150";
    // Each of these streams is a temporary that closes at the end of its statement, so the files
    // are complete before the script reads them.
    std::ofstream(_root / "routing.json") << routingNaming("local_whisper");
    std::ofstream(_root / "keys.json") << nlohmann::json{{"local_api_key", kSecret}}.dump();
    std::ofstream(_root / "other-routing.json") << routingNaming("other_whisper");
    // An array that is never closed: neither valid JSON nor an object.
    std::ofstream(_root / "broken-routing.json") << "[1, 2";
    const std::string given = "VESK_AUTOCONFIRM=1 VESK_AI_ROUTING=" + quoted((_root / "routing.json").string()) +
                              " VESK_AI_KEYS_FILE=" + quoted((_root / "keys.json").string()) + " ";
    const fs::path kept = _root / "state";

    ASSERT_EQ(run(given, "start", _root / "first.out", _root / "first.err"), 0) << readAll(_root / "first.err");
    EXPECT_NE(readAll(_root / "first.err").find("kept in " + (kept / "ai-routing.json").string()), std::string::npos)
        << readAll(_root / "first.err");
    for (const char* name : {"ai-routing.json", "ai-keys.json"}) {
        ASSERT_TRUE(fs::exists(kept / name)) << name;
        // An exact comparison, not a minimum: the kept files must be 0600, with no right for group
        // or others.
        EXPECT_EQ(fs::status(kept / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << name;
    }
    std::string url, key;
    ASSERT_EQ(exportsOf(readAll(_root / "first.out"), url, key), "");
    nlohmann::json config = fetchedAiConfig(url, key);
    EXPECT_EQ(providerIds(config), "local_whisper") << config.dump();
    EXPECT_EQ(config["keys"].value("local_api_key", ""), kSecret) << "the kept keys reach the service";
    // Stopping here forces the next launch to bring the service up anew, from the kept files
    // alone.
    ASSERT_EQ(run("", "stop", _root / "stop1.out", _root / "stop1.err"), 0);

    // scripts/launch from a login session's environment: no variable names the files any more.
    const fs::path build = _root / "build";
    fs::create_directories(build / "host");
    // The stub application exits at once, so launch has nothing to wait for and the backend can be
    // asked afterwards.
    std::ofstream(build / "host" / "veskvoice") << "#!/bin/sh\nexit 0\n";
    fs::permissions(build / "host" / "veskvoice", fs::perms::owner_all);
    const std::string launch = std::string(std::getenv("VESK_SOURCE_DIR")) + "/scripts/launch";
    // env -i starts from an empty environment, so no variable of the test run can name the files.
    // _env is still appended, which keeps the same state folder, ports and binary as the first
    // start.
    const std::string bare = "env -i HOME=" + quoted(_root.string()) + " PATH=/usr/bin:/bin LANG=C.UTF-8 " +
                             "VESK_PLATFORM=headless VESK_AUTOCONFIRM=1 VESK_BUILD_DIR=" + quoted(build.string()) + " " +
                             _env;
    ASSERT_EQ(std::system((bare + quoted(launch) + " >" + quoted((_root / "launch.out").string()) + " 2>" +
                           quoted((_root / "launch.err").string()))
                              .c_str()),
              0)
        << readAll(_root / "launch.err");
    // Serving the kept files again is not a change and must not be reported as one.
    EXPECT_EQ(readAll(_root / "launch.err").find("changed"), std::string::npos) << readAll(_root / "launch.err");
    // The address is fixed by _env, and the public key from the first start is used again after
    // the restart.
    config = fetchedAiConfig(url, key);
    EXPECT_EQ(providerIds(config), "local_whisper") << config.dump();
    EXPECT_EQ(config["keys"].value("local_api_key", ""), kSecret);

    // Other files: said, and served at once by the restarted service.
    const std::string other =
        "VESK_AUTOCONFIRM=1 VESK_AI_ROUTING=" + quoted((_root / "other-routing.json").string()) + " ";
    // No stop comes before this: the service that answered just above is still running, so start
    // itself has to notice the different routing and act on it.
    ASSERT_EQ(run(other, "start", _root / "other.out", _root / "other.err"), 0) << readAll(_root / "other.err");
    EXPECT_NE(readAll(_root / "other.err").find("the AI routing changed"), std::string::npos)
        << readAll(_root / "other.err");
    config = fetchedAiConfig(url, key);
    EXPECT_EQ(providerIds(config), "other_whisper") << config.dump();
    EXPECT_EQ(config["keys"].value("local_api_key", ""), kSecret) << "the keys were not given again: kept";

    // A file the service would refuse replaces nothing.
    const std::string broken = "VESK_AI_ROUTING=" + quoted((_root / "broken-routing.json").string()) + " ";
    EXPECT_NE(run(broken, "start", _root / "broken.out", _root / "broken.err"), 0);
    EXPECT_NE(readAll(_root / "broken.err").find("not a JSON object"), std::string::npos) << readAll(_root / "broken.err");
    // Compared with the last routing that was accepted, not the first, since other-routing.json
    // had already replaced it.
    EXPECT_EQ(readAll(kept / "ai-routing.json"), readAll(_root / "other-routing.json"));

    // Covers the script's messages from the starts that succeeded and the one that was refused,
    // and the service's own log.
    for (const fs::path& f : {_root / "first.err", _root / "launch.err", _root / "other.err", _root / "broken.err",
                              kept / "backend.log"})
        EXPECT_EQ(readAll(f).find(kSecret), std::string::npos) << "a key is a secret: " << f;
}

// Root's script as a login session without /usr/sbin in PATH runs it.
TEST_F(BackendScript, FindsRunuserWhereDebianKeepsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root runs the cluster through runuser";
    // This PATH comes after _env on the env command line and replaces the inherited one for the
    // script and what it calls.
    ASSERT_EQ(run("PATH=/usr/bin:/bin ", "start", _root / "start.out", _root / "start.err"), 0)
        << readAll(_root / "start.err");
    EXPECT_EQ(readAll(_root / "start.err").find("not found"), std::string::npos) << readAll(_root / "start.err");
}

// A service that cannot start: the cluster started for it is stopped again, and the lines quoted
// are this start's, not an earlier run's.
TEST_F(BackendScript, AServiceThatCannotStartLeavesNoClusterRunningAndQuotesOnlyItsOwnLines) {
    const fs::path stub = _root / "failing-backend";
    // Writes one line that can be recognised and then fails, standing in for a service that gives
    // up during its start.
    std::ofstream(stub) << "#!/bin/sh\necho 'this start: the database is not what it expects'\nexit 3\n";
    fs::permissions(stub, fs::perms::owner_all);
    fs::create_directories(_root / "state");
    // Planted before the first start, so the log already holds a line that must not be quoted. The
    // state folder is made by hand for this reason.
    std::ofstream(_root / "state" / "backend.log") << "an earlier run: backend: stopping\n";

    EXPECT_NE(run("VESK_BACKEND_BINARY=" + quoted(stub.string()) + " ", "start", _root / "start.out",
                  _root / "start.err"),
              0);
    const std::string said = readAll(_root / "start.err");
    EXPECT_NE(said.find("this start: the database is not what it expects"), std::string::npos) << said;
    EXPECT_EQ(said.find("an earlier run"), std::string::npos) << said;
    // Asked before TearDown runs its stop, so a stopped cluster here is the work of the failed
    // start. It writes to after.out because TearDown uses status.out.
    run("", "status", _root / "after.out", _root / "after.err");
    EXPECT_NE(readAll(_root / "after.out").find("postgresql: stopped"), std::string::npos) << readAll(_root / "after.out");
}

// ./scripts/run builds what it starts and nothing else: no test, benchmark or fuzz target, which
// scripts/test builds.
TEST(RunScript, BuildsTheProgramItsLibraryAndTheServiceOnly) {
    char pattern[] = "/tmp/vesk-run-script-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "scripts");
    fs::create_directories(root / "build" / "host");
    // Only run is the real script. It is copied beside stubs of the scripts it calls, so nothing
    // is set up, built or launched for real.
    fs::copy_file(fs::path(std::getenv("VESK_SOURCE_DIR")) / "scripts" / "run", root / "scripts" / "run");
    const fs::path asked = root / "build-arguments";
    // The build stub records its arguments, which are what this case examines. The launch stub
    // prints a word only for --print-exec, and its closing exit 0 keeps a failed comparison from
    // becoming its result.
    const std::map<std::string, std::string> stubs = {
        {"setup", "exit 0"},
        {"build", "echo \"$@\" >" + quoted(asked.string())},
        {"launch", "[ \"${1:-}\" = --print-exec ] && echo launcher; exit 0"}};
    for (const auto& [name, body] : stubs) {
        std::ofstream(root / "scripts" / name) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(root / "scripts" / name, fs::perms::owner_all);
    }
    std::ofstream(root / "build" / "host" / "veskvoice.desktop") << "[Desktop Entry]\nExec=veskvoice\n";
    const std::string home = quoted(root.string());
    // HOME and the XDG folders point into the temporary folder, so what the script installs for
    // the user does not reach the real account.
    ASSERT_EQ(std::system(("env HOME=" + home + " XDG_DATA_HOME=" + home + "/share XDG_CONFIG_HOME=" + home +
                           "/config VESK_BUILD_DIR=" + quoted((root / "build").string()) + " " +
                           quoted((root / "scripts" / "run").string()) + " >/dev/null 2>&1")
                              .c_str()),
              0);
    std::string arguments = readAll(asked);
    while (!arguments.empty() && arguments.back() == '\n') arguments.pop_back();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for the prefix.
    ASSERT_EQ(arguments.rfind("--target ", 0), 0u) << "scripts/run builds named targets, not all: " << arguments;

    // What those targets take in this build, from nothing.
    const fs::path commands = root / "commands";
    // Dropping the nine characters of "--target " leaves the target names, unquoted so that the
    // shell splits them: "--target a b" becomes "a b". ninja's commands tool lists every command
    // these targets depend on without running any, even when the build is up to date.
    ASSERT_EQ(std::system(("ninja -C " + quoted(std::getenv("VESK_BINARY_DIR")) + " -t commands " +
                           arguments.substr(9) + " >" + quoted(commands.string()))
                              .c_str()),
              0);
    const std::string built = readAll(commands);
    // The space after each name ends it, so a longer output name that begins the same way does not
    // count.
    for (const char* output : {"-o host/veskvoice ", "-o app/libvesk_app.so ", "-o backend/vesk-backend "})
        EXPECT_NE(built.find(output), std::string::npos) << "it builds what it runs: " << output;
    for (const char* folder : {"-o tests/", "-o bench/", "-o tools/"})
        EXPECT_EQ(built.find(folder), std::string::npos) << "it builds nothing of " << folder;
    std::error_code ec;
    fs::remove_all(root, ec);
}

// A session with another XDG_CACHE_HOME still builds with the user's compiler cache; a cache the
// user names stays theirs.
TEST(BuildScript, KeepsTheUsersCompilerCacheWhateverXdgCacheHomeSays) {
    char pattern[] = "/tmp/vesk-build-script-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "bin");
    fs::create_directories(root / "build");
    std::ofstream(root / "build" / "build.ninja");
    const fs::path seen = root / "seen";
    // Stands in for cmake: says which cache the compiler would use.
    std::ofstream(root / "bin" / "cmake") << "#!/bin/sh\necho \"${CCACHE_DIR:-unset}\" >>" << quoted(seen.string())
                                          << "\n";
    fs::permissions(root / "bin" / "cmake", fs::perms::owner_all);
    const std::string script = quoted(std::string(std::getenv("VESK_SOURCE_DIR")) + "/scripts/build");
    // The stub's folder comes first in PATH, so the script finds it before a real cmake.
    // CCACHE_DIR is removed here, and the second run sets it again behind this prefix.
    const std::string common = "env -u CCACHE_DIR HOME=" + quoted(root.string()) +
                               " PATH=" + quoted((root / "bin").string()) +
                               ":/usr/bin:/bin VESK_BUILD_DIR=" + quoted((root / "build").string()) + " ";
    ASSERT_EQ(std::system((common + "XDG_CACHE_HOME=/tmp/elsewhere " + script).c_str()), 0);
    ASSERT_EQ(std::system((common + "CCACHE_DIR=/tmp/named-cache " + script).c_str()), 0);
    // An exact match of the whole file: each run must call cmake once, the first with the cache
    // under HOME despite XDG_CACHE_HOME, the second with the folder it was given.
    EXPECT_EQ(readAll(seen), (root / ".cache" / "ccache").string() + "\n/tmp/named-cache\n");
    std::error_code ec;
    fs::remove_all(root, ec);
}

// A checkout whose parent folder only its owner may enter, as /root is: the cluster's owner
// (postgres, when root runs the script) must still reach the cluster. Another user runs the
// service from a copy installed in their own closed folder, the program beside its migrations,
// as this build may sit where they cannot enter.
class BackendScriptInClosedHome : public ::testing::Test {
protected:
    void TearDown() override {
        // Empty when the case was skipped or no folder could be made; there is then nothing to
        // remove and no guard to disarm.
        if (_home.empty()) return;
        const std::string status = readAll(_home / "status.out");
        removeScriptCluster(status);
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
            // Without options, copy takes the files lying directly in the folder and leaves out
            // subfolders.
            fs::copy(vesk::testing::backendSqlDir(), prefix / "share" / "vesk-backend" / "sql");
            binary = prefix / "bin" / "vesk-backend";
            // Has to follow the copying, as files made later by root would not belong to the user.
            ASSERT_EQ(std::system(("chown -R " + user + " " + quoted(_home.string())).c_str()), 0);
        }
        // Replaces the mode with exactly 0700, so even passing through is denied to others.
        fs::permissions(_home, fs::perms::owner_all, fs::perm_options::replace);

        // No VESK_DATA_DIR is given, unlike in the other fixture: where the data goes when the
        // checkout is closed is the script's own choice, and that choice is under test.
        const std::string listen = "127.0.0.1:" + std::to_string(vesk::testing::freePort());
        const std::string env = "env VESK_PG_PORT=" + std::to_string(vesk::testing::freePort()) +
                                " VESK_BACKEND_LISTEN=" + listen + " VESK_BACKEND_BINARY=" + quoted(binary.string()) + " ";
        // Placed before env, so the variables are set inside the other user's process and do not
        // depend on what runuser passes on.
        const std::string as = user.empty() ? "" : "runuser -u " + user + " -- ";
        _guard = std::make_unique<vesk::testing::ExitGuard>(
            scriptEndCommand(as + env + quoted((checkout / "scripts" / "backend").string()), _home.string()));
        const auto run = [&](const std::string& command, const std::string& name) {
            // The outputs go to a folder every user may write, so the script's user needs no rights on them.
            return std::system((as + env + quoted((checkout / "scripts" / "backend").string()) + " " + command + " >" +
                                quoted((_home / (name + ".out")).string()) + " 2>" +
                                quoted((_home / (name + ".err")).string()))
                                   .c_str());
        };
        // Made beforehand and handed to the user; a redirection empties an existing file but
        // leaves its owner as it is.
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
        // Asked between start and stop, because the check below wants to see the service running
        // and TearDown finds the cluster through this same text.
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
        // A status of 0 is no HTTP status: it means that no answer came from the address that
        // served the sign-up a moment ago.
        EXPECT_EQ(vesk::testing::HttpClient(url).get("/auth/v1/user").status, 0) << "stop ends the service";
    }

    fs::path _home;
    std::unique_ptr<vesk::testing::ExitGuard> _guard;
};

TEST_F(BackendScriptInClosedHome, StartsAndStopsForThisUser) {
    startAndStopAs("");
    // Only root's run has another user, postgres, owning the cluster, so only then is the place
    // outside the closed folder checked.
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
        // Takes the first account with an id from 1000 to 59999, which passes over root, system
        // accounts and nobody at 65534.
        if (pw->pw_uid >= 1000 && pw->pw_uid < 60000) {
            // Copied into the string, since the entry lies in storage that later calls on the user
            // database may overwrite.
            user = pw->pw_name;
            break;
        }
    }
    ::endpwent();
    if (user.empty()) GTEST_SKIP() << "this machine has no normal user";
    startAndStopAs(user);
}

} // namespace
