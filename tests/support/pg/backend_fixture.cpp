/*
 * Gives tests a throwaway PostgreSQL cluster and a service process running against it, each in its
 * own temporary folder. Cleanup has three layers: the destructors, an ExitGuard shell that acts
 * when this process dies first, and sweepEndedTests, which clears what both left behind. They rely
 * on mark files that name a process by pid and start time. BackendProcess gathers faults (bad
 * exits, sanitizer reports in the log) until takeFaults hands them over. BackendEnvironment shares
 * one cluster and one service across a whole binary and turns those faults into test failures.
 */
#include "support/pg/backend_fixture.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vesk::testing {
namespace fs = std::filesystem;
namespace {

// A variable that is set but empty counts as unset.
std::string env(const char* name, const std::string& fallback = "") {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// A file that cannot be opened reads as empty text; log() depends on this before the first launch,
// when there is no log yet.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string randomHex(std::size_t n) {
    std::random_device rd;
    std::string out;
    static const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) out += hex[rd() % 16];
    return out;
}

// PostgreSQL refuses to run as root, so under root its programs go through runuser and its files
// are handed to the postgres user.
bool runningAsRoot() { return ::geteuid() == 0; }

// Runs argv (through runuser as postgres when asked and running as root), output to logFile.
pid_t spawn(std::vector<std::string> argv, const std::string& logFile, bool asPostgres,
            const std::map<std::string, std::string>& extraEnv = {}) {
    if (asPostgres && runningAsRoot()) argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Comes after the open of stdout, because it copies that descriptor: both streams end up in
    // the log file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        const std::string key = kv.substr(0, kv.find('='));
        // Inherited variables that extraEnv also names are left out, so the child sees one value
        // for each name, the one from extraEnv.
        if (!extraEnv.count(key)) envStrings.push_back(kv);
    }
    for (const auto& [k, v] : extraEnv) envStrings.push_back(k + "=" + v);
    // Pointers are taken only now that envStrings is complete; adding another string could move
    // the earlier ones and leave the pointers dangling.
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

int run(const std::vector<std::string>& argv, const std::string& logFile, bool asPostgres) {
    const pid_t pid = spawn(argv, logFile, asPostgres);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program killed by a signal has no exit status and is reported as -1, which callers treat
    // like any other non-zero result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string postgresBinDir() {
    if (auto d = env("VESK_PG_BINDIR"); !d.empty()) return d;
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error code, a missing folder gives an empty walk instead of an exception, so the
    // search ends at the clearer message below.
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        if (fs::exists(e.path() / "bin" / "initdb")) found.push_back(e.path() / "bin");
    }
    if (found.empty()) throw std::runtime_error("PostgreSQL server programs not found (install postgresql)");
    std::sort(found.begin(), found.end());
    return found.back().string();
}

void giveToPostgres(const std::string& path) {
    // Without root the server runs as the current user, who already owns the files.
    if (!runningAsRoot()) return;
    const passwd* pw = ::getpwnam("postgres");
    if (!pw) throw std::runtime_error("no postgres system user to run PostgreSQL as");
    if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + path + " to postgres");
}

std::string makeTempDir(const std::string& prefix) {
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    return pattern;
}

bool portAccepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A shell word that stays one word whatever it holds.
std::string shellQuoted(const std::string& s) {
    // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
    // quote added and the word reopened: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// When the process started, in clock ticks since boot: with the pid, it names one process for good.
std::optional<unsigned long long> startTime(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid <= 0 || !std::getline(stat, line)) return std::nullopt;
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last one.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 2)); // from the third field, the state
    std::string field;
    // Skips fields 3 to 21, nineteen of them, so the next read yields field 22, the start time.
    for (int i = 3; i < 22 && fields >> field; ++i) {}
    unsigned long long ticks = 0;
    if (!(fields >> ticks)) return std::nullopt;
    return ticks;
}

// A file naming a process: "<pid> <start time>".
void writeMark(const std::string& file, int pid) {
    // A process that is already gone is written with start time 0. When it is looked up later,
    // startTime gives no value, which does not equal 0, so the mark counts as ended.
    std::ofstream(file) << pid << ' ' << startTime(pid).value_or(0) << '\n';
}

bool markNamesARunningProcess(const std::string& file) {
    std::ifstream in(file);
    int pid = 0;
    unsigned long long start = 0;
    // The pid alone would not do: the system may have given it to another process since, but that
    // one has a different start time.
    return in >> pid >> start && startTime(pid) == start;
}

// Run by a cluster's guard and by a sweep: the server (woken first, a paused one only takes
// signals it can act on once continued) stopped at once, and its folder gone.
std::string clusterEndCommand(const std::string& root, const std::string& binDir) {
    // The commands are separate lines, so a failing one does not keep the next from running:
    // without a pid file the stop is skipped and the folder still goes. The minus before the pid
    // addresses the process group the postmaster leads. pg_ctl runs as postgres under root because
    // it refuses root itself.
    const std::string data = shellQuoted(root + "/data");
    const std::string as = runningAsRoot() ? "runuser -u postgres -- " : "";
    return "pm=$(head -n 1 " + data + "/postmaster.pid 2>/dev/null) && kill -s CONT -- \"-$pm\" 2>/dev/null\n"
           "[ -f " + data + "/postmaster.pid ] && " + as + shellQuoted(binDir + "/pg_ctl") + " -D " + data
           + " -m immediate -w -t 30 stop\n"
             "rm -rf " + shellQuoted(root) + "\n";
}

// Run by a service's guard and by a sweep: the service named by its mark killed, and its folder gone.
std::string serviceEndCommand(const std::string& root) {
    // The shell counterpart of markNamesARunningProcess. awk strips everything up to the last ")
    // ", which makes field 3 of the stat line its $1 and the start time, field 22, its $20. If the
    // mark is missing or the times differ, nothing is killed and only the folder is removed.
    const std::string mark = shellQuoted(root + "/service");
    return "if read -r pid start < " + mark
           + " 2>/dev/null && [ \"$(awk '{ sub(/.*\\) /, \"\"); print $20 }' /proc/\"$pid\"/stat 2>/dev/null)\" = \"$start\" ]; then\n"
             "  kill -s KILL \"$pid\"\n"
             "fi\n"
             "rm -rf " + shellQuoted(root) + "\n";
}


// The lines of sanitizer reports in text, and a few after each: what the report is about.
std::string sanitizerReports(const std::string& text) {
    static const std::array<const char*, 6> kMarks = {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                                                      "ERROR: LeakSanitizer",     "WARNING: MemorySanitizer",
                                                      ": runtime error: ",        "ERROR: UndefinedBehaviorSanitizer"};
    std::istringstream lines(text);
    std::string line, out;
    int after = 0;
    while (std::getline(lines, line)) {
        const bool report = std::any_of(kMarks.begin(), kMarks.end(),
                                        [&](const char* m) { return line.find(m) != std::string::npos; });
        if (report) after = 12;
        if (after > 0) {
            out += line + "\n";
            --after;
        }
    }
    return out;
}

std::string lastLines(const std::string& text, int count) {
    std::size_t end = text.size();
    // A final newline ends the last line and does not start an empty one. For "a\nb\nc\n" and a
    // count of 2, start steps back from 5 to 3 and then to 1, and the result begins at 2:
    // "b\nc\n". With fewer lines than asked for, start reaches 0 and the whole text is returned.
    if (end > 0 && text[end - 1] == '\n') --end;
    std::size_t start = end;
    while (count-- > 0 && start > 0) {
        const auto newline = text.rfind('\n', start - 1);
        start = newline == std::string::npos ? 0 : newline;
    }
    return text.substr(start == 0 ? 0 : start + 1);
}

} // namespace

// A test's guards can be gone with it (killed too, or the machine stopped). A folder without an
// owner's mark is one being made, or one kept on purpose (VESK_TEST_KEEP).
void sweepEndedTests() {
    std::error_code ec;
    std::vector<fs::path> ended;
    // Other tests make and remove folders here meanwhile: no error of the walk is one of ours.
    for (fs::directory_iterator it(fs::temp_directory_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("vesk-pg-", 0) != 0 && name.rfind("vesk-backend-", 0) != 0) continue;
        std::error_code missing;
        // Both conditions matter: a folder with no mark is left alone, and so is one whose owner
        // still runs.
        if (fs::is_regular_file(it->path() / "owner", missing)
            && !markNamesARunningProcess((it->path() / "owner").string())) {
            ended.push_back(it->path());
        }
    }
    // Removal waits until the walk is over, so the walk is not disturbed by it. The commands are
    // the ones the guards run, so a server or service that outlived its test is stopped as well,
    // not just stripped of its folder.
    for (const auto& path : ended) {
        const bool cluster = path.filename().string().rfind("vesk-pg-", 0) == 0;
        const std::string root = path.string();
        const std::string command = cluster ? clusterEndCommand(root, postgresBinDir()) : serviceEndCommand(root);
        (void)std::system(("sh -c " + shellQuoted(command) + " >/dev/null 2>&1").c_str());
    }
}

ExitGuard::ExitGuard(const std::string& command) {
    // A socket rather than a pipe: disarming a guard that is gone already must not raise SIGPIPE.
    int ends[2];
    // Close-on-exec keeps this process's end out of the programs it starts. If one of them, or the
    // guard itself, held a copy, the stream would stay open after this process died and the guard
    // would wait on.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("no socket for an exit guard");
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // One byte, "x", disarms; the end of the stream without it means this process has ended.
    std::string script = "[ \"$(head -c 1)\" = x ] && exit 0\n" + command;
    // Everything execve needs is built before the fork, because allocating memory in the child of
    // a threaded process can deadlock.
    std::string shell = "/bin/sh", dashC = "-c", name = "vesk-exit-guard";
    char* argv[] = {shell.data(), dashC.data(), script.data(), name.data(), nullptr};
    // Twice forked, so the guard is no descendant of this process: CTest ends an entry at its
    // limit by killing the entry's whole tree of processes. Between fork and exec only calls safe
    // in a child of a threaded process.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        // The middle process leaves at once, which keeps the waitpid below short and hands the
        // guard to another parent.
        if (::fork() != 0) ::_exit(0);
        ::dup2(ends[1], STDIN_FILENO);
        ::dup2(nothing, STDOUT_FILENO);
        ::dup2(nothing, STDERR_FILENO);
        ::execve("/bin/sh", argv, environ);
        ::_exit(127);
    }
    ::close(ends[1]);
    ::close(nothing);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ::close(ends[0]);
        throw std::runtime_error("cannot start an exit guard");
    }
    // Held open for as long as the guard is armed; the kernel closes it when this process ends,
    // however that happens.
    _socket = ends[0];
}

void ExitGuard::disarm() {
    // A second call finds -1 and does nothing, so disarming twice is harmless.
    if (_socket < 0) return;
    (void)::send(_socket, "x", 1, MSG_NOSIGNAL);
    ::close(_socket);
    _socket = -1;
}

std::string scriptEndCommand(const std::string& script, const std::string& folder) {
    // The cluster's path is read from the script's status before the stop. The case pattern limits
    // the removal to folders below /var/lib/veskvoice-pg: an empty answer, or a path elsewhere,
    // matches nothing and is left alone.
    return "pg=$(" + script + " status 2>/dev/null | sed -n 's/^cluster: //p')\n" + script
           + " stop >/dev/null 2>&1\n"
             "case \"$pg\" in /var/lib/veskvoice-pg/*) rm -rf \"$pg\" ;; esac\n"
             "rm -rf '"
           + folder + "'\n";
}

void removeScriptCluster(const std::string& status) {
    std::smatch m;
    // At least one character must follow the last slash, so the parent folder by itself does not
    // match. For "cluster: /var/lib/veskvoice-pg/t1", m[1] is the path without the label.
    if (!std::regex_search(status, m, std::regex("cluster: (/var/lib/veskvoice-pg/\\S+)"))) return;
    std::error_code ec;
    std::filesystem::remove_all(m[1].str(), ec);
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 lets the kernel choose, and getsockname reads the choice back. The socket is closed
    // before returning, so another process can take the port before the caller uses it; that is
    // why both start methods try several times, with a new port each time.
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string backendBinary() {
    if (auto b = env("VESK_BACKEND_BINARY"); !b.empty()) return b;
    return env("VESK_BINARY_DIR", ".") + "/backend/vesk-backend";
}

std::string backendSqlDir() { return env("VESK_SOURCE_DIR", ".") + "/backend/sql"; }

std::unique_ptr<PgCluster> PgCluster::start() {
    sweepEndedTests();
    std::unique_ptr<PgCluster> c(new PgCluster());
    c->_root = makeTempDir("vesk-pg-");
    c->_binDir = postgresBinDir();
    // Mark and guard come before any server process, so a test that dies during initdb or the
    // start is cleaned up as well.
    writeMark(c->_root + "/owner", ::getpid());
    c->_guard = std::make_unique<ExitGuard>(clusterEndCommand(c->_root, c->_binDir));
    ::chmod(c->_root.c_str(), 0755);
    const std::string data = c->_root + "/data";
    const std::string sock = c->_root + "/sock";
    fs::create_directories(sock);
    giveToPostgres(c->_root);
    giveToPostgres(sock);
    const std::string log = c->_root + "/postgres.log";
    { std::ofstream touch(log); }
    // pg_ctl opens this file itself, as postgres when run under root, so the file must exist and
    // belong to that user beforehand.
    giveToPostgres(log);
    // With trust authentication the server asks for no password, which is why url() carries none.
    if (run({c->_binDir + "/initdb", "-D", data, "-A", "trust", "-U", "postgres", "-E", "UTF8", "--locale=C",
             "--no-sync"},
            log, true)
        != 0) {
        throw std::runtime_error("initdb failed:\n" + readFile(log));
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        c->_port = freePort();
        // The socket folder inside the root keeps clusters running side by side apart. The sync
        // settings give up surviving a machine crash for speed, which costs nothing for data
        // thrown away after the run.
        const std::string options = "-p " + std::to_string(c->_port) + " -k " + sock
                                    + " -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off"
                                      " -c full_page_writes=off -c max_connections=200";
        if (run({c->_binDir + "/pg_ctl", "-D", data, "-o", options, "-l", log, "-w", "-t", "60", "start"}, log, true)
            == 0) {
            return c;
        }
    }
    throw std::runtime_error("PostgreSQL did not start:\n" + readFile(log));
}

PgCluster::~PgCluster() {
    if (!_root.empty()) {
        const std::string log = _root + "/postgres.log";
        // A zero port means no start was attempted and there is no server to stop.
        if (_port) (void)run({_binDir + "/pg_ctl", "-D", _root + "/data", "-m", "immediate", "-w", "stop"}, log, true);
        std::error_code ec;
        fs::remove_all(_root, ec);
    }
    // Disarmed last: if this process dies during the stop or the removal, the guard still finishes
    // the work.
    if (_guard) _guard->disarm();
}

// pg_ctl reuses the options of the previous start, so the port and with it url() stay valid. Open
// connections are cut by the fast mode and have to be made again.
void PgCluster::restart() const {
    const std::string log = _root + "/postgres.log";
    if (run({_binDir + "/pg_ctl", "-D", _root + "/data", "-l", log, "-m", "fast", "-w", "-t", "60", "restart"}, log, true)
        != 0) {
        throw std::runtime_error("PostgreSQL did not restart:\n" + readFile(log));
    }
}

namespace {

// The postmaster (the first line of its pid file) and its children.
void signalCluster(const std::string& data, int signal) {
    std::ifstream pidFile(data + "/postmaster.pid");
    int postmaster = 0;
    pidFile >> postmaster;
    if (postmaster <= 0) return;
    std::vector<int> pids = {postmaster};
    for (const auto& e : fs::directory_iterator("/proc")) {
        // Entries that are not processes, such as "self", convert to 0 and are skipped.
        const int pid = std::atoi(e.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        // The parent's pid follows the closing parenthesis, a space, the state letter and another
        // space, hence + 4: in "90 (postgres) S 77 ..." that is where 77 begins. A process that
        // vanished during the walk leaves an empty line and is passed over.
        if (close != std::string::npos && std::atoi(line.c_str() + close + 4) == postmaster) pids.push_back(pid);
    }
    // The children first, so none of them is left running behind a stopped parent.
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) ::kill(*it, signal);
}

} // namespace

// A stopped server keeps its sockets: the kernel may still complete new connections, but nothing
// answers on them, so clients see a hang rather than a refusal.
void PgCluster::pause() const { signalCluster(_root + "/data", SIGSTOP); }

void PgCluster::resume() const { signalCluster(_root + "/data", SIGCONT); }

std::string PgCluster::url(const std::string& database) const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(_port) + "/" + database;
}

void PgCluster::createDatabase(const std::string& name) const {
    // CREATE DATABASE takes no parameter for the name, so it is pasted into the statement and has
    // to be checked first: "vesk_2" passes, "Vesk" throws.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char ch) {
            return std::islower(ch) || std::isdigit(ch) || ch == '_';
        })) {
        throw std::invalid_argument("database names are [a-z0-9_]");
    }
    pqxx::connection c(url());
    // CREATE DATABASE cannot run inside a transaction block. An existing database is left as it
    // is, so several services can be started on one.
    pqxx::nontransaction t(c);
    if (t.exec_params("SELECT 1 FROM pg_database WHERE datname = $1", name).empty()) {
        t.exec("CREATE DATABASE " + name); // the name was checked above
    }
}

std::optional<std::string> PgCluster::query(const std::string& database, const std::string& sql) const {
    pqxx::connection c(url(database));
    pqxx::nontransaction t(c);
    const auto r = t.exec(sql);
    // Only the first column of the first row is returned, and no rows and a NULL there look the
    // same to the caller. Without a transaction, statements that change something take effect at
    // once.
    if (r.empty() || r[0][0].is_null()) return std::nullopt;
    return r[0][0].as<std::string>();
}

FrozenUserRow::FrozenUserRow(const PgCluster& cluster, const std::string& uid) : _cluster(cluster) {
    // The id is pasted into the trigger's condition below, so anything but lowercase hex digits
    // and dashes is refused.
    if (uid.empty() || uid.find_first_not_of("0123456789abcdef-") != std::string::npos)
        throw std::invalid_argument("not a user id: " + uid);
    static int n = 0;
    // Process id and counter make the name unique, so several rows can be frozen at once, even by
    // different processes on one database.
    const std::string name = "frozen_row_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
    _function = "public." + name;
    _cluster.query("vesk", "CREATE FUNCTION " + _function
                               + "() RETURNS trigger LANGUAGE plpgsql AS "
                                 "$$BEGIN RAISE EXCEPTION 'this row is frozen'; END$$");
    _cluster.query("vesk", "CREATE TRIGGER " + name + " BEFORE UPDATE ON public.users FOR EACH ROW WHEN (OLD.id = '"
                               + uid + "') EXECUTE FUNCTION " + _function + "()");
}

FrozenUserRow::~FrozenUserRow() {
    try {
        // CASCADE takes the trigger along with its function. An exception must not leave a
        // destructor, so a database that is already gone is ignored.
        _cluster.query("vesk", "DROP FUNCTION " + _function + "() CASCADE");
    } catch (...) {}
}

std::unique_ptr<BackendProcess> BackendProcess::start(const PgCluster& cluster, const BackendOptions& options) {
    sweepEndedTests();
    cluster.createDatabase(options.database);
    std::unique_ptr<BackendProcess> b(new BackendProcess());
    b->_root = makeTempDir("vesk-backend-");
    writeMark(b->_root + "/owner", ::getpid());
    b->_guard = std::make_unique<ExitGuard>(serviceEndCommand(b->_root));
    const std::string binary = options.binary.empty() ? backendBinary() : options.binary;
    b->_dataDir = b->_root + "/data";
    b->_outboxDir = b->_dataDir + "/outbox";
    b->_logFile = b->_root + "/backend.log";
    b->_jwtSecret = "test-secret-" + randomHex(40);
    std::map<std::string, std::string> environment = options.env;
    // Set after the copy, so it wins over a VESK_JWT_SECRET in the options.
    environment["VESK_JWT_SECRET"] = b->_jwtSecret;

    {
        const std::string keyFile = b->_root + "/anon-key";
        // Runs with the same environment as the service will, so the printed key belongs to the
        // same secret. spawn sends both output streams to the file, so after a failure it holds
        // the program's message, which goes into the exception.
        const pid_t pid = spawn({binary, "--print-anon-key"}, keyFile, false, environment);
        int status = 0;
        ::waitpid(pid, &status, 0);
        b->_anonKey = readFile(keyFile);
        while (!b->_anonKey.empty() && (b->_anonKey.back() == '\n' || b->_anonKey.back() == '\r'))
            b->_anonKey.pop_back();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || b->_anonKey.empty()) {
            throw std::runtime_error("vesk-backend --print-anon-key failed: " + b->_anonKey);
        }
    }
    b->_env = environment;
    for (int attempt = 0; attempt < 3; ++attempt) {
        b->_port = freePort();
        b->_argv = {binary,
                    "--listen",
                    "127.0.0.1:" + std::to_string(b->_port),
                    "--database-url",
                    cluster.url(options.database),
                    "--data-dir",
                    b->_dataDir,
                    "--sql-dir",
                    backendSqlDir()};
        // Placed after the fixed arguments and kept in _argv, so a restart passes the same flags.
        b->_argv.insert(b->_argv.end(), options.args.begin(), options.args.end());
        if (b->launch()) return b;
        // Only a port taken in the meantime is worth another try; any other failure would repeat
        // itself.
        if (b->log().find("cannot listen") == std::string::npos) break;
    }
    throw std::runtime_error("vesk-backend did not start:\n" + b->log());
}

bool BackendProcess::launch() {
    // Readiness is the new process's own line, not one left in the log by an earlier run.
    const std::size_t logged = log().size();
    _pid = spawn(_argv, _logFile, false, _env);
    // Names the new process for the guard and for a sweep; without it they would remove the folder
    // and leave the service running.
    writeMark(_root + "/service", _pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // The process has ended before it was ready. waitpid has collected it, so the pid is
        // forgotten at once and not signalled later.
        if (::waitpid(_pid, &status, WNOHANG) == _pid) {
            _pid = -1;
            return false;
        }
        // Both are required: another program might hold the port, and the line alone does not show
        // that connections get through. With 900 bytes logged before the launch, the search starts
        // at 900.
        if (portAccepts(_port) && log().find("listening on", logged) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

// A deliberate kill is not recorded as a fault, unlike a death noticed by stop() or running().
// Waiting collects the process, so its port is released before a restart.
void BackendProcess::kill() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGKILL);
    int status = 0;
    ::waitpid(_pid, &status, 0);
    _pid = -1;
    std::remove((_root + "/service").c_str());
}

void BackendProcess::restart() {
    // launch() reuses _argv and _env, so the address, the secret and the data folder stay the same
    // and clients can simply reconnect.
    stop();
    // The port was ours a moment ago; a brief wait covers a socket still being released.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (launch()) return;
        if (log().find("cannot listen") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("vesk-backend did not start again:\n" + log());
}

BackendProcess::~BackendProcess() {
    stop();
    // The order matters: stop() lets a sanitizer write its report, takeFaults() reads the log, and
    // only then is the folder with the log removed.
    if (const std::string faults = takeFaults(); !faults.empty()) ADD_FAILURE() << faults;
    std::error_code ec;
    // VESK_TEST_KEEP keeps the service's folder (log, outbox) for a look after a failure; without
    // the owner's mark, no sweep takes it.
    if (!_root.empty() && env("VESK_TEST_KEEP").empty()) fs::remove_all(_root, ec);
    else if (!_root.empty()) fs::remove(_root + "/owner", ec);
    if (_guard) _guard->disarm();
}

// A service stopped under a sanitizer writes its reports first, so the bound is generous.
constexpr auto kStopBound = std::chrono::seconds(20);

bool BackendProcess::stop() {
    if (_pid <= 0) return true;
    int status = 0;
    // An end that happened before anyone asked is recorded as the service's own doing, even though
    // it is noticed only here.
    if (::waitpid(_pid, &status, WNOHANG) == _pid) {
        ended(status, false);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ::kill(_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopBound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(_pid, &status, WNOHANG) == _pid) {
            ended(status, true);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, &status, 0);
    _pid = -1;
    std::remove((_root + "/service").c_str());
    // Having to use SIGKILL is a fault in itself, so a service that hangs on shutdown fails the
    // test.
    _faults += "vesk-backend did not stop within " + std::to_string(kStopBound.count()) + " s of SIGTERM\n";
    return false;
}

bool BackendProcess::running() {
    int status = 0;
    // Asking also collects an ended process and records how it ended, so a crash shows up in the
    // next takeFaults().
    if (_pid > 0 && ::waitpid(_pid, &status, WNOHANG) == _pid) ended(status, false);
    return _pid > 0;
}

void BackendProcess::ended(int status, bool stopping) {
    _pid = -1;
    std::remove((_root + "/service").c_str());
    // Exit status 0 is no fault, even when nobody asked the service to stop. A crash on its own
    // reads "vesk-backend ended on its own, killed by signal 11".
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    _faults += std::string("vesk-backend ") + (stopping ? "stopped" : "ended on its own") + ", "
               + (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                    : "killed by signal " + std::to_string(WTERMSIG(status)))
               + "\n";
}

std::string BackendProcess::takeFaults() {
    const std::string text = log();
    // Only text added since the last call is searched, so a report is handed over once: with 500
    // characters checked and 800 in the log, the last 300 are looked at.
    const std::string fresh = text.size() > _logChecked ? text.substr(_logChecked) : std::string();
    _logChecked = text.size();
    std::string out = std::exchange(_faults, {});
    if (const std::string reports = sanitizerReports(fresh); !reports.empty())
        out += "vesk-backend's log holds a sanitizer report:\n" + reports;
    // The tail is taken from the whole log and added only when there is a fault, so an empty
    // result means nothing went wrong.
    if (!out.empty()) out += "its log ends:\n" + lastLines(text, 15);
    return out;
}

std::string BackendProcess::log() const { return readFile(_logFile); }

std::vector<std::string> BackendProcess::mails() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code, an outbox that does not exist yet counts as no mail.
    for (const auto& e : fs::directory_iterator(_outboxDir, ec)) {
        if (e.path().extension() == ".eml") files.push_back(e.path());
    }
    // The walk has no set order; sorting by file name gives one, and "last" in lastMailTo means
    // last in it.
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(readFile(f.string()));
    return out;
}

std::optional<std::string> BackendProcess::lastMailTo(const std::string& address) const {
    const auto all = mails();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        // Matches a complete header line, so an address that merely begins or ends with the one
        // asked for is not taken.
        if (it->find("\r\nTo: " + address + "\r\n") != std::string::npos) return *it;
    }
    return std::nullopt;
}

std::string firstLink(const std::string& mail) {
    auto start = mail.find("http://");
    if (start == std::string::npos) start = mail.find("https://");
    if (start == std::string::npos) return "";
    const auto end = mail.find_first_of(" \r\n", start);
    return mail.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

namespace {

// The shared service's faults: after each case, what it gained during the case (a report, an end
// of its own), in that case; at the end of the run, how it stops.
class SharedServiceCaseCheck : public ::testing::EmptyTestEventListener {
public:
    explicit SharedServiceCaseCheck(BackendProcess& backend) : _backend(backend) {}
    // running() comes first so that a crash during the case is already among the faults.
    // googletest calls listeners in reverse order at the end of a test, so this one, appended
    // later, adds its failure before the default printer reports the result.
    void OnTestEnd(const ::testing::TestInfo&) override {
        (void)_backend.running();
        if (const std::string faults = _backend.takeFaults(); !faults.empty()) ADD_FAILURE() << faults;
    }

private:
    BackendProcess& _backend;
};

class SharedServiceEndCheck : public ::testing::Environment {
public:
    explicit SharedServiceEndCheck(BackendProcess& backend) : _backend(backend) {}
    void TearDown() override {
        (void)_backend.stop();
        // stop() has already run, so a bad exit status and reports written during shutdown are
        // included.
        if (const std::string faults = _backend.takeFaults(); !faults.empty())
            ADD_FAILURE() << "the shared service: " << faults;
    }

private:
    BackendProcess& _backend;
};

} // namespace

BackendEnvironment& BackendEnvironment::shared(const BackendOptions& options) {
    // Built by the first call, whose options count; later calls return the same pair and ignore
    // theirs. The first call has to come before RUN_ALL_TESTS, since googletest sets up its
    // environments there. It also takes ownership of the two objects created with new.
    static BackendEnvironment env = [&] {
        BackendEnvironment e;
        e._cluster = PgCluster::start();
        e._backend = BackendProcess::start(*e._cluster, options);
        ::testing::UnitTest::GetInstance()->listeners().Append(new SharedServiceCaseCheck(*e._backend));
        ::testing::AddGlobalTestEnvironment(new SharedServiceEndCheck(*e._backend));
        return e;
    }();
    return env;
}

} // namespace vesk::testing
