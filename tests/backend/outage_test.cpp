// A stopped database and a full disk: what needs only the other goes on, and what needs the one
// that is gone is answered in time, as such.
#include "backend_test_support.h"

#include "backend/src/api_error.h"
#include "backend/src/clock.h"
#include "backend/src/database.h"

#include <pqxx/pqxx>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace vesk::backend::test {
namespace {

using testing::HttpConnection;

// A PNG's signature and then filler: what the feedback bucket takes.
std::string image(std::size_t size) { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(size - 8, 'p'); }

std::string uploadHead(const std::string& anon, const std::string& name, std::size_t size) {
    return "POST /storage/v1/object/feedback/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + anon
           + "\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(size) + "\r\nExpect: 100-continue\r\n\r\n";
}

std::string emailLookup(const std::string& anon) {
    const std::string body = R"({"email_to_check":"outage@example.test"})";
    return "POST /rest/v1/rpc/email_exists HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + anon
           + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Until the predicate holds or `seconds` have gone by; whether it held.
template <typename F> bool within(int seconds, F holds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The size of the one body arriving in the data folder, 0 while there is none.
std::uint64_t arrivingBody(const std::string& dataDir) {
    std::uint64_t size = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dataDir + "/storage/.incoming", ec)) {
        std::error_code ignored;
        if (e.path().extension() == ".body") size = std::max<std::uint64_t>(size, e.file_size(ignored));
    }
    return size;
}

// Both a statement under way and one waiting for the pool's only connection end when their lease
// does, with the database answering nothing; once it answers again, so does the pool.
TEST(BackendDatabase, AStoppedDatabaseCostsAStatementItsDeadlineAndNoMore) {
    auto pg = testing::PgCluster::start();
    FakeClock clock(SystemClock().nowMicros());
    Database db(pg->url(), 1, clock);
    db.open();
    auto select = [&] {
        return std::async(std::launch::async, [&] {
            try {
                db.run([](pqxx::connection& c) {
                    pqxx::nontransaction t(c);
                    t.exec("SELECT 1");
                });
                return 200;
            } catch (const ApiError& e) {
                return e.status;
            }
        });
    };
    // The answers outlive the stop, which ends first however the test does.
    std::future<int> underWay, waiting;
    {
        PausedCluster paused(*pg);
        underWay = select();
        waiting = select();
        // The service's clock moves on until both are done: past whatever deadline each had.
        const bool ended = within(20, [&] {
            clock.advanceSeconds(31);
            return underWay.wait_for(std::chrono::seconds(0)) == std::future_status::ready
                   && waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        ASSERT_TRUE(ended) << "a statement waited on the stopped database past its deadline";
        EXPECT_EQ(underWay.get(), 503);
        EXPECT_EQ(waiting.get(), 503);
    }
    EXPECT_EQ(select().get(), 200);
}

// With the database stopped and the only worker waiting on it, an upload's body still goes to its
// file and a stored object is still read; the upload is stored once the database is back.
TEST(BackendOutage, DiskWorkGoesOnWhileTheDatabaseIsStopped) {
    testing::BackendOptions options;
    options.args = {"--threads", "1", "--rate-limit", "100000"};
    auto backend = testing::BackendProcess::start(cluster(), options);
    const std::string anon = backend->anonKey();
    HttpClient http(backend->url());
    const std::string seen = image(1000);
    ASSERT_EQ(http.send("POST", "/storage/v1/object/feedback/outage-seen.png", seen, {{"apikey", anon}}, "image/png").status,
              200);
    const std::string body = image(2 * 1024 * 1024);
    HttpConnection upload("127.0.0.1", backend->port(), 30);
    ASSERT_TRUE(upload.sendRaw(uploadHead(anon, "outage-upload.png", body.size())));
    ASSERT_EQ(upload.read().value_or(HttpResult{}).status, 100);

    PausedCluster paused(cluster());
    HttpConnection stuck("127.0.0.1", backend->port(), 30);
    ASSERT_TRUE(stuck.sendRaw(emailLookup(anon)));
    std::thread sender([&] { (void)upload.sendRaw(body); });
    const bool written = within(15, [&] { return arrivingBody(backend->dataDir()) == body.size(); });
    HttpConnection reader("127.0.0.1", backend->port(), 10, "127.0.9.1");
    ASSERT_TRUE(reader.sendRaw("GET /storage/v1/object/public/feedback/outage-seen.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto read = reader.read();
    cluster().resume();
    sender.join();
    EXPECT_TRUE(written) << "the body waited for the stopped database: " << arrivingBody(backend->dataDir()) << " bytes";
    ASSERT_TRUE(read) << "the stored object waited for the stopped database";
    EXPECT_EQ(read->body, seen);
    const auto stored = upload.read();
    ASSERT_TRUE(stored) << "timed out: " << upload.timedOut();
    EXPECT_EQ(stored->status, 200) << stored->body;
    EXPECT_EQ(http.get("/storage/v1/object/public/feedback/outage-upload.png").body.size(), body.size());
}

// Bytes the threads other than the pools' have written: the I/O threads' (and the log's).
std::uint64_t writtenOutsideThePools(int pid) {
    std::uint64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d) return 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(tasks + "/" + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "vesk-disk" || name == "vesk-worker") continue;
        std::ifstream io(tasks + "/" + e->d_name + "/io");
        for (std::string key; io >> key;) {
            std::uint64_t value = 0;
            io >> value;
            if (key == "wchar:") total += value;
        }
    }
    ::closedir(d);
    return total;
}

// Uploads with every queue full: the chunks wait for the disk's threads, never written by an I/O
// thread, and a body that came whole waits for a worker instead of being refused.
TEST(BackendOutage, FullQueuesPauseUploadsWithoutRefusingThem) {
    testing::BackendOptions options;
    options.args = {"--threads", "1", "--queue-limit", "1", "--rate-limit", "100000"};
    auto backend = testing::BackendProcess::start(cluster(), options);
    const std::string anon = backend->anonKey();
    const std::string body = image(512 * 1024);
    std::vector<std::unique_ptr<HttpConnection>> uploads;
    for (int i = 0; i < 12; ++i) {
        uploads.push_back(std::make_unique<HttpConnection>("127.0.0.1", backend->port(), 30));
        ASSERT_TRUE(uploads.back()->sendRaw(uploadHead(anon, "queued-" + std::to_string(i) + ".png", body.size())));
        ASSERT_EQ(uploads.back()->read().value_or(HttpResult{}).status, 100) << i;
    }
    const std::uint64_t before = writtenOutsideThePools(backend->pid());
    {
        // The worker and its queue taken by statements on the stopped database while the bodies come.
        PausedCluster paused(cluster());
        HttpConnection stuck("127.0.0.1", backend->port(), 30), queued("127.0.0.1", backend->port(), 30);
        ASSERT_TRUE(stuck.sendRaw(emailLookup(anon)));
        ASSERT_TRUE(queued.sendRaw(emailLookup(anon)));
        std::vector<std::thread> senders;
        for (auto& u : uploads) senders.emplace_back([&u, &body] { (void)u->sendRaw(body); });
        for (auto& t : senders) t.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (std::size_t i = 0; i < uploads.size(); ++i) {
        const auto r = uploads[i]->read();
        ASSERT_TRUE(r) << i << " timed out: " << uploads[i]->timedOut();
        EXPECT_EQ(r->status, 200) << i << ": " << r->body;
    }
    EXPECT_LT(writtenOutsideThePools(backend->pid()) - before, 64u * 1024) << "an I/O thread wrote to a file";
}

// A disk without room (here a file size limit on the service): an answer too large for memory and
// an upload are refused as the disk's, with when to come back, and it is logged once.
TEST(BackendOutage, AFullDiskIsAnsweredAsSuchAndLoggedOnce) {
    OwnBackend backend("fulldisk");
    const SignedIn me = backend.user("fulldisk");
    backend.store(me, 1500, 250);
    const int pid = backend.process->pid();
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit), 0);
    const rlimit unlimited = limit;
    limit.rlim_cur = 200 * 1024; // below a large answer, above the service's log
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0);
    auto large = [&] {
        HttpConnection c("127.0.0.1", backend.process->port(), 20);
        EXPECT_TRUE(c.sendRaw(backend.read(me, "dictionary?select=*")));
        return c.read().value_or(HttpResult{});
    };
    for (int i = 0; i < 2; ++i) {
        const auto r = large();
        EXPECT_EQ(r.status, 503) << r.body.substr(0, 200);
        EXPECT_EQ(parse(r)["code"], "disk_full") << r.body.substr(0, 200);
        EXPECT_FALSE(r.header("Retry-After").empty());
    }
    const std::string body = image(300 * 1024);
    HttpClient http(backend.process->url());
    const auto upload = http.send("POST", "/storage/v1/object/feedback/full-disk.png", body,
                                  {{"apikey", backend.process->anonKey()}}, "image/png");
    EXPECT_EQ(upload.status, 503) << upload.body;
    const auto count = [&](const std::string& text) {
        const std::string log = backend.process->log();
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("the disk is full"), 1u) << backend.process->log();

    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &unlimited, nullptr), 0);
    const auto r = large();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(parse(r).size(), 1500u);
    EXPECT_EQ(count("the disk has room again"), 1u) << backend.process->log();
}

} // namespace
} // namespace vesk::backend::test
