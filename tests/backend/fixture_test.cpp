// The test fixture's own promises, which every test that starts the service relies on: a service
// that ends with a fault fails the case it ran in (or, shared, the run), and the clusters and
// services a test starts end with it however it ends, a kill at its time limit included.
#include "support/pg/backend_fixture.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk::testing::BackendEnvironment;
using vesk::testing::BackendOptions;
using vesk::testing::BackendProcess;
using vesk::testing::PgCluster;

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

// A child of this process that has ended, all its threads too, and waits to be reaped.
bool endedChild(int pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool zombie(int pid) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Ended: gone, or a zombie that only waits for whoever took it over to reap it.
bool processGone(int pid) { return pid > 0 && (!fs::exists("/proc/" + std::to_string(pid)) || zombie(pid)); }

template <class Condition>
bool waitFor(Condition done, std::chrono::seconds bound) {
    for (auto deadline = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < deadline;) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/vesk-fixture-test-XXXXXX";
        if (::mkdtemp(pattern)) _path = pattern;
    }
    ~TempFolder();
    [[nodiscard]] const fs::path& path() const { return _path; }
    // A temporary folder (TMPDIR) for the probes' clusters and services, which the sweeps of the
    // tests around, looking in /tmp, never take: only the guard or sweep under test may end them.
    // The cluster's owner, postgres when the test runs as root, passes through.
    [[nodiscard]] fs::path probesTemp() const {
        const fs::path tmp = _path / "tmp";
        fs::create_directories(tmp);
        for (const auto& folder : {_path, tmp}) {
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        }
        return tmp;
    }

private:
    fs::path _path;
};

// TMPDIR set for a scope, as the probes have it; the scope holds no thread of its own.
class TemporaryFolderIs {
public:
    explicit TemporaryFolderIs(const fs::path& folder) {
        if (const char* old = std::getenv("TMPDIR")) _old = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolderIs() {
        if (_old) ::setenv("TMPDIR", _old->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    TemporaryFolderIs(const TemporaryFolderIs&) = delete;
    TemporaryFolderIs& operator=(const TemporaryFolderIs&) = delete;

private:
    std::optional<std::string> _old;
};

// Nothing a probe started outlives the folder, also when a test failed before its end.
TempFolder::~TempFolder() {
    if (fs::exists(_path / "tmp")) {
        const TemporaryFolderIs probesTemp(_path / "tmp");
        vesk::testing::sweepEndedTests();
    }
    std::error_code ec;
    fs::remove_all(_path, ec);
}

// The real service behind a shell that adds a fault: a status of its own on SIGTERM, or a line
// in its log as a sanitizer writes it.
fs::path wrapper(const fs::path& folder, const std::string& name, const std::string& body) {
    const fs::path script = folder / name;
    std::ofstream(script) << "#!/bin/sh\nreal=" << quoted(vesk::testing::backendBinary()) << "\n" << body;
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

const char* kExit66 = "\"$real\" \"$@\" & child=$!\n"
                      "trap 'kill -s TERM \"$child\"; wait \"$child\"; exit 66' TERM\n"
                      "wait \"$child\"\n";

std::string reporting(const std::string& line) {
    return "[ \"$1\" = --print-anon-key ] || echo '" + line + "'\nexec \"$real\" \"$@\"\n";
}

// ---- The probes: cases run only by the tests below, in a process of their own.

// The shared service started from VESK_PROBE_BACKEND, when set; it ends with the run.
TEST(ServiceProbe, DISABLED_SharedServiceRunsThroughACase) {
    BackendOptions options;
    if (const char* binary = std::getenv("VESK_PROBE_BACKEND")) options.binary = binary;
    (void)BackendEnvironment::shared(options);
}

// The shared service crashes in the middle of a case.
TEST(ServiceProbe, DISABLED_SharedServiceCrashesDuringACase) {
    auto& backend = BackendEnvironment::shared().backend();
    const int pid = backend.pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGSEGV);
    ASSERT_TRUE(waitFor([&] { return endedChild(pid); }, 20s));
}

// Names what it started in VESK_PROBE_REPORT, then waits to be killed.
TEST(ServiceProbe, DISABLED_HoldsItsClusterAndServiceUntilKilled) {
    auto& env = BackendEnvironment::shared();
    std::string postmaster = readAll(env.cluster().root() + "/data/postmaster.pid");
    postmaster = postmaster.substr(0, postmaster.find('\n'));
    {
        std::ofstream report(std::string(std::getenv("VESK_PROBE_REPORT")) + ".part");
        report << env.cluster().root() << '\n'
               << postmaster << '\n'
               << fs::path(env.backend().dataDir()).parent_path().string() << '\n'
               << env.backend().pid() << '\n';
    }
    fs::rename(std::string(std::getenv("VESK_PROBE_REPORT")) + ".part", std::getenv("VESK_PROBE_REPORT"));
    std::this_thread::sleep_for(300s);
}

struct ProbeRun {
    int status = -1;
    std::string output;
};

// Runs one probe to its end.
ProbeRun runProbe(const std::string& name, const std::string& env, const fs::path& folder) {
    const fs::path out = folder / (name + ".out");
    ProbeRun run;
    run.status = std::system((env + " " + quoted(self()) + " --gtest_also_run_disabled_tests --gtest_filter=ServiceProbe.DISABLED_"
                              + name + " >" + quoted(out.string()) + " 2>&1")
                                 .c_str());
    run.output = readAll(out);
    return run;
}

// What a holding probe started, from its report.
struct Held {
    std::string clusterRoot, serviceRoot;
    int postmaster = 0, service = 0;
};

std::optional<Held> readReport(const fs::path& report) {
    std::ifstream in(report);
    Held h;
    if (!(in >> h.clusterRoot >> h.postmaster >> h.serviceRoot >> h.service)) return std::nullopt;
    return h;
}

void expectAllGone(const Held& held) {
    EXPECT_TRUE(waitFor([&] { return processGone(held.postmaster); }, 60s)) << "the postmaster runs on";
    EXPECT_TRUE(waitFor([&] { return processGone(held.service); }, 30s)) << "the service runs on";
    EXPECT_TRUE(waitFor([&] { return !fs::exists(held.clusterRoot); }, 30s)) << held.clusterRoot;
    EXPECT_TRUE(waitFor([&] { return !fs::exists(held.serviceRoot); }, 30s)) << held.serviceRoot;
}

// ---- The tests.

class ServiceFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() { _cluster = PgCluster::start(); }
    static void TearDownTestSuite() { _cluster.reset(); }
    static std::unique_ptr<PgCluster> _cluster;
    TempFolder _folder;
};
std::unique_ptr<PgCluster> ServiceFaults::_cluster;

TEST_F(ServiceFaults, AServiceThatEndsWithAFaultFailsItsCase) {
    struct Case {
        std::string name, script, failure;
    };
    const std::vector<Case> cases = {
        {"exit-66", kExit66, "stopped, exit status 66"},
        {"thread-race", reporting("WARNING: ThreadSanitizer: data race (pid=1)"), "ThreadSanitizer: data race"},
        {"undefined", reporting("backend/src/x.cpp:1:2: runtime error: signed integer overflow"),
         "runtime error: signed integer overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackendOptions options;
        options.binary = wrapper(_folder.path(), c.name, c.script).string();
        EXPECT_NONFATAL_FAILURE(
            {
                auto backend = BackendProcess::start(*_cluster, options);
                (void)backend->url();
            },
            c.failure);
    }
    // A service that crashes before its stop.
    EXPECT_NONFATAL_FAILURE(
        {
            auto backend = BackendProcess::start(*_cluster);
            ::kill(backend->pid(), SIGSEGV);
            waitFor([&] { return endedChild(backend->pid()); }, 20s);
        },
        "ended on its own, killed by signal 11");
    // And one that stops cleanly fails nothing.
    auto clean = BackendProcess::start(*_cluster);
    EXPECT_TRUE(clean->stop());
    EXPECT_EQ(clean->takeFaults(), "");
}

TEST_F(ServiceFaults, TheSharedServiceFailsTheCaseOrTheRunItFaultedIn) {
    const fs::path exit66 = wrapper(_folder.path(), "exit-66", kExit66);
    const ProbeRun stopped = runProbe("SharedServiceRunsThroughACase", "VESK_PROBE_BACKEND=" + quoted(exit66.string()),
                                      _folder.path());
    EXPECT_NE(stopped.status, 0) << stopped.output;
    EXPECT_NE(stopped.output.find("the shared service: vesk-backend stopped, exit status 66"), std::string::npos)
        << stopped.output;

    const ProbeRun crashed = runProbe("SharedServiceCrashesDuringACase", "", _folder.path());
    EXPECT_NE(crashed.status, 0) << crashed.output;
    EXPECT_NE(crashed.output.find("ended on its own, killed by signal 11"), std::string::npos) << crashed.output;
    EXPECT_NE(crashed.output.find("[  FAILED  ] ServiceProbe.DISABLED_SharedServiceCrashesDuringACase"),
              std::string::npos)
        << crashed.output;

    const ProbeRun clean = runProbe("SharedServiceRunsThroughACase", "", _folder.path());
    EXPECT_EQ(clean.status, 0) << clean.output;
}

// CTest ends an entry at its time limit with a kill that no code of the test sees.
TEST(TestCleanUp, AnEntryKilledAtItsLimitLeavesNoClusterOrServiceBehind) {
    TempFolder folder;
    const fs::path report = folder.path() / "report";
    std::ofstream(folder.path() / "CTestTestfile.cmake")
        << "add_test(held \"" << self()
        << "\" --gtest_also_run_disabled_tests --gtest_filter=ServiceProbe.DISABLED_HoldsItsClusterAndServiceUntilKilled)\n"
        << "set_tests_properties(held PROPERTIES TIMEOUT 25 ENVIRONMENT \"VESK_SOURCE_DIR="
        << std::getenv("VESK_SOURCE_DIR") << ";VESK_BINARY_DIR=" << std::getenv("VESK_BINARY_DIR")
        << ";VESK_PROBE_REPORT=" << report.string() << ";TMPDIR=" << folder.probesTemp().string() << "\")\n";
    const fs::path out = folder.path() / "ctest.out";
    const int status = std::system((quoted(std::getenv("VESK_CTEST")) + " --test-dir " + quoted(folder.path().string())
                                    + " >" + quoted(out.string()) + " 2>&1")
                                       .c_str());
    EXPECT_NE(status, 0);
    EXPECT_NE(readAll(out).find("Timeout"), std::string::npos) << readAll(out);
    const auto held = readReport(report);
    ASSERT_TRUE(held) << "the probe did not start its cluster and service in time:\n" << readAll(out);
    expectAllGone(*held);
}

// A test killed with its guards (or a machine stopped under it) leaves its folders; the next test
// that starts a cluster ends what they hold and removes them.
TEST(TestCleanUp, TheNextStartSweepsWhatAKilledTestAndItsGuardsLeft) {
    TempFolder folder;
    const fs::path report = folder.path() / "report";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("VESK_PROBE_REPORT=" + report.string());
    env.push_back("TMPDIR=" + folder.probesTemp().string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = self(), all = "--gtest_also_run_disabled_tests",
                filter = "--gtest_filter=ServiceProbe.DISABLED_HoldsItsClusterAndServiceUntilKilled";
    char* argv[] = {program.data(), all.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder.path() / "probe.out").c_str(),
                                     O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t probe = -1;
    ASSERT_EQ(::posix_spawn(&probe, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{probe};
    std::optional<Held> held;
    ASSERT_TRUE(waitFor([&] { return (held = readReport(report)).has_value(); }, 90s))
        << readAll(folder.path() / "probe.out");

    // The guards first (each names the folder it guards), then the probe.
    int guards = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string command = readAll(e.path() / "cmdline");
        if (command.find("vesk-exit-guard") == std::string::npos
            || (command.find(held->clusterRoot) == std::string::npos
                && command.find(held->serviceRoot) == std::string::npos)) {
            continue;
        }
        ::kill(std::atoi(name.c_str()), SIGKILL);
        ++guards;
    }
    EXPECT_EQ(guards, 2) << "one guard for the cluster, one for the service";
    ::kill(probe, SIGKILL);
    ::waitpid(probe, nullptr, 0);
    std::this_thread::sleep_for(1s);
    ASSERT_FALSE(processGone(held->postmaster)) << "with its guard gone, the cluster stays until a sweep";

    const TemporaryFolderIs probesTemp(folder.probesTemp());
    const auto next = PgCluster::start();
    expectAllGone(*held);
}

} // namespace
