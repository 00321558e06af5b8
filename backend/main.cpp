#include "src/backend_app.h"
#include "src/config.h"
#include "src/http_server.h"
#include "src/jwt.h"
#include "src/log.h"

#include <pqxx/except>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

extern char** environ;

namespace {

constexpr int kMappedBlock = 128 * 1024;

} // namespace

int main(int argc, char** argv) {
    using namespace vesk::backend;
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    const ConfigResult parsed = parseConfig(argc, argv, env);
    if (!parsed.config) {
        std::fprintf(stderr, "vesk-backend: %s\n", parsed.error.c_str());
        return 2;
    }
    const Config& config = *parsed.config;
    if (config.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (config.printAnonKey) {
        std::puts(Jwt(config.jwtSecret).anonKey().c_str());
        return 0;
    }

    // Signals are taken by one thread, so stopping the server happens outside a signal handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A write past a file size limit fails as one past a full disk does, answered, not fatal.
    std::signal(SIGXFSZ, SIG_IGN);
    // Large blocks (held bodies, row answers) are mapped and given back whole when freed: left to
    // glibc's own reckoning the threshold rises past them, and a burst of held bodies would stay
    // resident in the heap for good.
    mallopt(M_MMAP_THRESHOLD, kMappedBlock);
    // Every open connection is a descriptor; the soft limit often sits far below the connection cap.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        const rlim_t wanted = static_cast<rlim_t>(config.maxConnections) + 256;
        if (files.rlim_cur < wanted) {
            files.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
    }

    // Stored objects, mails and greetings are the users' own: nothing the service writes is for
    // other local accounts, also in a data folder made by an earlier version.
    ::umask(0077);
    std::error_code ec;
    std::filesystem::create_directories(config.dataDir, ec);
    if (!ec) std::filesystem::permissions(config.dataDir, std::filesystem::perms::owner_all, ec);
    if (ec) {
        std::fprintf(stderr, "vesk-backend: cannot create the data folder %s\n", config.dataDir.c_str());
        return 1;
    }

    BackendApp app(config);
    try {
        app.start();
    } catch (const pqxx::broken_connection&) {
        std::fprintf(stderr, "vesk-backend: cannot connect to the database\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vesk-backend: start-up failed: %s\n", e.what());
        return 1;
    }

    HttpServer server(app);
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        logLine("backend", "stopping");
        server.stop();
    });
    const bool ok = server.listen();
    if (!ok) {
        std::fprintf(stderr, "vesk-backend: cannot listen on %s:%d\n", config.listenHost.c_str(), config.listenPort);
        // Wakes the waiter's sigwait, which waits for this very signal; nothing is terminated.
        pthread_kill(waiter.native_handle(), SIGTERM); // NOLINT(bugprone-bad-signal-to-kill-thread)
    }
    waiter.join();
    return ok ? 0 : 1;
}
