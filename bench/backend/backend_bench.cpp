// Drives vesk-backend on loopback: a signed-in read of the users row and an upsert of a
// dictionary row, from a few client threads; prints throughput and latency percentiles. Then the
// same read from one fresh connection at a time while 4096 half-open connections from 64
// addresses (127.0.1.x) trickle a byte now and then: the latency a normal client sees under that
// attack.
// The users-row read from raw clients is set against PostgreSQL's own rate for the same statement
// (pgbench, as many clients as threads), each for the same few seconds. Everything (PostgreSQL,
// the service, the clients, pgbench) is pinned to VESK_BENCH_CORES (default "0,1").
//
//   build-*/bench/backend/backend_bench [requests per scenario] [client threads]
//   build-*/bench/backend/backend_bench attacks  (VESK_BENCH_ATTACKS=ci for rows c and i only)
//
// "attacks" runs only the loads hostile clients can put on the service: failed sign-ins, a stopped
// database under upserts, held 10 MB bodies, downloads nobody reads, trickling heads past the
// connection cap, keyless sockets, a wide select list, reads after a restart, large JSON bodies, a
// full table, one user's large reads, the body budget split by five addresses, a burst of right
// passwords, uploads while the database is stopped. For each it gives the latency of a fresh
// client's request that needs no database and the service's peak resident memory, and where a
// row says so what the rightful clients beside the load got. VESK_BINARY_DIR picks the service's
// build, so an older one can be measured by the same bench; VESK_BENCH_SERVICE_CORES pins the
// service apart from the load (run the bench itself under taskset for the load's cores).

#include "support/pg/backend_fixture.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

struct Figures {
    double seconds = 0;
    std::vector<double> latenciesMs;
    int failures = 0;
};

cpu_set_t coreSet(const std::string& list, int& count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::stringstream s(list);
    count = 0;
    for (std::string c; std::getline(s, c, ',');) {
        CPU_SET(std::stoi(c), &set);
        ++count;
    }
    return set;
}

void pinToCores(const std::string& list) {
    int count = 0;
    const cpu_set_t set = coreSet(list, count);
    if (count && sched_setaffinity(0, sizeof set, &set) == 0) std::printf("bench: pinned to cores %s\n", list.c_str());
}

// Every thread of a running process onto the cores: the service apart from the load it is put under.
void pinProcess(int pid, const std::string& list) {
    int count = 0;
    const cpu_set_t set = coreSet(list, count);
    DIR* d = count ? ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str()) : nullptr;
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        if (const int tid = std::atoi(e->d_name); tid > 0) sched_setaffinity(tid, sizeof set, &set);
    }
    ::closedir(d);
    std::printf("bench: service pinned to cores %s\n", list.c_str());
}

struct User {
    std::string id;
    std::string token;
};

User signIn(httplib::Client& c, const std::string& anon, int n) {
    const std::string email = "bench-" + std::to_string(n) + "@example.test";
    const httplib::Headers h = {{"apikey", anon}};
    const json creds = {{"email", email}, {"password", "bench-password-1"}};
    c.Post("/auth/v1/signup", h, creds.dump(), "application/json");
    auto r = c.Post("/auth/v1/token?grant_type=password", h, creds.dump(), "application/json");
    if (!r || r->status != 200)
        throw std::runtime_error("sign-in failed: " + (r ? std::to_string(r->status) + " " + r->body : "no answer"));
    const auto s = json::parse(r->body);
    return {s["user"]["id"], s["access_token"]};
}

// `total` requests spread over `threads` threads, each with a client of its own from `connect`;
// with `until`, as many as fit before it instead.
template <typename Connect, typename Request>
Figures drive(int total, int threads, Connect connect, Request request,
              std::optional<Clock::time_point> until = std::nullopt) {
    Figures f;
    std::vector<std::vector<double>> lat(threads);
    std::atomic<int> next{0}, failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            auto c = connect();
            for (int i; until ? Clock::now() < *until && ((i = next++), true) : (i = next++) < total;) {
                const auto t0 = Clock::now();
                if (!request(*c, i)) ++failures;
                lat[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
        });
    }
    for (auto& th : pool) th.join();
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& l : lat) f.latenciesMs.insert(f.latenciesMs.end(), l.begin(), l.end());
    std::sort(f.latenciesMs.begin(), f.latenciesMs.end());
    f.failures = failures;
    return f;
}

template <typename Request>
Figures run(const std::string& url, int total, int threads, const std::vector<User>& users, Request request) {
    return drive(
        total, threads,
        [&] {
            auto c = std::make_unique<httplib::Client>(url);
            c->set_keep_alive(true);
            c->set_tcp_nodelay(true);
            return c;
        },
        [&](httplib::Client& c, int i) { return request(c, users[static_cast<std::size_t>(i) % users.size()], i); });
}

// A keep-alive connection that sends prepared bytes and reads the answer's status: the load
// generator costs little of the cores it shares with the service, as pgbench's clients do.
class RawConnection {
public:
    // From 127.0.0.1, or from source (a 127.x.y.z address) when one is given.
    explicit RawConnection(int port, std::uint32_t source = 0) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (source != 0) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(source);
            if (::bind(_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) throw std::runtime_error("bind failed");
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval wait{30, 0}; // an answer that never comes ends the exchange
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
    }
    ~RawConnection() { ::close(_fd); }
    // The status of the answer, 0 when none came.
    int exchange(const std::string& request) {
        if (::send(_fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
        std::size_t headEnd;
        while ((headEnd = _buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return 0;
        }
        const int status = std::atoi(_buffer.c_str() + 9);
        std::size_t length = 0;
        if (const auto at = _buffer.find("Content-Length: "); at != std::string::npos && at < headEnd)
            length = std::strtoull(_buffer.c_str() + at + 16, nullptr, 10);
        while (_buffer.size() < headEnd + 4 + length) {
            if (!fill()) return 0;
        }
        _buffer.erase(0, headEnd + 4 + length);
        return status;
    }

private:
    bool fill() {
        char chunk[16384];
        const ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        _buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    int _fd = -1;
    std::string _buffer;
};

// The prepared requests in turn for `seconds`, each thread on a raw connection of its own.
Figures runRaw(int port, double seconds, int threads, const std::vector<std::string>& requests, int expected) {
    return drive(
        0, threads, [&] { return std::make_unique<RawConnection>(port); },
        [&](RawConnection& c, int i) {
            return c.exchange(requests[static_cast<std::size_t>(i) % requests.size()]) == expected;
        },
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

// CPU seconds (user and system) of a process from /proc, with its reaped children's when asked.
double cpuSeconds(int pid, bool withChildren) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::stringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    // Fields 14 to 17 of the stat line (utime, stime, cutime, cstime), counted after the name.
    if (f.size() < 15) return 0;
    double ticks = std::stod(f[11]) + std::stod(f[12]);
    if (withChildren) ticks += std::stod(f[13]) + std::stod(f[14]);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct ProcessInfo {
    int pid = 0;
    int parent = 0;
    std::string name;
    std::string cmdline; // arguments joined by blanks
};

std::vector<ProcessInfo> processes() {
    std::vector<ProcessInfo> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        ProcessInfo p{pid, 0, "", ""};
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        p.name = line.substr(open + 1, close - open - 1);
        p.parent = std::atoi(line.c_str() + close + 4);
        std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
        std::getline(cmd, p.cmdline);
        std::replace(p.cmdline.begin(), p.cmdline.end(), '\0', ' ');
        out.push_back(std::move(p));
    }
    ::closedir(d);
    return out;
}

// Where the CPU time of one scenario went: the bench's own process (its client threads and the
// children it reaped, such as pgbench), the service, and PostgreSQL (the server process of the
// cluster on the port, its live backends and those it reaped).
class CpuShares {
public:
    CpuShares(int servicePort, int postgresPort) {
        const std::string listenArgument = ":" + std::to_string(servicePort) + " ";
        const std::string portArgument = " -p " + std::to_string(postgresPort) + " ";
        for (const auto& p : processes()) {
            if (p.parent == ::getpid() && (p.cmdline + " ").find(listenArgument) != std::string::npos) _service = p.pid;
            if (p.name == "postgres" && (p.cmdline + " ").find(portArgument) != std::string::npos) _postmaster = p.pid;
        }
    }
    struct Sample {
        double client = 0, service = 0, postgres = 0;
    };
    [[nodiscard]] Sample sample() const {
        Sample s;
        rusage self{}, children{};
        ::getrusage(RUSAGE_SELF, &self);
        ::getrusage(RUSAGE_CHILDREN, &children);
        const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
        s.client = seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime)
                   + seconds(children.ru_stime);
        if (_service) s.service = cpuSeconds(_service, false);
        if (_postmaster) {
            s.postgres = cpuSeconds(_postmaster, true);
            for (const auto& p : processes()) {
                if (p.parent == _postmaster) s.postgres += cpuSeconds(p.pid, false);
            }
        }
        return s;
    }
    // "CPU per request: ..." for what happened between the two samples.
    static std::string perRequest(const Sample& before, const Sample& after, double requests) {
        const double client = (after.client - before.client) / requests * 1e6;
        const double service = (after.service - before.service) / requests * 1e6;
        const double postgres = (after.postgres - before.postgres) / requests * 1e6;
        char text[160];
        std::snprintf(text, sizeof text, "CPU per request %5.0f us: client %4.0f, service %4.0f, PostgreSQL %4.0f",
                      client + service + postgres, client, service, postgres);
        return text;
    }
    [[nodiscard]] static double total(const Sample& before, const Sample& after) {
        return after.client - before.client + after.service - before.service + after.postgres - before.postgres;
    }

private:
    int _service = 0;
    int _postmaster = 0;
};

double percentile(const Figures& f, double p) {
    if (f.latenciesMs.empty()) return 0;
    return f.latenciesMs[std::min(f.latenciesMs.size() - 1, static_cast<std::size_t>(p * f.latenciesMs.size()))];
}

void report(const char* name, const Figures& f, double referenceRps) {
    const double rps = f.latenciesMs.size() / f.seconds;
    std::printf("%-28s %7zu req  %8.0f req/s  p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms  failures %d", name,
                f.latenciesMs.size(), rps, percentile(f, 0.50), percentile(f, 0.99),
                f.latenciesMs.empty() ? 0.0 : f.latenciesMs.back(), f.failures);
    if (referenceRps > 0) std::printf("  (%.2f of reference)", rps / referenceRps);
    std::printf("\n");
}

// Connections that send a request line and one header, then only a byte now and then.
class Tricklers {
public:
    Tricklers(int port, int addresses, int perAddress) {
        for (int i = 0; i < addresses * perAddress; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 256 + 1 + static_cast<unsigned>(i / perAddress));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) throw std::runtime_error("bind failed");
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                throw std::runtime_error("connect failed");
            const std::string start = "GET /rest/v1/users HTTP/1.1\r\nHost: bench\r\nX-Slow: ";
            (void)!::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
            _fds.push_back(fd);
        }
    }
    ~Tricklers() {
        for (int fd : _fds) ::close(fd);
    }
    void trickle() { (void)!::send(_fds[_next++ % _fds.size()], "x", 1, MSG_NOSIGNAL); }

private:
    std::vector<int> _fds;
    std::size_t _next = 0;
};

// One request per fresh connection while the tricklers hold theirs; gives up after three that
// get no answer within five seconds.
Figures underTrickle(const std::string& url, int port, int total, const User& u, const std::string& anon) {
    Tricklers slow(port, 64, 64);
    Figures f;
    const auto start = Clock::now();
    for (int i = 0; i < total && f.failures < 3; ++i) {
        slow.trickle();
        httplib::Client c(url);
        c.set_connection_timeout(5, 0);
        c.set_read_timeout(5, 0);
        const auto t0 = Clock::now();
        auto r = c.Get(("/rest/v1/users?select=*&id=eq." + u.id).c_str(),
                       httplib::Headers{{"apikey", anon}, {"Authorization", "Bearer " + u.token}});
        if (!r || r->status != 200) ++f.failures;
        f.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(f.latenciesMs.begin(), f.latenciesMs.end());
    return f;
}

// How long the raw-client read and pgbench each run.
constexpr int kSameStatementSeconds = 5;

struct PgbenchRun {
    double tps = 0;
    double transactions = 0;
};

// PostgreSQL's own rate for the statement behind a users-row read, from pgbench with as many
// clients as the bench has threads, on the same cores; no rate when pgbench is not there.
PgbenchRun pgbenchRate(int port, const std::string& database, const std::string& uid, int clients) {
    const char* dir = std::getenv("VESK_PG_BINDIR");
    std::string pgbench = dir ? std::string(dir) + "/pgbench" : "";
    if (pgbench.empty()) {
        FILE* found = ::popen("ls /usr/lib/postgresql/*/bin/pgbench 2>/dev/null | sort | tail -1", "r");
        char line[512] = "";
        if (found && std::fgets(line, sizeof line, found)) pgbench = line;
        if (found) ::pclose(found);
        while (!pgbench.empty() && (pgbench.back() == '\n' || pgbench.back() == ' ')) pgbench.pop_back();
    }
    if (pgbench.empty()) return {};
    char script[] = "/tmp/vesk-bench-XXXXXX";
    const int fd = ::mkstemp(script);
    if (fd < 0) return {};
    // The uid is a UUID the service issued, so it can stand in the text as it is.
    const std::string sql = "SELECT coalesce(json_agg(row_to_json(u)), '[]')::text AS rows FROM (SELECT * FROM public.users "
                            "WHERE id = '" + uid + "'::uuid AND (NULL::uuid IS NULL OR id = NULL::uuid) LIMIT 1) u;\n";
    (void)!::write(fd, sql.data(), sql.size());
    ::close(fd);
    const std::string command = pgbench + " -n -M prepared -T " + std::to_string(kSameStatementSeconds) + " -c " + std::to_string(clients) + " -j "
                                + std::to_string(std::min(clients, 4)) + " -f " + script + " -h 127.0.0.1 -p "
                                + std::to_string(port) + " -U postgres " + database + " 2>&1";
    PgbenchRun run;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        char line[512];
        const char* processed = "number of transactions actually processed: ";
        while (std::fgets(line, sizeof line, out)) {
            if (std::strncmp(line, "tps = ", 6) == 0 && run.tps == 0) run.tps = std::atof(line + 6);
            if (std::strncmp(line, processed, std::strlen(processed)) == 0)
                run.transactions = std::atof(line + std::strlen(processed));
        }
        ::pclose(out);
    }
    ::unlink(script);
    return run;
}


// A socket from 127.0.x.y to the service; blocking, with time-outs for both directions.
int openFrom(int port, std::uint32_t source, int timeoutSeconds, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    timeval t{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    // The port is chosen at connect, for the whole address pair: many short connections from one
    // address would otherwise meet their own earlier ones still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

constexpr std::uint32_t address(int b, int c, int d) { return (127u << 24) | (b << 16) | (c << 8) | d; }

// The service's resident memory in MB, from /proc.
double residentMb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

struct Probe {
    Figures figures;
    double peakMb = 0;
};

// A fresh connection from an address of its own every 20 ms for `seconds`: GET /nope, which needs
// no database; an answer that does not come within five seconds is a failure.
Probe probe(int port, int pid, double seconds) {
    Probe p;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const std::string request = "GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto start = Clock::now();
    for (int i = 0; Clock::now() < until; ++i) {
        p.peakMb = std::max(p.peakMb, residentMb(pid));
        const auto t0 = Clock::now();
        bool ok = false;
        const int fd = openFrom(port, address(0, 9, 1 + i % 200), 5);
        if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char answer[512];
            const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
            ok = n > 12 && std::strncmp(answer + 9, "404", 3) == 0;
        }
        if (fd >= 0) ::close(fd);
        if (!ok) ++p.figures.failures;
        p.figures.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    p.figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(p.figures.latenciesMs.begin(), p.figures.latenciesMs.end());
    return p;
}

void reportAttack(const char* name, const Probe& p) {
    std::printf("%-44s fresh client p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  failures %3d of %3zu  peak RSS %6.0f MB\n",
                name, percentile(p.figures, 0.5), percentile(p.figures, 0.99),
                p.figures.latenciesMs.empty() ? 0.0 : p.figures.latenciesMs.back(), p.figures.failures,
                p.figures.latenciesMs.size(), p.peakMb);
}

int servicePid(int port) {
    const std::string listenArgument = ":" + std::to_string(port) + " ";
    for (const auto& p : processes()) {
        if (p.parent == ::getpid() && (p.cmdline + " ").find(listenArgument) != std::string::npos) return p.pid;
    }
    return 0;
}

// Blocks until every byte went or the socket failed.
void sendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// count sockets, the t-th from source(t), each sent the bytes of first(t) and left open.
template <typename Source, typename First>
std::vector<int> openSending(int port, int count, Source source, First first, int receiveBuffer = 0) {
    std::vector<int> fds;
    for (int t = 0; t < count; ++t) {
        const int fd = openFrom(port, source(t), 5, receiveBuffer);
        if (fd < 0) continue;
        const std::string bytes = first(t);
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    return fds;
}

// Until done: every period, `bytes` more to each of senders and what came read off each of readers.
std::thread feedEvery(const std::vector<int>& senders, std::size_t bytes, std::chrono::milliseconds period,
                      const std::atomic<bool>& done, const std::vector<int>& readers = {}) {
    return std::thread([&senders, &readers, &done, bytes, period] {
        const std::string piece(bytes, ' ');
        char drop[4096];
        while (!done) {
            for (int fd : senders) (void)!::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int fd : readers) (void)!::recv(fd, drop, sizeof drop, MSG_DONTWAIT);
            std::this_thread::sleep_for(period);
        }
    });
}

// A password sign-in as bytes, on a connection it closes.
std::string signInRequest(const std::string& anon, const std::string& email, const std::string& password) {
    const std::string body = json{{"email", email}, {"password", password}}.dump();
    return "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + anon
           + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

// rows dictionary entries of the user, perUpsert at a time.
void storeDictionary(httplib::Client& c, const std::string& anon, const User& u, int rows, int perUpsert) {
    c.set_read_timeout(60, 0);
    for (int done = 0; done < rows;) {
        json batch = json::array();
        for (; done < rows && static_cast<int>(batch.size()) < perUpsert; ++done) {
            char id[40];
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", done);
            batch.push_back({{"id", u.id.substr(0, 24) + std::string(id).substr(24)}, {"user_id", u.id},
                             {"word", "word " + std::to_string(done)}, {"replacement", nullptr},
                             {"is_replacement", false}, {"is_starred", false}, {"is_shared", false},
                             {"created_at", "2024-03-01T09:30:15.123"}});
        }
        auto r = c.Post("/rest/v1/dictionary?on_conflict=id",
                        httplib::Headers{{"apikey", anon}, {"Authorization", "Bearer " + u.token},
                                         {"Prefer", "resolution=merge-duplicates"}},
                        batch.dump(), "application/json");
        if (!r || r->status >= 300) std::printf("bench: dictionary rows not stored: %d\n", r ? r->status : 0);
    }
}

// VESK_BENCH_ATTACKS ("c,i") runs only those rows, to set two builds side by side quickly.
bool wanted(char row) {
    const char* only = std::getenv("VESK_BENCH_ATTACKS");
    return !only || std::strchr(only, row) != nullptr;
}

int attacks() {
    auto cluster = vesk::testing::PgCluster::start();
    vesk::testing::BackendOptions options;
    // Rate limits and upload quotas out of the way: each load stays within what one client may do,
    // and every held body is held, none refused for its sender's quota.
    options.args = {"--autoconfirm", "--rate-limit", "1000000", "--upload-limit", "1000000",
                    "--upload-bytes-limit", "1000000000000"};
    auto backend = vesk::testing::BackendProcess::start(*cluster, options);
    const int port = backend->port();
    const int pid = servicePid(port);
    const std::string anon = backend->anonKey();
    httplib::Client setup(backend->url());
    const User user = signIn(setup, anon, 0);
    // VESK_BENCH_SERVICE_CORES puts the service on cores of its own, away from the attacking load.
    if (const char* own = std::getenv("VESK_BENCH_SERVICE_CORES")) pinProcess(pid, own);
    std::printf("bench: attacks on %s (service pid %d)\n", backend->url().c_str(), pid);
    reportAttack("quiet", probe(port, pid, 2));

    // (a) 64 parallel failed password sign-ins from 64 addresses, five rounds.
    if (wanted('a')) {
        std::atomic<bool> done{false};
        std::vector<std::thread> load;
        const std::string request = signInRequest(anon, "bench-0@example.test", "not-the-password");
        std::atomic<int> attacking{64};
        for (int t = 0; t < 64; ++t) {
            load.emplace_back([&, t] {
                for (int round = 0; round < 5 && !done; ++round) {
                    const int fd = openFrom(port, address(0, 6, 1 + t), 30);
                    if (fd < 0) continue;
                    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                    char answer[4096];
                    while (::recv(fd, answer, sizeof answer, 0) > 0) {
                    }
                    ::close(fd);
                }
                --attacking;
            });
        }
        // Meanwhile the owner signs in with the right password, one after another, each time from
        // an address that got nothing wrong: how long each takes while the attack lasts.
        Figures owner;
        std::thread signIns([&] {
            const std::string ownRequest = signInRequest(anon, "bench-0@example.test", "bench-password-1");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (int i = 0; attacking > 0 && i < 200; ++i) {
                const auto t0 = Clock::now();
                bool ok = false;
                const int fd = openFrom(port, address(0, 5, 1 + i), 30);
                if (fd >= 0 && ::send(fd, ownRequest.data(), ownRequest.size(), MSG_NOSIGNAL) > 0) {
                    char answer[512];
                    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
                    ok = n > 12 && std::strncmp(answer + 9, "200", 3) == 0;
                }
                if (fd >= 0) ::close(fd);
                if (!ok) ++owner.failures;
                owner.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            std::sort(owner.latenciesMs.begin(), owner.latenciesMs.end());
        });
        const auto p = probe(port, pid, 4);
        done = true;
        for (auto& t : load) t.join();
        signIns.join();
        reportAttack("(a) 64 parallel failed sign-ins", p);
        std::printf("%-44s %3zu during the attack  p50 %7.2f ms  max %7.2f ms  failures %3d\n",
                    "(a) the owner's right password, elsewhere", owner.latenciesMs.size(), percentile(owner, 0.5),
                    owner.latenciesMs.empty() ? 0.0 : owner.latenciesMs.back(), owner.failures);
        // For scale: the same sign-in with nothing else going on.
        const auto t0 = Clock::now();
        httplib::Client quiet(backend->url());
        (void)quiet.Post("/auth/v1/token?grant_type=password", httplib::Headers{{"apikey", anon}},
                         R"({"email":"bench-0@example.test","password":"bench-password-1"})", "application/json");
        std::printf("%-44s %7.2f ms\n", "(a) the same sign-in after the attack",
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }

    // (b) PostgreSQL stopped for 5 s under 40 parallel dictionary upserts.
    if (wanted('b')) {
        cluster->pause();
        std::vector<std::thread> load;
        for (int t = 0; t < 40; ++t) {
            load.emplace_back([&, t] {
                httplib::Client c(backend->url());
                c.set_read_timeout(30, 0);
                char id[40];
                std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", t);
                const json row = {{"id", user.id.substr(0, 24) + std::string(id).substr(24)}, {"user_id", user.id},
                                  {"word", "stopped"}, {"replacement", nullptr}, {"is_replacement", false},
                                  {"is_starred", false}, {"is_shared", false}, {"created_at", "2024-03-01T09:30:15.123"}};
                c.Post("/rest/v1/dictionary?on_conflict=id",
                       httplib::Headers{{"apikey", anon}, {"Authorization", "Bearer " + user.token},
                                        {"Prefer", "resolution=merge-duplicates"}},
                       row.dump(), "application/json");
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto p = probe(port, pid, 4.5);
        cluster->resume();
        for (auto& t : load) t.join();
        reportAttack("(b) PostgreSQL stopped 5 s, 40 upserts", p);
    }

    // (c) 128 connections from 2 addresses, each sending 10 MB - 1 byte of an upload and holding.
    if (wanted('c')) {
        std::vector<int> held;
        std::mutex heldMutex;
        std::vector<std::thread> load;
        const std::string head = "POST /storage/v1/object/feedback/x.png HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + anon
                                 + "\r\nContent-Type: image/png\r\nContent-Length: 10485760\r\n\r\n";
        const std::string bytes = head + std::string(10485759, 'x'); // one copy for every sender
        for (int t = 0; t < 128; ++t) {
            load.emplace_back([&, t] {
                const int fd = openFrom(port, address(0, 7, 1 + t % 2), 3);
                if (fd < 0) return;
                sendAll(fd, bytes);
                std::lock_guard lock(heldMutex);
                held.push_back(fd);
            });
        }
        const auto p = probe(port, pid, 5);
        for (auto& t : load) t.join();
        for (int fd : held) ::close(fd);
        reportAttack("(c) 128 connections holding 10 MB bodies", p);
    }

    // (d) 128 sockets with a 4 KB receive buffer asking for a 10 MB object and not reading it.
    if (wanted('d')) {
        std::string object = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(10 * 1024 * 1024 - 8, '\x01');
        setup.set_read_timeout(30, 0);
        auto stored = setup.Post("/storage/v1/object/feedback/bench-big.png",
                                 httplib::Headers{{"apikey", anon}, {"Authorization", "Bearer " + user.token}}, object,
                                 "image/png");
        if (!stored || stored->status != 200) std::printf("bench: the 10 MB object was not stored\n");
        const std::string request = "GET /storage/v1/object/public/feedback/bench-big.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::vector<int> readers;
        for (int t = 0; t < 128; ++t) {
            const int fd = openFrom(port, address(0, 8, 1 + t % 2), 5, 4096);
            if (fd < 0) continue;
            (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            readers.push_back(fd);
        }
        const auto p = probe(port, pid, 5);
        for (int fd : readers) ::close(fd);
        reportAttack("(d) 128 sockets not reading a 10 MB object", p);
    }

    // (e) 66 addresses x 64 trickling heads: past the 4,096-connection cap.
    if (wanted('e')) {
        std::unique_ptr<Tricklers> slow;
        try {
            slow = std::make_unique<Tricklers>(port, 66, 64);
        } catch (const std::exception& e) {
            std::printf("bench: tricklers: %s\n", e.what());
        }
        std::atomic<bool> done{false};
        std::thread trickle([&] {
            while (!done && slow) {
                for (int i = 0; i < 200; ++i) slow->trickle();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        const auto p = probe(port, pid, 4);
        done = true;
        trickle.join();
        reportAttack("(e) 66 addresses x 64 trickling heads", p);
    }

    // (f) Seven keyless sockets from one address declaring 6 x 10 MiB + 4 MiB to a JSON route and
    // trickling 2 KiB/s, above the floor rate; a correct sign-in from another address meanwhile.
    if (wanted('f')) {
        const std::vector<int> slow = openSending(
            port, 7, [](int) { return address(0, 10, 1); },
            [&](int t) {
                return "POST /rest/v1/dictionary HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + anon
                       + "\r\nContent-Type: application/json\r\nContent-Length: " + (t < 6 ? "10485760" : "4194304")
                       + "\r\n\r\n[";
            });
        std::atomic<bool> done{false};
        std::thread trickle = feedEvery(slow, 512, std::chrono::milliseconds(250), done);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        httplib::Client other(backend->url());
        other.set_read_timeout(10, 0);
        const json creds = {{"email", "bench-0@example.test"}, {"password", "bench-password-1"}};
        const auto t0 = Clock::now();
        auto signedIn = other.Post("/auth/v1/token?grant_type=password", httplib::Headers{{"apikey", anon}}, creds.dump(),
                                   "application/json");
        const double signInMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const auto p = probe(port, pid, 4);
        done = true;
        trickle.join();
        for (int fd : slow) ::close(fd);
        reportAttack("(f) 7 keyless sockets declaring 10 MiB", p);
        std::printf("    a sign-in from another address: %d in %.0f ms\n", signedIn ? signedIn->status : 0, signInMs);
    }

    // (g) A select list of one column 12,000 times, by a user with 10,000 dictionary rows.
    if (wanted('g')) {
        const User many = signIn(setup, anon, 1);
        storeDictionary(setup, anon, many, 10000, 1000);
        std::string select = "word";
        for (int i = 1; i < 12000; ++i) select += ",word";
        const std::string request = "GET /rest/v1/dictionary?select=" + select + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                                    + anon + "\r\nAuthorization: Bearer " + many.token + "\r\n\r\n";
        std::atomic<bool> done{false};
        std::atomic<int> answered{0};
        std::thread load([&] {
            while (!done) {
                const int fd = openFrom(port, address(0, 11, 1), 30);
                if (fd < 0) break;
                (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                char answer[4096];
                if (::recv(fd, answer, sizeof answer, 0) > 0) ++answered;
                ::close(fd);
            }
        });
        const auto p = probe(port, pid, 5);
        done = true;
        load.join();
        reportAttack("(g) a select list of 12,000 columns", p);
        std::printf("    %d such requests answered\n", answered.load());
    }

    // (h) Row reads right after a restart, with the database then answering nothing.
    if (wanted('h')) {
        cluster->restart();
        cluster->pause();
        const std::string request = "GET /rest/v1/users?select=*&id=eq." + user.id + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                                    + anon + "\r\nAuthorization: Bearer " + user.token + "\r\n\r\n";
        std::vector<int> reads;
        for (int t = 0; t < 4; ++t) {
            const int fd = openFrom(port, address(0, 12, 1), 30);
            if (fd < 0) continue;
            (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            reads.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto p = probe(port, pid, 4);
        cluster->resume();
        for (int fd : reads) ::close(fd);
        reportAttack("(h) row reads after a restart, database stopped", p);
    }

    // (j) Six parallel 10 MB JSON bodies of empty objects to an RPC, with only the public key.
    if (wanted('j')) {
        std::string body = "[{}";
        while (body.size() < 10'000'000) body += ",{}";
        body += "]";
        const std::string bytes = "POST /rest/v1/rpc/increment_user_stats HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + anon
                                  + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
                                  + "\r\n\r\n" + body;
        std::vector<std::thread> load;
        for (int t = 0; t < 6; ++t) {
            load.emplace_back([&, t] {
                const int fd = openFrom(port, address(0, 13, 1 + t), 30);
                if (fd < 0) return;
                sendAll(fd, bytes);
                char answer[4096];
                while (::recv(fd, answer, sizeof answer, 0) > 0) {
                }
                ::close(fd);
            });
        }
        const auto p = probe(port, pid, 4);
        for (auto& t : load) t.join();
        reportAttack("(j) 6 parallel 10 MB JSON bodies", p);
        std::printf("    resident after: %.0f MB\n", residentMb(pid));
    }

    // (i) A table of 1,024 places full of uploads fed 4 KB/s and slow readers of a 10 MB object,
    // on a service of its own: a new address is still admitted.
    if (wanted('i')) {
        vesk::testing::BackendOptions small = options;
        small.args.insert(small.args.end(), {"--max-connections", "1024", "--max-connections-per-address", "64"});
        auto crowded = vesk::testing::BackendProcess::start(*cluster, small);
        const int cport = crowded->port();
        const int cpid = servicePid(cport);
        if (const char* own = std::getenv("VESK_BENCH_SERVICE_CORES")) pinProcess(cpid, own);
        const std::string canon = crowded->anonKey();
        httplib::Client c(crowded->url());
        c.set_read_timeout(30, 0);
        const User owner = signIn(c, canon, 2);
        const std::string object = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(10 * 1024 * 1024 - 8, '\x01');
        auto stored = c.Post("/storage/v1/object/feedback/bench-crowd.png",
                             httplib::Headers{{"apikey", canon}, {"Authorization", "Bearer " + owner.token}}, object,
                             "image/png");
        if (!stored || stored->status != 200) std::printf("bench: the 10 MB object was not stored\n");
        const std::string upload = "POST /storage/v1/object/feedback/crowd.png HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + canon
                                   + "\r\nContent-Type: image/png\r\nContent-Length: 10485760\r\n\r\n"
                                   + std::string("\x89PNG\r\n\x1a\n", 8);
        const std::vector<int> uploads = openSending(
            cport, 10 * 60, [](int t) { return address(0, 14, 1 + t / 60); }, [&](int) { return upload; });
        const std::string read = "GET /storage/v1/object/public/feedback/bench-crowd.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const std::vector<int> readers = openSending(
            cport, 8 * 60, [](int t) { return address(0, 15, 1 + t / 60); }, [&](int) { return read; }, 4096);
        std::atomic<bool> done{false};
        std::thread feed = feedEvery(uploads, 4096, std::chrono::seconds(1), done, readers);
        const auto p = probe(cport, cpid, 5);
        done = true;
        feed.join();
        for (int fd : uploads) ::close(fd);
        for (int fd : readers) ::close(fd);
        reportAttack("(i) 600 held uploads, 480 slow readers", p);
    }

    // (k) One user's 128 connections reading all of its 31,800 dictionary rows over and over (each
    // answer holds --max-rows of them); another user's row read from a fresh connection meanwhile.
    if (wanted('k')) {
        const User heavy = signIn(setup, anon, 3), other = signIn(setup, anon, 4);
        storeDictionary(setup, anon, heavy, 31800, 600);
        const std::string large = "GET /rest/v1/dictionary?select=* HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + anon
                                  + "\r\nAuthorization: Bearer " + heavy.token + "\r\n\r\n";
        const std::string row = "GET /rest/v1/users?select=*&id=eq." + other.id + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                                + anon + "\r\nAuthorization: Bearer " + other.token + "\r\n\r\n";
        std::atomic<bool> done{false};
        std::atomic<int> answered{0};
        std::vector<std::thread> load;
        for (int t = 0; t < 128; ++t) {
            load.emplace_back([&, t] {
                try {
                    RawConnection c(port, address(0, 16, 1 + t % 2));
                    while (!done && c.exchange(large) == 200) ++answered;
                } catch (const std::exception&) {
                }
            });
        }
        Figures beside;
        std::thread reads([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto until = Clock::now() + std::chrono::milliseconds(4500);
            for (int i = 0; Clock::now() < until; ++i) {
                const auto t0 = Clock::now();
                bool ok = false;
                try {
                    RawConnection c(port, address(0, 17, 1 + i % 200));
                    ok = c.exchange(row) == 200;
                } catch (const std::exception&) {
                }
                if (!ok) ++beside.failures;
                beside.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::sort(beside.latenciesMs.begin(), beside.latenciesMs.end());
        });
        const auto p = probe(port, pid, 5);
        done = true;
        reads.join();
        for (auto& t : load) t.join();
        reportAttack("(k) one user's 128 large reads", p);
        std::printf("    another user's row read: %zu  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  failures %d; %d large answers\n",
                    beside.latenciesMs.size(), percentile(beside, 0.5), percentile(beside, 0.99),
                    beside.latenciesMs.empty() ? 0.0 : beside.latenciesMs.back(), beside.failures, answered.load());
    }

    // (l) Four addresses x 64 connections, each holding a signed-in body of rows one byte short of
    // the route's 256 KiB (a quarter of --body-memory an address, were that the share), and a fifth
    // address holding all but 16 bytes of what that would leave; then a sign-in from a sixth.
    if (wanted('l')) {
        constexpr std::size_t kBudget = 64 * 1024 * 1024, kBody = 262143;
        auto holding = [&](std::size_t declared, std::size_t sent) {
            return "POST /rest/v1/dictionary HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + anon + "\r\nAuthorization: Bearer "
                   + user.token + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(declared)
                   + "\r\n\r\n[" + std::string(sent - 1, ' ');
        };
        const std::string held = holding(kBody, kBody - 1);
        std::vector<int> holders = openSending(
            port, 4 * 64, [](int t) { return address(0, 20, 1 + t / 64); }, [&](int) { return held; });
        const std::vector<int> rest = openSending(
            port, 1, [](int) { return address(0, 20, 5); },
            [&](int) { return holding(kBody, kBudget - 4 * 64 * (kBody - 1) - 16); });
        holders.insert(holders.end(), rest.begin(), rest.end());
        // Until the service has taken every byte sent, and a moment for what its socket holds (all
        // within its idle time, which would end them).
        const auto sent = [&] {
            return std::all_of(holders.begin(), holders.end(), [](int fd) {
                int unsent = 0;
                return ::ioctl(fd, TIOCOUTQ, &unsent) == 0 && unsent == 0;
            });
        };
        for (int i = 0; i < 100 && !sent(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::string request = signInRequest(anon, "bench-0@example.test", "bench-password-1");
        const auto t0 = Clock::now();
        int status = 0;
        if (const int fd = openFrom(port, address(0, 21, 1), 10); fd >= 0) {
            sendAll(fd, request);
            char answer[512];
            if (::recv(fd, answer, sizeof answer, 0) > 12) status = std::atoi(answer + 9);
            ::close(fd);
        }
        const double signInMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const auto p = probe(port, pid, 4);
        for (int fd : holders) ::close(fd);
        reportAttack("(l) 5 addresses holding the body budget", p);
        std::printf("    a sign-in from a sixth address: %d in %.0f ms\n", status, signInMs);
    }

    // (m) 40 right passwords for 40 accounts from 40 addresses at once, each sent again when its
    // answer says (Retry-After): how long until every one is signed in.
    if (wanted('m')) {
        std::vector<std::string> requests;
        for (int n = 0; n < 40; ++n) {
            const std::string email = "bench-" + std::to_string(100 + n) + "@example.test";
            (void)setup.Post("/auth/v1/signup", httplib::Headers{{"apikey", anon}},
                             json{{"email", email}, {"password", "bench-password-1"}}.dump(), "application/json");
            requests.push_back(signInRequest(anon, email, "bench-password-1"));
        }
        std::vector<double> signedInMs(requests.size(), -1);
        std::atomic<int> retries{0};
        const auto start = Clock::now();
        std::vector<std::thread> load;
        for (std::size_t t = 0; t < requests.size(); ++t) {
            load.emplace_back([&, t] {
                for (int attempt = 0; attempt < 30; ++attempt) {
                    const int fd = openFrom(port, address(0, 22, 1 + static_cast<int>(t)), 30);
                    if (fd < 0) return;
                    sendAll(fd, requests[t]);
                    std::string answer;
                    char chunk[4096];
                    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
                    ::close(fd);
                    if (answer.size() > 12 && answer.compare(9, 3, "200") == 0) {
                        signedInMs[t] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                        return;
                    }
                    const auto at = answer.find("Retry-After: ");
                    if (at == std::string::npos) return;
                    ++retries;
                    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(answer.c_str() + at + 13)));
                }
            });
        }
        const auto p = probe(port, pid, 5);
        for (auto& t : load) t.join();
        const auto in = std::count_if(signedInMs.begin(), signedInMs.end(), [](double ms) { return ms >= 0; });
        reportAttack("(m) 40 right passwords at once", p);
        std::printf("    signed in %d of %zu, the last after %.0f ms; %d sent again after Retry-After\n",
                    static_cast<int>(in), requests.size(), *std::max_element(signedInMs.begin(), signedInMs.end()),
                    retries.load());
    }

    // (n) 64 uploads of 2 MiB, counted while the database answers, their bodies sent while it is
    // stopped for 15 s behind 40 lookups waiting on it: every upload is stored once it is back. On a
    // service of its own whose floor rate (64 KiB/s) a body waiting for the disk would miss within
    // the stop, as the default one would within a minute.
    if (wanted('n')) {
        vesk::testing::BackendOptions floor = options;
        floor.args.insert(floor.args.end(), {"--body-min-rate", "65536"});
        auto own = vesk::testing::BackendProcess::start(*cluster, floor);
        const int nport = own->port();
        const int npid = servicePid(nport);
        if (const char* cores = std::getenv("VESK_BENCH_SERVICE_CORES")) pinProcess(npid, cores);
        const std::string nanon = own->anonKey();
        constexpr std::size_t kSize = 2 * 1024 * 1024;
        const std::string body = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(kSize - 8, '\x01');
        std::vector<int> uploads;
        for (int t = 0; t < 64; ++t) {
            const int fd = openFrom(nport, address(0, 23, 1 + t % 2), 30);
            if (fd < 0) continue;
            sendAll(fd, "POST /storage/v1/object/feedback/bench-stopped-" + std::to_string(t) + ".png HTTP/1.1\r\nHost: "
                            "127.0.0.1\r\napikey: " + nanon + "\r\nContent-Type: image/png\r\nContent-Length: "
                            + std::to_string(kSize) + "\r\nExpect: 100-continue\r\n\r\n");
            char answer[256];
            if (::recv(fd, answer, sizeof answer, 0) > 12 && std::strncmp(answer + 9, "100", 3) == 0) uploads.push_back(fd);
            else ::close(fd);
        }
        cluster->pause();
        const std::string lookup = R"({"email_to_check":"stopped@example.test"})";
        const std::vector<int> lookups = openSending(
            nport, 40, [](int t) { return address(0, 24, 1 + t % 2); },
            [&](int) {
                return "POST /rest/v1/rpc/email_exists HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + nanon
                       + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(lookup.size())
                       + "\r\n\r\n" + lookup;
            });
        std::atomic<int> stored{0};
        std::vector<std::thread> load;
        for (int fd : uploads) {
            load.emplace_back([&, fd] {
                constexpr std::size_t kPiece = 64 * 1024;
                for (std::size_t at = 0; at < body.size(); at += kPiece) {
                    sendAll(fd, body.substr(at, kPiece));
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                char answer[512];
                if (::recv(fd, answer, sizeof answer, 0) > 12 && std::strncmp(answer + 9, "200", 3) == 0) ++stored;
            });
        }
        const auto stopped = Clock::now();
        const auto p = probe(nport, npid, 5);
        std::this_thread::sleep_until(stopped + std::chrono::seconds(15));
        cluster->resume();
        for (auto& t : load) t.join();
        for (int fd : uploads) ::close(fd);
        for (int fd : lookups) ::close(fd);
        reportAttack("(n) 64 uploads, PostgreSQL stopped 15 s", p);
        std::printf("    uploads stored: %d of 64\n", stored.load());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "attacks") {
        if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        return attacks();
    }
    const int total = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    const char* cores = std::getenv("VESK_BENCH_CORES");
    pinToCores(cores ? cores : "0,1");

    // The tricklers' descriptors are ours too.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    auto cluster = vesk::testing::PgCluster::start();
    vesk::testing::BackendOptions options;
    options.args = {"--autoconfirm", "--rate-limit", "1000000", "--max-connections", "8192"};
    auto backend = vesk::testing::BackendProcess::start(*cluster, options);
    const std::string url = backend->url();
    const std::string anon = backend->anonKey();

    httplib::Client setup(url);
    std::vector<User> users;
    for (int i = 0; i < 16; ++i) users.push_back(signIn(setup, anon, i));
    std::printf("bench: %d requests per scenario from %d client threads on %s\n", total, threads, url.c_str());

    auto headersFor = [&](const User& u) {
        return httplib::Headers{{"apikey", anon}, {"Authorization", "Bearer " + u.token}};
    };
    // Each scenario with where its CPU time went.
    const CpuShares cpu(backend->port(), cluster->port());
    auto measured = [&](auto scenario) {
        const auto before = cpu.sample();
        auto figures = scenario();
        return std::make_pair(figures, CpuShares::perRequest(before, cpu.sample(), figures.latenciesMs.size()));
    };
    // Reference: a request the service answers without the database.
    const auto [reference, referenceCpu] = measured([&] {
        return run(url, total, threads, users, [&](httplib::Client& c, const User& u, int) {
            auto r = c.Get("/rest/v1/no_such_table", headersFor(u));
            return r && r->status == 404;
        });
    });
    const auto [read, readCpu] = measured([&] {
        return run(url, total, threads, users, [&](httplib::Client& c, const User& u, int) {
            auto r = c.Get(("/rest/v1/users?select=*&id=eq." + u.id).c_str(), headersFor(u));
            return r && r->status == 200 && r->body.size() > 2;
        });
    });
    std::vector<std::string> rowReads;
    for (const auto& u : users) {
        rowReads.push_back("GET /rest/v1/users?select=*&id=eq." + u.id + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + anon
                           + "\r\nAuthorization: Bearer " + u.token + "\r\n\r\n");
    }
    // The raw-client read and pgbench run for as long as each other, before the upserts leave the
    // database work to do in the background (autovacuum, checkpoints).
    const auto rawBefore = cpu.sample();
    const auto rawRead = runRaw(backend->port(), kSameStatementSeconds, threads, rowReads, 200);
    const auto rawAfter = cpu.sample();
    const PgbenchRun pg = pgbenchRate(cluster->port(), options.database, users[0].id, threads);
    // pgbench's backends are reaped a moment after it ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto pgAfter = cpu.sample();
    const auto [upsert, upsertCpu] = measured([&] {
        return run(url, total, threads, users, [&](httplib::Client& c, const User& u, int i) {
            char id[40];
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i % 4096);
            const json row = {{"id", u.id.substr(0, 24) + std::string(id).substr(24)},
                              {"user_id", u.id},
                              {"word", "word " + std::to_string(i)},
                              {"replacement", nullptr},
                              {"is_replacement", false},
                              {"is_starred", i % 2 == 0},
                              {"is_shared", false},
                              {"created_at", "2024-03-01T09:30:15.123"}};
            auto h = headersFor(u);
            h.emplace("Prefer", "resolution=merge-duplicates");
            auto r = c.Post("/rest/v1/dictionary?on_conflict=id", h, row.dump(), "application/json");
            return r && r->status == 201;
        });
    });
    const double refRps = reference.latenciesMs.size() / reference.seconds;
    const double rawRps = rawRead.latenciesMs.size() / rawRead.seconds;
    report("reference (no database)", reference, 0);
    std::printf("  %s\n", referenceCpu.c_str());
    report("GET users row", read, refRps);
    std::printf("  %s\n", readCpu.c_str());
    report("GET users row, raw client", rawRead, 0);
    std::printf("  %s\n", CpuShares::perRequest(rawBefore, rawAfter, rawRead.latenciesMs.size()).c_str());
    if (pg.tps > 0) {
        std::printf("%-28s %8.0f tps with %d clients; the raw-client read reaches %.2f of it\n",
                    "pgbench, same statement", pg.tps, threads, rawRps / pg.tps);
        if (pg.transactions > 0) {
            // On busy cores wall-clock rates follow the neighbours' load; the CPU each request
            // costs does not, and on saturated cores the rates stand in the inverse ratio.
            std::printf("  %s (pgbench as client)\n", CpuShares::perRequest(rawAfter, pgAfter, pg.transactions).c_str());
            const double rawCost = CpuShares::total(rawBefore, rawAfter) / rawRead.latenciesMs.size();
            const double pgCost = CpuShares::total(rawAfter, pgAfter) / pg.transactions;
            std::printf("  by CPU per request, the raw-client read reaches %.2f of pgbench's rate\n", pgCost / rawCost);
        }
    }
    report("upsert dictionary row", upsert, refRps);
    std::printf("  %s\n", upsertCpu.c_str());
    const auto trickled = underTrickle(url, backend->port(), std::min(total, 2000), users[0], anon);
    report("GET users row, 4096 trickling", trickled, 0);
    return read.failures + rawRead.failures + upsert.failures + trickled.failures == 0 ? 0 : 1;
}
