/*
 * Drives the key-value store against real files in a temporary folder and checks what is on disk
 * after successful, failed and interrupted writes. Most checks open a second store on the same
 * path, so that they see the file's content and not what the first store holds in memory. Write
 * failures are real ones: a process-wide file-size limit makes write(2) stop partway, ending a
 * forked child in one test and returning an error in another. Signal handling and the limit have
 * to be set before the write and put back after it, since they affect the whole process.
 */
#include "platform/key_value_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using vesk::platform::KeyValueStore;

namespace {

class KeyValueStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.path() + "/VeskVoice/store.json"; }
    // A missing or unopenable file gives empty bytes, so a comparison with earlier content fails
    // and does not crash.
    QByteArray fileBytes() const {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Lists the temp files a write goes through before the real file is replaced. A finished or
    // cleanly failed write must leave none.
    QStringList leftovers() const {
        return QDir(dir.path() + "/VeskVoice").entryList({"store.json.tmp-*"}, QDir::Files | QDir::Hidden);
    }
};

// Writes bigger than the file-size limit fail inside write(2): a real mid-write failure.
struct FileSizeLimit {
    rlimit saved{};
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        // Only the soft limit is lowered. The hard limit stays as it was, which lets the
        // destructor raise the soft one again without privileges.
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
};

} // namespace

TEST_F(KeyValueStoreTest, KeysOfAnyTextSurviveAReload) {
    const QList<QPair<QString, QString>> rows = {
        {"user_data", R"({"id":"u1","name":"Ana"})"},
        {"flutter./path/with/slashes", "v/1"},
        {"größe 🎤 言語", "värde ✓"},
        {"", "empty key"},
        {"quote\"and\\backslash", "line\nbreak"},
        {"voice_intro_done", ""},
    };
    {
        // The inner scope destroys the writing store first, so the values read below can only have
        // come from the file. The rows include an empty key and an empty value, which must stay
        // distinct from a missing key.
        KeyValueStore store(path());
        for (const auto& [key, value] : rows) ASSERT_TRUE(store.write(key, value)) << key.toStdString();
    }
    KeyValueStore reloaded(path());
    for (const auto& [key, value] : rows) EXPECT_EQ(reloaded.read(key), value) << key.toStdString();
    EXPECT_EQ(reloaded.read("missing"), std::nullopt);
}

TEST_F(KeyValueStoreTest, FileIsPrivateAndReplacedOnEveryWrite) {
    KeyValueStore store(path());
    ASSERT_TRUE(store.write("a", "1"));
    struct stat first {};
    ASSERT_EQ(stat(QFile::encodeName(path()).constData(), &first), 0);
    // The mask drops the file-type bits of `st_mode` and keeps the permission bits along with
    // setuid, setgid and sticky.
    EXPECT_EQ(first.st_mode & 07777, 0600u);
    struct stat folder {};
    ASSERT_EQ(stat(QFile::encodeName(dir.path() + "/VeskVoice").constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);

    ASSERT_TRUE(store.write("b", "2"));
    struct stat second {};
    ASSERT_EQ(stat(QFile::encodeName(path()).constData(), &second), 0);
    EXPECT_NE(first.st_ino, second.st_ino) << "the file must be replaced, not rewritten in place";
    EXPECT_EQ(second.st_mode & 07777, 0600u);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(KeyValueStoreTest, RemoveAndClearAllReachTheDisk) {
    KeyValueStore store(path());
    ASSERT_TRUE(store.write("a", "1"));
    ASSERT_TRUE(store.write("b", "2"));
    ASSERT_TRUE(store.remove("a"));
    // Removing a key that does not exist counts as success.
    ASSERT_TRUE(store.remove("never-there"));
    EXPECT_EQ(KeyValueStore(path()).read("a"), std::nullopt);
    EXPECT_EQ(KeyValueStore(path()).read("b"), "2");
    ASSERT_TRUE(store.clearAll());
    EXPECT_EQ(KeyValueStore(path()).read("b"), std::nullopt);
    EXPECT_EQ(fileBytes().trimmed(), "{}");
}

TEST_F(KeyValueStoreTest, CrashDuringAWriteLeavesTheOldContent) {
    {
        KeyValueStore store(path());
        ASSERT_TRUE(store.write("session", "old"));
    }
    const QByteArray before = fileBytes();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Default SIGXFSZ action ends the process in the middle of write(2).
        signal(SIGXFSZ, SIG_DFL);
        // The limit is set in the child only, so the parent can go on writing. The 64 KiB value is
        // well past 4096 bytes.
        FileSizeLimit limit(4096);
        KeyValueStore store(path());
        (void)store.write("session", QString(64 * 1024, QLatin1Char('x')));
        // Reached only if the write did not kill the child. `_exit` keeps the child from running
        // the rest of the tests, and the normal exit makes the `WIFSIGNALED` check fail in the
        // parent.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child should have died mid-write";
    EXPECT_EQ(fileBytes(), before);
    EXPECT_FALSE(leftovers().isEmpty()) << "the crash leaves its temp file behind";

    KeyValueStore reopened(path());
    EXPECT_EQ(reopened.read("session"), "old");
    EXPECT_TRUE(leftovers().isEmpty()) << "a new store clears temp files of unfinished writes";
}

TEST_F(KeyValueStoreTest, FailedWriteReportsFalseAndChangesNothing) {
    KeyValueStore store(path());
    ASSERT_TRUE(store.write("session", "old"));
    const QByteArray before = fileBytes();
    {
        // With the signal ignored, crossing the limit no longer kills the process: write(2)
        // returns an error, which the store has to report.
        auto* previous = signal(SIGXFSZ, SIG_IGN);
        FileSizeLimit limit(4096);
        EXPECT_FALSE(store.write("session", QString(64 * 1024, QLatin1Char('x'))));
        signal(SIGXFSZ, previous);
    }
    // The same store must still answer "old": its memory may not run ahead of the disk when a
    // write fails.
    EXPECT_EQ(store.read("session"), "old");
    EXPECT_EQ(fileBytes(), before);
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(KeyValueStore(path()).read("session"), "old");
}

TEST_F(KeyValueStoreTest, UnreadableFileIsSetAsideNotOverwritten) {
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/VeskVoice"));
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Cut off inside a string, so the text is not valid JSON.
        f.write("{\"user_data\": \"trunc");
    }
    KeyValueStore store(path());
    EXPECT_EQ(store.read("user_data"), std::nullopt);
    ASSERT_TRUE(store.write("a", "1"));
    QFile aside(path() + ".corrupt");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "{\"user_data\": \"trunc");
}

// The number is invisible to `read()`, yet a write to another key must carry it over when the
// whole file is replaced.
TEST_F(KeyValueStoreTest, ValuesThatAreNotStringsAreKeptButNotRead) {
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/VeskVoice"));
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"count": 3, "name": "x"})");
    }
    KeyValueStore store(path());
    EXPECT_EQ(store.read("count"), std::nullopt);
    ASSERT_TRUE(store.write("name", "y"));
    EXPECT_TRUE(fileBytes().contains("\"count\": 3"));
}
