/*
 * Checks the stored history of transcriptions and the folder that keeps their recordings. The
 * repository tests write models through add(), then read them back by page, by id or with plain
 * SQL on the same database. The audio store tests write source files into a temporary folder, pass
 * them to persist() or remove(), and look at the resulting files directly. The store's folder is
 * shared by the whole process, so its fixture empties it before each test.
 */
#include "app/database/database_error.h"
#include "app/repositories/dictation_audio_store.h"
#include "app/repositories/local_transcription_repository.h"

#include "app/database/database_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vesk {
namespace {

using testing::await;

// Builds the repository on the base fixture's database at first use. As a member of the derived
// class it is destroyed before the database it was built on.
class LocalTranscriptionRepositoryTest : public testing::DatabaseFixture {
protected:
    LocalTranscriptionRepository& repo() {
        if (!_repo) _repo = std::make_unique<LocalTranscriptionRepository>(database());
        return *_repo;
    }

    // The second sets both the time and the text: 20 gives 1'700'000'020 and "words 20", so a
    // row's text tells its place in time. Without an id docId stays unset and add() has to make
    // one.
    static TranscriptionModel item(const char* userId, std::int64_t second, const char* id = nullptr) {
        TranscriptionModel model;
        if (id) model.docId = QString::fromLatin1(id);
        model.durationSeconds = 3;
        model.transcribedText = QStringLiteral("words %1").arg(second);
        model.userId = QString::fromLatin1(userId);
        model.timestamp = DateTime::fromSecondsSinceEpoch(1'700'000'000 + second);
        return model;
    }

    // Inserts the oldest first, seconds 0 to count - 1, so newest-first pages can't come from
    // insertion order.
    void addRows(const char* userId, int count) {
        for (int i = 0; i < count; ++i) await(repo().add(item(userId, i)));
    }

private:
    std::unique_ptr<LocalTranscriptionRepository> _repo;
};

TEST_F(LocalTranscriptionRepositoryTest, PagesOfTwentyNewestFirstForOneUserOnly) {
    struct Row {
        int rows;
        int offset;
        std::size_t items;
        bool hasMore;
    };
    // The edges of a page of 20: exactly 20 rows fill it with nothing more to fetch, the 21st row
    // turns hasMore on, and offset 20 then gives that one last row.
    const Row table[] = {{0, 0, 0, false}, {20, 0, 20, false}, {21, 0, 20, true}, {21, 20, 1, false}};
    for (const Row& row : table) {
        // The cases share one database; without these deletes the third would find 20 + 21 rows.
        await(repo().deleteAll(QStringLiteral("u1")));
        await(repo().deleteAll(QStringLiteral("u2")));
        // Another user's rows share every timestamp.
        addRows("u1", row.rows);
        // More than a full page, so rows leaking from u2 would change the size or hasMore even
        // where u1 has none.
        addRows("u2", 25);
        const TranscriptionPage page = await(repo().fetchPage(row.offset, QStringLiteral("u1")));
        EXPECT_EQ(page.items.size(), row.items) << row.rows << " rows at offset " << row.offset;
        EXPECT_EQ(page.hasMore, row.hasMore) << row.rows << " rows at offset " << row.offset;
        for (std::size_t i = 0; i < page.items.size(); ++i) {
            EXPECT_EQ(page.items[i].userId, QStringLiteral("u1"));
            EXPECT_TRUE(page.items[i].docId.has_value());
            if (i > 0) {
                // Not after, rather than before: equal neighbours would pass too.
                EXPECT_FALSE(page.items[i].timestamp.isAfter(page.items[i - 1].timestamp));
            }
        }
    }
    // Still the rows of the last case, seconds 0 to 20, so the newest is "words 20".
    const TranscriptionPage first = await(repo().fetchPage(0, QStringLiteral("u1")));
    EXPECT_EQ(first.items.front().transcribedText, QStringLiteral("words 20"));
}

TEST_F(LocalTranscriptionRepositoryTest, AddGivesAFreshIdAndRefusesAnExistingOne) {
    const QString id = await(repo().add(item("u1", 1)));
    const QUuid uuid(id);
    EXPECT_EQ(uuid.version(), QUuid::Random);
    // QUuid also parses upper case and braces, so the version check alone would let both through;
    // the text itself has to be lower case and bare.
    EXPECT_EQ(id, id.toLower());
    EXPECT_FALSE(id.startsWith(QLatin1Char('{')));
    const auto read = await(repo().getById(id));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->docId, id);
    // item() sets no status, so this is the default a row gets.
    EXPECT_EQ(read->status, QStringLiteral("completed"));

    EXPECT_EQ(await(repo().add(item("u1", 2, "given"))), QStringLiteral("given"));
    // A taken id must fail instead of overwriting: the row read next still has "words 2", not
    // "words 3".
    EXPECT_THROW(await(repo().add(item("u1", 3, "given"))), DatabaseError);
    EXPECT_EQ(await(repo().getById(QStringLiteral("given")))->transcribedText, QStringLiteral("words 2"));
    EXPECT_FALSE(await(repo().getById(QStringLiteral("missing"))).has_value());
}

TEST_F(LocalTranscriptionRepositoryTest, TimesComeBackAsWholeLocalSeconds) {
    TranscriptionModel model = item("u1", 0, "t1");
    model.timestamp = *DateTime::local(2024, 1, 5, 10, 15, 30, 750);
    await(repo().add(model));
    const DateTime read = await(repo().getById(QStringLiteral("t1")))->timestamp;
    EXPECT_FALSE(read.isUtc());
    // The 750 milliseconds given above are gone after the round trip.
    EXPECT_EQ(read, *DateTime::local(2024, 1, 5, 10, 15, 30));
    EXPECT_EQ(read.toIso8601String().toStdString(), "2024-01-05T10:15:30.000");

    model = item("u1", 0, "t2");
    // Holds where local time is one hour ahead of UTC in January: 09:15:30.999 UTC comes back as
    // 10:15:30.000. The 999 milliseconds show that the fraction is cut off, since rounding would
    // give second 31.
    model.timestamp = *DateTime::utc(2024, 1, 5, 9, 15, 30, 999);
    await(repo().add(model));
    const DateTime fromUtc = await(repo().getById(QStringLiteral("t2")))->timestamp;
    EXPECT_EQ(fromUtc.toIso8601String().toStdString(), "2024-01-05T10:15:30.000");
}

// Sets every field away from what item() gives, so a field that the update reset or dropped would
// show up in the checks.
TEST_F(LocalTranscriptionRepositoryTest, UpdateResultCompletesAFailedRowAndKeepsTheRest) {
    TranscriptionModel failed = item("u1", 42, "t1");
    failed.transcribedText.clear();
    failed.status = QStringLiteral("failed");
    failed.audioPath = QStringLiteral("/store/a.m4a");
    failed.durationSeconds = 17;
    await(repo().add(failed));
    await(repo().updateResult(QStringLiteral("t1"), QStringLiteral("retried text")));
    // An unknown id is passed over without an exception, and the count at the end shows that no
    // row was inserted for it.
    await(repo().updateResult(QStringLiteral("missing"), QStringLiteral("nothing")));
    const auto read = await(repo().getById(QStringLiteral("t1")));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->transcribedText, QStringLiteral("retried text"));
    EXPECT_EQ(read->status, QStringLiteral("completed"));
    EXPECT_EQ(read->audioPath, QStringLiteral("/store/a.m4a"));
    EXPECT_EQ(read->durationSeconds, 17);
    // Compares the instant and not the zone, as times are read back as local ones. The stored time
    // is a whole second, so nothing is lost on the way.
    EXPECT_TRUE(read->timestamp.isAtSameMomentAs(failed.timestamp));
    EXPECT_EQ(scalar("SELECT count(*) FROM transcriptions"), 1);
}

TEST_F(LocalTranscriptionRepositoryTest, AudioPathsAndDeletesStayWithinTheirUser) {
    TranscriptionModel withAudio = item("u1", 1, "a1");
    withAudio.audioPath = QStringLiteral("/store/1.m4a");
    TranscriptionModel otherUser = item("u2", 1, "b1");
    otherUser.audioPath = QStringLiteral("/store/2.m4a");
    await(repo().add(withAudio));
    await(repo().add(item("u1", 2, "a2")));
    await(repo().add(otherUser));
    // a2 has no audio and must add no empty entry; b1 has audio but belongs to u2.
    EXPECT_EQ(await(repo().audioPathsForUser(QStringLiteral("u1"))), QStringList{QStringLiteral("/store/1.m4a")});

    await(repo().remove(QStringLiteral("a2")));
    EXPECT_FALSE(await(repo().getById(QStringLiteral("a2"))).has_value());
    // b1 has to survive this, as its user differs though its second is the same as a1's.
    await(repo().deleteAll(QStringLiteral("u1")));
    EXPECT_TRUE(await(repo().fetchPage(0, QStringLiteral("u1"))).items.empty());
    EXPECT_TRUE(await(repo().getById(QStringLiteral("b1"))).has_value());
}

// Sources live in temp, while copies go to the store's own folder, which outlasts a single test.
class DictationAudioStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        ASSERT_FALSE(DictationAudioStore::folder().isEmpty());
        // Guards the recursive delete below: a failed ASSERT leaves SetUp at once, so a store path
        // that doesn't begin with HOME is not deleted.
        ASSERT_TRUE(DictationAudioStore::folder().startsWith(qEnvironmentVariable("HOME")));
        QDir(DictationAudioStore::folder()).removeRecursively();
    }

    // Creates parent folders, so a name such as "take.2/clip.wav" works, and replaces a file of
    // the same name. The open is checked with EXPECT because ASSERT can't be used in a function
    // that returns a value.
    QString writeFile(const QString& relative, const QByteArray& bytes = "audio bytes") {
        const QString path = temp.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir temp;
};

TEST_F(DictationAudioStoreTest, PersistCopiesTheRecordingAndKeepsTheSource) {
    const QString source = writeFile(QStringLiteral("veskvoice_recording.m4a"));
    const auto copy = await(DictationAudioStore::persist(source));
    ASSERT_TRUE(copy.has_value());
    const QFileInfo info(*copy);
    EXPECT_EQ(info.absolutePath(), DictationAudioStore::folder());
    EXPECT_EQ(info.suffix(), QStringLiteral("m4a"));
    // The copy is named by a random UUID and takes just the extension from the source, so
    // recordings that share one name don't overwrite each other.
    EXPECT_EQ(QUuid(info.completeBaseName()).version(), QUuid::Random);
    EXPECT_TRUE(QFileInfo::exists(source));
    QFile file(*copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("audio bytes"));
}

// The host's recording is private: on the same file system it is kept as a second link, and
// the store's file stays when the host's name goes.
TEST_F(DictationAudioStoreTest, APrivateRecordingIsKeptAsALinkThatOutlivesTheSource) {
    const QString source = writeFile(QStringLiteral("veskvoice_recording.m4a"));
    // Owner read and write only, 0600. A hard link shares the mode of its source, so a link is as
    // private as the source already was.
    ASSERT_TRUE(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const auto kept = await(DictationAudioStore::persist(source));
    ASSERT_TRUE(kept.has_value());
    // lstat doesn't follow symbolic links, so a symlink in the store would show its own inode and
    // fail the comparison below.
    const auto status = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st;
    };
    // Hard links can't cross file systems. Where temp and the store are on different devices the
    // inode check is skipped, and the content check below still applies.
    if (status(temp.path()).st_dev == status(DictationAudioStore::folder()).st_dev)
        EXPECT_EQ(status(*kept).st_ino, status(source).st_ino);
    // This drops one name of the file; the data stays while the store's link exists.
    ASSERT_TRUE(QFile::remove(source));
    QFile file(*kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("audio bytes"));
}

TEST_F(DictationAudioStoreTest, CopiesArePrivateAndAnOpenStoreIsNarrowedWithWhatItHolds) {
    // Permission bits alone, or -1 if the path can't be read, which matches no expected mode.
    auto mode = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // The folder is made beforehand and opened to 0755, so persist() meets an existing store and
    // has to narrow it, not just create a private one.
    ASSERT_TRUE(QDir().mkpath(DictationAudioStore::folder()));
    ::chmod(QFile::encodeName(DictationAudioStore::folder()).constData(), 0755);
    const QString earlier = DictationAudioStore::folder() + QStringLiteral("/earlier.m4a");
    // The unnamed QFile closes at once and leaves an empty file behind, whose mode is then widened
    // to 0644.
    QFile(earlier).open(QIODevice::WriteOnly);
    ::chmod(QFile::encodeName(earlier).constData(), 0644);
    const auto copy = await(DictationAudioStore::persist(writeFile(QStringLiteral("veskvoice_recording.m4a"))));
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(mode(*copy), 0600);
    EXPECT_EQ(mode(earlier), 0600);
    EXPECT_EQ(mode(DictationAudioStore::folder()), 0700);
}

TEST_F(DictationAudioStoreTest, AMissingSourceGivesNothingAndCreatesNoFolder) {
    EXPECT_FALSE(await(DictationAudioStore::persist(temp.filePath(QStringLiteral("gone.m4a")))).has_value());
    EXPECT_FALSE(await(DictationAudioStore::persist(QString())).has_value());
    // Meaningful because SetUp removed the folder: a persist() that made it before looking at the
    // source would leave it here.
    EXPECT_FALSE(QFileInfo::exists(DictationAudioStore::folder()));
}

TEST_F(DictationAudioStoreTest, TheExtensionComesFromTheFileNameOnly) {
    struct Row {
        const char* source;
        const char* extension;
    };
    // A dot in a folder name doesn't count, the last dot of the file name decides, and its case is
    // kept. With no dot, a leading dot or nothing after the dot, the extension falls back to m4a.
    const Row rows[] = {
        {"recording", "m4a"},      {"take.2/recording", "m4a"}, {"take.2/clip.wav", "wav"},
        {"song.tar.FLAC", "FLAC"}, {".hidden", "m4a"},          {"trailing.", "m4a"},
    };
    for (const Row& row : rows) {
        const auto copy = await(DictationAudioStore::persist(writeFile(QString::fromLatin1(row.source))));
        ASSERT_TRUE(copy.has_value()) << row.source;
        EXPECT_TRUE(copy->endsWith(QLatin1Char('.') + QLatin1String(row.extension)))
            << row.source << " -> " << copy->toStdString();
        EXPECT_EQ(QFileInfo(*copy).absolutePath(), DictationAudioStore::folder()) << row.source;
    }
}

TEST_F(DictationAudioStoreTest, RemoveDeletesOnlyCopiesInsideTheStore) {
    const auto copy = await(DictationAudioStore::persist(writeFile(QStringLiteral("a.m4a"))));
    ASSERT_TRUE(copy.has_value());
    const QString outside = writeFile(QStringLiteral("keep.m4a"));
    // The text begins with the store's folder, but ".." leads to its parent, so comparing prefixes
    // of the raw path would take it for a stored copy.
    const QString sneaky = DictationAudioStore::folder() + QStringLiteral("/../keep-too.m4a");
    {
        QFile file(sneaky);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // No value, an empty path, two files outside, a missing file and the store's folder itself:
    // each must be ignored quietly.
    for (const std::optional<QString>& path :
         {std::optional<QString>(), std::optional<QString>(QString()), std::optional<QString>(outside),
          std::optional<QString>(sneaky), std::optional<QString>(temp.filePath(QStringLiteral("gone.m4a"))),
          std::optional<QString>(DictationAudioStore::folder())}) {
        EXPECT_NO_THROW(await(DictationAudioStore::remove(path)));
    }
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(sneaky));
    EXPECT_TRUE(QFileInfo::exists(DictationAudioStore::folder()));
    // Also shows that passing the folder didn't empty it.
    EXPECT_TRUE(QFileInfo::exists(*copy));

    await(DictationAudioStore::remove(*copy));
    EXPECT_FALSE(QFileInfo::exists(*copy));
    // Removing a copy that is already gone is no error.
    EXPECT_NO_THROW(await(DictationAudioStore::remove(*copy)));
    // This file lies beside the store, outside temp, so the fixture wouldn't clean it up.
    QFile::remove(sneaky);
}

} // namespace
} // namespace vesk
