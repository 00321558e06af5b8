#pragma once

// What a shared test main does around the tests beyond making the application. A binary that
// needs more says so once, at namespace scope in one of its sources:
//
//   VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice");
//
// The backend main (`vesk_add_test(... BACKEND)`) then starts the service with `backendArgs`.

#include <QString>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// Where the service's confirmation links point: allowed by the service, never reached.
inline constexpr const char* kSiteUrl = "http://127.0.0.1:9/site";
inline constexpr const char* kSupportEmail = "help@vesk.example";

// Confirmed sign-ups and no practical rate limit: what most tests over the service want.
inline std::vector<std::string> defaultBackendArgs(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--autoconfirm", "--rate-limit", "100000", "--site-url", kSiteUrl};
    args.insert(args.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return args;
}

// The service's command line and environment as the backend main starts it.
struct BackendLaunch {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
};

// What the tests may need of the running service before they start.
struct RunningBackend {
    std::string url;
    std::string anonKey;
};

struct MainSetup {
    // The standard folders (home, configuration, data, runtime) in a throw-away folder.
    bool privateFolders = false;
    // Only the configuration folder in a throw-away folder, with Qt's test paths.
    bool privateConfig = false;
    // Set on the application once it exists.
    QString applicationName;
    // Runs once the application exists, before the tests (fonts, say).
    std::function<void()> afterApplication;
    // Backend main only: the service's flags, then a last look at its options before it
    // starts (a provider double's file), then what the tests need of the running service.
    std::vector<std::string> backendArgs = defaultBackendArgs();
    std::function<void(BackendLaunch&)> prepareBackend;
    std::function<void(const RunningBackend&)> backendStarted;
};

inline MainSetup& mainSetup() {
    static MainSetup setup;
    return setup;
}

inline bool registerMainSetup(MainSetup setup) {
    mainSetup() = std::move(setup);
    return true;
}

} // namespace vesk::test

#define VESK_TEST_MAIN(...)                                                                        \
    [[maybe_unused]] static const bool veskTestMainRegistered =                                    \
        ::vesk::test::registerMainSetup(::vesk::test::MainSetup{__VA_ARGS__})
