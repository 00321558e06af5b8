/*
 * Checks how launch arguments become a LaunchRequest, how that survives encoding, and how a second
 * start hands its request over a Unix socket to the instance that already runs. The instances of a
 * test share a folder, which is where the socket lies. The first instance stays on the test's
 * thread, and a second claim runs on a thread or in a process of its own while the test's thread
 * waits with waitFor. Requests come out of the first instance as a signal, so a test connects to
 * it before a second start is made.
 */
#include "platform/single_instance.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using vesk::platform::LaunchRequest;
using vesk::platform::SingleInstance;

namespace {

using vesk::test::waitFor;

// The second instance is created, used and destroyed on the client thread, as a QObject belongs to
// the thread that makes it. The role is a plain variable: it is written before the atomic flag is
// set and returned after the join.
SingleInstance::Role claimInThread(const QString& folder, const LaunchRequest& request) {
    std::atomic<bool> finished{false};
    SingleInstance::Role role = SingleInstance::Role::NoAnswer;
    std::thread client([&] {
        SingleInstance second(folder);
        role = second.claim(request);
        finished = true;
    });
    // Waiting comes before the join, because a bare join would block the thread on which the first
    // instance lives while the client still needs its answer.
    waitFor([&] { return finished.load(); });
    client.join();
    return role;
}

} // namespace

TEST(LaunchRequest, SortsArgumentsIntoLinksAndFiles) {
    QTemporaryDir cwd;
    // This name could be read as a link with the scheme "take"; the file exists, and the row for
    // it expects a path.
    QFile colon(cwd.path() + "/take:two.mp3");
    ASSERT_TRUE(colon.open(QIODevice::WriteOnly));
    struct Row {
        QStringList arguments;
        QStringList urls;
        QStringList files;
    };
    const QString d = cwd.path();
    // Relative names are resolved against the folder as text: "sub/../clip.mov" becomes "clip.mov"
    // in it although there is no "sub". A file link is percent-decoded into a path, while other
    // links keep their escapes as written, and an option such as --verbose lands in neither list.
    const std::vector<Row> rows = {
        {{}, {}, {}},
        {{"veskvoice://dashboard"}, {"veskvoice://dashboard"}, {}},
        {{"veskvoice://change-language?code=de&x=%20"}, {"veskvoice://change-language?code=de&x=%20"}, {}},
        {{"https://example.com/a"}, {"https://example.com/a"}, {}},
        {{"talk.m4a", "/abs/other.wav"}, {}, {d + "/talk.m4a", "/abs/other.wav"}},
        {{"file:///tmp/a%20b.mp3"}, {}, {"/tmp/a b.mp3"}},
        {{"take:two.mp3"}, {}, {d + "/take:two.mp3"}},
        {{"--verbose", "sub/../clip.mov"}, {}, {d + "/clip.mov"}},
    };
    for (const Row& row : rows) {
        const LaunchRequest request = LaunchRequest::fromArguments(row.arguments, d);
        EXPECT_EQ(request.urls, row.urls) << row.arguments.join(' ').toStdString();
        EXPECT_EQ(request.files, row.files) << row.arguments.join(' ').toStdString();
    }
    EXPECT_TRUE(LaunchRequest::fromArguments({}, d).isReopen());
}

TEST(LaunchRequest, DecodesWhatItEncodesAndRefusesTheRest) {
    // A fragment, a space and letters outside ASCII all have to come through the round trip
    // unchanged.
    const LaunchRequest request{{"veskvoice://callback?code=secret#frag"}, {"/tmp/ä ö.mp3"}};
    EXPECT_EQ(LaunchRequest::decode(request.encode()), request);
    // Besides text that is not JSON, these are valid JSON of the wrong shape: an array at the top,
    // a string where a list belongs, and a number inside a list. Each is refused whole.
    for (const char* bad : {"", "[]", "not json", R"({"urls": "x"})", R"({"files": [1]})"})
        EXPECT_EQ(LaunchRequest::decode(bad), std::nullopt) << bad;
}

TEST(SingleInstance, SecondStartForwardsItsRequestToTheFirst) {
    QTemporaryDir folder;
    SingleInstance first(folder.path());
    ASSERT_EQ(first.claim({}), SingleInstance::Role::Primary);
    QList<LaunchRequest> received;
    QObject::connect(&first, &SingleInstance::requestReceived, [&](const LaunchRequest& r) { received << r; });

    const LaunchRequest link{{"veskvoice://dashboard"}, {}};
    EXPECT_EQ(claimInThread(folder.path(), link), SingleInstance::Role::Forwarded);
    // An empty request is forwarded as well, which is how the running instance learns that it was
    // started again.
    EXPECT_EQ(claimInThread(folder.path(), {}), SingleInstance::Role::Forwarded);
    ASSERT_TRUE(waitFor([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], link);
    EXPECT_TRUE(received[1].isReopen());

    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(first.socketPath()).constData(), &st), 0);
    // The mask covers the bits of the group and of others; the owner's bits are left open.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the socket is for our own user only";
}

TEST(SingleInstance, SocketLeftByACrashedInstanceDoesNotBlockTheNextStart) {
    QTemporaryDir folder;
    // A bound socket closed without unlinking is what a crash leaves behind.
    const QByteArray path = QFile::encodeName(folder.path() + "/instance.sock");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy leaves out its last byte, so the path stays
    // terminated.
    strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    close(fd);
    ASSERT_TRUE(QFile::exists(folder.path() + "/instance.sock"));
    SingleInstance next(folder.path());
    EXPECT_EQ(next.claim({}), SingleInstance::Role::Primary);
}

TEST(SingleInstance, RefusesPeersOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    QTemporaryDir folder;
    // QTemporaryDir gives access to the owner alone; another user has to pass through the folder
    // to reach the socket.
    chmod(QFile::encodeName(folder.path()).constData(), 0755);
    SingleInstance first(folder.path());
    ASSERT_EQ(first.claim({}), SingleInstance::Role::Primary);
    // Open the socket itself so that only the peer check stands in the way.
    chmod(QFile::encodeName(first.socketPath()).constData(), 0777);
    int received = 0;
    QObject::connect(&first, &SingleInstance::requestReceived, [&](const LaunchRequest&) { ++received; });

    // Both byte arrays are made before the fork, so the child needs little more than plain system
    // calls.
    const QByteArray path = QFile::encodeName(first.socketPath());
    const QByteArray line = LaunchRequest{{"veskvoice://dashboard"}, {}}.encode();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because once setuid has given up root the group can no longer be
        // changed.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
        (void)!write(fd, line.constData(), line.size());
        char reply[8] = {};
        const ssize_t n = read(fd, reply, sizeof reply);
        // The exit code tells the parent how far the child came: 3 without the other user, 2
        // without a connection, 1 without an answer, 0 with one that begins with 'o'. _exit skips
        // the handlers copied from the parent.
        _exit(n > 0 && reply[0] == 'o' ? 0 : 1);
    }
    int status = -1;
    bool reaped = false;
    // Polls with WNOHANG so the parent is not stuck in waitpid while the child talks to the
    // socket. The flag remembers success, as a second waitpid for a reaped child would fail.
    ASSERT_TRUE(waitFor([&] { return reaped || (reaped = waitpid(child, &status, WNOHANG) == child); }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "connected, but refused without an answer";
    // Gives a request that had been let through the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 0);
}

// The QCoreApplication has to exist before the tests run, as their signals and sockets depend on
// its event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
