/*
 * Runs the private file functions in real temporary folders and checks what is on disk afterwards
 * as well as what they return. Writing functions answer with an error text that is empty on
 * success, the folder and mode functions with a bool, and keepFile with the way the file was kept
 * plus an error. Small helpers read back the mode, the content and any staged file left behind.
 * Each test makes its own temporary root, so no state passes between them and their order does not
 * matter.
 */
#include "private_files/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

using namespace vesk::private_files;

namespace {

// stat follows links, so for a symbolic link this is the mode of its target. A path that cannot be
// read gives 0, which matches none of the expected modes.
mode_t followedModeOf(const QString& path) {
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The marker keeps a file that cannot be opened from looking like an empty one.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Hidden entries are included, since a staged file whose name starts with a dot would otherwise go
// unnoticed.
QStringList leftovers(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*") + QLatin1String(kTempMarker) + QStringLiteral("*")},
                                  QDir::Files | QDir::Hidden);
}

TEST(AtomicFile, WritesArePrivateCompleteAndLeaveNoTemporaryFile) {
    QTemporaryDir root;
    const QString target = root.path() + "/target";
    const QString source = root.path() + "/source";
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(200 * 1024, 'a')); // more than one copy buffer
        // The source is 0604, so a target of 0600 shows that copying does not carry the source's
        // mode over.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    struct Row {
        const char* name;
        std::function<QString()> write;
        QByteArray expected;
    };
    // The order matters: all rows write the same target, so the first finds nothing there, the
    // second replaces "one" and the third copies over "two".
    const std::vector<Row> rows = {
        {"replace a missing file", [&] { return replaceFile(target, "one"); }, "one"},
        {"replace an existing file", [&] { return replaceFile(target, "two"); }, "two"},
        {"copy over it", [&] { return copyFile(source, target); }, QByteArray(200 * 1024, 'a')},
    };
    for (const Row& row : rows) {
        // An empty string means success; otherwise the comparison prints the error text.
        EXPECT_EQ(row.write(), QString()) << row.name;
        EXPECT_EQ(contentOf(target), row.expected) << row.name;
        EXPECT_EQ(followedModeOf(target), 0600u) << row.name;
    }
    EXPECT_TRUE(leftovers(root.path()).isEmpty());
}

// A private file of ours is kept as a second link to it; anything else, or a file on another
// file system, is copied as copyFile copies. Either way the kept file is 0600 and whole.
TEST(AtomicFile, KeepingLinksPrivateFilesOfOursAndCopiesTheRest) {
    QTemporaryDir root;
    // lstat does not follow links, so a symbolic link has its own inode number and not its
    // target's. Two names with one number on the same file system are hard links to one file.
    const auto inode = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const auto write = [](const QString& path, QFileDevice::Permissions permissions) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("recorded");
        f.setPermissions(permissions);
    };
    const QString privateFile = root.path() + "/private.m4a";
    write(privateFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString openFile = root.path() + "/open.m4a";
    write(openFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    const QString linkToPrivate = root.path() + "/link.m4a";
    ASSERT_TRUE(QFile::link(privateFile, linkToPrivate));
    // /dev/shm is memory, the temporary folder a disk, wherever both exist.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/keep-test-XXXXXX"));
    // Where /dev/shm is missing the folder is not valid, and the row for another file system is
    // left out instead of failing.
    const bool otherFileSystem = elsewhere.isValid() && QFileInfo(elsewhere.path()).isDir();
    const QString onOtherFileSystem = elsewhere.path() + "/other.m4a";
    if (otherFileSystem) write(onOtherFileSystem, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    struct Row {
        const char* what;
        QString source;
        Kept kept;
    };
    // The symbolic link points at the very file that the first row links, so being a link is the
    // only reason for it to be copied.
    std::vector<Row> rows = {{"a private file of ours", privateFile, Kept::Linked},
                             {"a file others may read", openFile, Kept::Copied},
                             {"a symbolic link", linkToPrivate, Kept::Copied}};
    if (otherFileSystem) rows.push_back({"another file system", onOtherFileSystem, Kept::Copied});
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh name for each row, kept0, kept1 and so on, so no row finds the file of an
        // earlier one.
        const QString target = root.path() + "/kept" + QString::number(n++);
        const KeepResult result = keepFile(row.source, target);
        EXPECT_EQ(result.kept, row.kept) << result.error.toStdString();
        EXPECT_EQ(contentOf(target), QByteArray("recorded"));
        EXPECT_EQ(followedModeOf(target), 0600u);
        // The two must agree both ways: a linked file shares the source's inode, and a copied one
        // must not.
        EXPECT_EQ(inode(target) == inode(row.source), row.kept == Kept::Linked);
        EXPECT_EQ(leftovers(root.path()), QStringList());
        syncToDisk(target);
    }
    // Had the open file been linked, narrowing the kept name to 0600 would have changed the source
    // too, as both names share one mode.
    EXPECT_EQ(followedModeOf(openFile), 0604u) << "the source is left as it was";
    // A missing source gives None with a reason, and no empty target is left in its place.
    const KeepResult missing = keepFile(root.path() + "/gone.m4a", root.path() + "/never");
    EXPECT_EQ(missing.kept, Kept::None);
    EXPECT_FALSE(missing.error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/never"));
}

TEST(AtomicFile, PlacingOnceKeepsWhatIsAlreadyThere) {
    QTemporaryDir root;
    const QString path = root.path() + "/key";
    EXPECT_EQ(placeFileOnce(path, "first"), QString());
    // The second call also reports success although it writes nothing, so a caller that needs to
    // know which content won has to read the file.
    EXPECT_EQ(placeFileOnce(path, "second"), QString());
    EXPECT_EQ(contentOf(path), "first");
    EXPECT_EQ(followedModeOf(path), 0600u);
    EXPECT_TRUE(leftovers(root.path()).isEmpty());
}

TEST(AtomicFile, FailuresAreReportedAndKeepTheOldContent) {
    QTemporaryDir root;
    const QString path = root.path() + "/kept";
    ASSERT_EQ(replaceFile(path, "old"), QString());
    // A folder in the way of the rename: the staged file is dropped and the old one stays readable.
    ASSERT_TRUE(QDir(root.path()).mkdir("blocked"));
    // A file cannot be renamed over a folder, so this fails at the last step, after the new
    // content has been staged.
    EXPECT_FALSE(replaceFile(root.path() + "/blocked", "new").isEmpty());
    // Here the source is what is missing, and the existing target must survive the attempt.
    EXPECT_FALSE(copyFile(root.path() + "/missing", path).isEmpty());
    // Missing parent folders are an error for replaceFile; it does not create them.
    EXPECT_FALSE(replaceFile(root.path() + "/no/such/folder/file", "x").isEmpty());
    EXPECT_EQ(contentOf(path), "old");
    EXPECT_TRUE(leftovers(root.path()).isEmpty());
}

TEST(AtomicFile, PrivateFoldersAreCreatedWithMode0700AndExistingOnesLeftAlone) {
    QTemporaryDir root;
    const QString made = root.path() + "/a/b";
    EXPECT_TRUE(ensurePrivateFolder(made));
    EXPECT_EQ(followedModeOf(made), 0700u);
    // Widening the mode by hand shows the difference from makePrivateFolder: ensurePrivateFolder
    // accepts an existing folder and leaves 0750 as it is.
    ASSERT_EQ(chmod(QFile::encodeName(made).constData(), 0750), 0);
    EXPECT_TRUE(ensurePrivateFolder(made));
    EXPECT_EQ(followedModeOf(made), 0750u);
}

TEST(AtomicFile, MakingPrivateNarrowsWhatIsOursAndRefusesLinksAndStrangers) {
    QTemporaryDir root;
    const QString folder = root.path() + "/open/store";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Set explicitly, because the mode mkpath gives depends on the umask, and a folder that is
    // already 0700 would prove nothing.
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0755), 0);
    EXPECT_TRUE(makePrivateFolder(folder));
    EXPECT_EQ(followedModeOf(folder), 0700u);
    EXPECT_TRUE(makePrivateFolder(root.path() + "/new/one"));
    EXPECT_EQ(followedModeOf(root.path() + "/new/one"), 0700u);

    const QString file = folder + "/kept";
    ASSERT_EQ(replaceFile(file, "x"), QString());
    ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0644), 0);
    EXPECT_TRUE(makeFilePrivate(file));
    EXPECT_EQ(followedModeOf(file), 0600u);
    // A missing file counts as success, as there is nothing to narrow.
    EXPECT_TRUE(makeFilePrivate(folder + "/missing"));

    // A link is never followed: what it points at keeps its mode.
    const QString shared = root.path() + "/shared";
    ASSERT_EQ(replaceFile(shared, "y"), QString());
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 0644), 0);
    const QString link = folder + "/link";
    ASSERT_EQ(symlink(QFile::encodeName(shared).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_FALSE(makeFilePrivate(link));
    EXPECT_FALSE(makePrivateFolder(link));
    // 0644 is still in place, so neither refused call reached through the link before giving up.
    EXPECT_EQ(followedModeOf(shared), 0644u);
    EXPECT_FALSE(makeFilePrivate(folder)) << "a folder is no file";
    EXPECT_FALSE(makePrivateFolder(file)) << "a file is no folder";
}

} // namespace
