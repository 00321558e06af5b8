/*
 * Checks how the folder for temporary files is chosen and tested, and how new files are created in
 * it. Folders are planted with one defect each, such as a wide mode or a link, and prepare has to
 * name that defect. A further test follows the choice between the runtime folder and the cache
 * folder, and the last one creates files where a file or a link already has the name. Real
 * temporary folders are used throughout, with guards for the environment variables that steer the
 * choice.
 */
#include "private_files/private_temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/env_guard.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace vesk::private_files;

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// lstat describes the path itself, so a planted link is not mistaken for the folder it points at.
// A missing path gives 0.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return lstat(native(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

using vesk::test::EnvGuard;

} // namespace

TEST(PrivateTempDir, CreatesAMissingFolderWithMode0700) {
    QTemporaryDir root;
    // The parent "deep" does not exist either, so prepare has to create more than the last folder.
    const QString path = root.path() + "/deep/veskvoice";
    const TempDirCheck result = PrivateTempDir::prepare(path);
    EXPECT_TRUE(result.ok()) << PrivateTempDir::describe(result.error);
    EXPECT_EQ(modeOf(path), 0700u);
}

TEST(PrivateTempDir, RefusesFoldersThatAreNotPrivate) {
    QTemporaryDir root;
    struct Row {
        const char* name;
        std::function<void(const QString&)> make;
        TempDirError expected;
    };
    // Giving a folder to another user takes root, so the row for a foreign owner is skipped for
    // ordinary users.
    const bool canChown = geteuid() == 0;
    const std::vector<Row> rows = {
        {"wrong mode",
         [](const QString& p) {
             mkdir(native(p), 0755);
             // The umask trims the mode passed to mkdir, for example 0770 to 0750 under 022; chmod
             // sets the exact bits.
             chmod(native(p), 0755);
         },
         TempDirError::WrongMode},
        {"group bits",
         [](const QString& p) {
             mkdir(native(p), 0770);
             chmod(native(p), 0770);
         },
         TempDirError::WrongMode},
        {"symlink to a private folder",
         [&](const QString& p) {
             const QString target = root.path() + "/target";
             // The target is private and our own, which leaves the link as the only thing to
             // refuse.
             mkdir(native(target), 0700);
             symlink(native(target).constData(), native(p).constData());
         },
         TempDirError::IsSymlink},
        {"regular file",
         [](const QString& p) {
             QFile f(p);
             (void)f.open(QIODevice::WriteOnly);
         },
         TempDirError::NotADirectory},
        {"other owner",
         [](const QString& p) {
             mkdir(native(p), 0700);
             if (chown(native(p).constData(), 65534, 65534) != 0) perror("chown");
         },
         TempDirError::WrongOwner},
    };
    for (const Row& row : rows) {
        if (row.expected == TempDirError::WrongOwner && !canChown) continue;
        // The row's name is also the folder's name, so the rows do not disturb one another.
        const QString path = root.path() + "/" + row.name;
        row.make(path);
        EXPECT_EQ(PrivateTempDir::prepare(path).error, row.expected) << row.name;
    }
}

TEST(PrivateTempDir, FallsBackToTheCacheFolderWhenTheRuntimeFolderFailsItsChecks) {
    QTemporaryDir runtime, home;
    // A link sits where the runtime folder would be, although the place it leads to is our own.
    const QString planted = runtime.path() + "/veskvoice";
    ASSERT_EQ(symlink(native(home.path()).constData(), native(planted).constData()), 0);
    EnvGuard r("XDG_RUNTIME_DIR", native(runtime.path()));
    EnvGuard h("HOME", native(home.path()));
    EXPECT_EQ(PrivateTempDir::path(), home.path() + "/.cache/veskvoice/tmp");

    // Once the link is gone the same call picks the runtime folder, so the choice is made anew and
    // not remembered from the first call. It also creates the folder.
    ASSERT_EQ(unlink(native(planted).constData()), 0);
    EXPECT_EQ(PrivateTempDir::path(), planted);
    EXPECT_EQ(modeOf(planted), 0700u);
}

TEST(PrivateTempDir, ExclusiveFilesAreNewPrivateAndNeverFollowLinks) {
    QTemporaryDir root;
    ExclusiveFile made = createExclusiveFile(root.path(), "veskvoice_chunk_a_0.m4a");
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made.file->write("abc"), 3);
    made.file->close();
    EXPECT_EQ(modeOf(root.path() + "/veskvoice_chunk_a_0.m4a"), 0600u);
    // The name is taken by our own file, and even that is not reopened.
    EXPECT_EQ(createExclusiveFile(root.path(), "veskvoice_chunk_a_0.m4a").error, ExclusiveFileError::Exists);

    const QString victim = root.path() + "/victim";
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    ASSERT_EQ(symlink(native(victim).constData(), native(root.path() + "/planted").constData()), 0);
    EXPECT_FALSE(createExclusiveFile(root.path(), "planted").ok());
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    // The content shows that the refused call neither truncated nor wrote the file behind the
    // link.
    EXPECT_EQ(v.readAll(), "keep");

    // A name has to be a single plain component: empty, dot names and names with a slash are
    // turned down as BadName.
    for (const char* bad : {"", "..", ".", "../escape", "sub/file"})
        EXPECT_EQ(createExclusiveFile(root.path(), bad).error, ExclusiveFileError::BadName) << bad;
    EXPECT_EQ(createExclusiveFile(QString(), "x").error, ExclusiveFileError::NoFolder);
}
