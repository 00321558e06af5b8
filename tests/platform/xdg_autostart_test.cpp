// Launch at login as an XDG autostart entry, and the Exec quoting it depends on.
#include "platform/desktop/xdg_autostart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/env_guard.h"

using vesk::platform::desktopExecValue;
using vesk::platform::parseDesktopExec;
using vesk::platform::XdgAutostart;

namespace {

using vesk::test::EnvGuard;

// Without desktop-file-validate the check passes silently, so the tests do not depend on that
// tool. A failed ASSERT here leaves this helper alone; the calling test goes on, marked as failed.
void expectValidEntry(const QString& path) {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty()) return;
    QProcess check;
    check.start(validator, {path});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
}

} // namespace

// Every row is checked in both directions: the writer must produce the exact text, and the parser
// must turn that text back into the one argument.
TEST(DesktopExec, QuotesReservedCharactersAndEscapesForTheFile) {
    struct Row {
        const char* argument;
        const char* written; // as it stands in the file
    };
    // Two layers of escaping meet here. Inside quotes Exec puts a backslash before a quote,
    // backtick, dollar or backslash; the desktop file then doubles each backslash. So $ is stored
    // as \\$, and a single backslash as four. The C++ literals double them once more. A percent
    // sign becomes %% without needing quotes, and an empty argument is written as a pair of quotes
    // so that it is not lost.
    const Row rows[] = {
        {"/usr/bin/veskvoice", "/usr/bin/veskvoice"},
        {"/opt/Vesk Voice/bin/veskvoice", "\"/opt/Vesk Voice/bin/veskvoice\""},
        {"/home/zoë/bin/veskvoice", "/home/zoë/bin/veskvoice"},
        {"/opt/$HOME/veskvoice", "\"/opt/\\\\$HOME/veskvoice\""},
        {"/opt/back\\slash/veskvoice", "\"/opt/back\\\\\\\\slash/veskvoice\""},
        {"/opt/say \"hi\"/veskvoice", "\"/opt/say \\\\\"hi\\\\\"/veskvoice\""},
        {"/opt/`tick`/veskvoice", "\"/opt/\\\\`tick\\\\`/veskvoice\""},
        {"/opt/100%/veskvoice", "/opt/100%%/veskvoice"},
        {"/opt/it's;(ok)/veskvoice", "\"/opt/it's;(ok)/veskvoice\""},
        {"/opt/two\nlines", "\"/opt/two\\nlines\""},
        {"", "\"\""},
    };
    for (const Row& row : rows) {
        const QString argument = QString::fromUtf8(row.argument);
        const QString written = desktopExecValue({argument});
        EXPECT_EQ(written, QString::fromUtf8(row.written)) << row.argument;
        EXPECT_EQ(parseDesktopExec(written), QStringList{argument}) << row.argument;
    }
}

TEST(DesktopExec, ReadsArgumentsAsDesktopsDo) {
    // The field code %U comes back as an ordinary argument; the parser does not expand it.
    EXPECT_EQ(parseDesktopExec(QStringLiteral("\"/opt/Vesk Voice/veskvoice\" --flag %U")),
              QStringList({"/opt/Vesk Voice/veskvoice", "--flag", "%U"}));
    // \s is the file's escape for a space and is decoded before the split, so here it separates
    // arguments. Leading, trailing and repeated spaces give no empty arguments.
    EXPECT_EQ(parseDesktopExec(QStringLiteral("  /usr/bin/veskvoice\\s\\sx ")),
              QStringList({"/usr/bin/veskvoice", "x"}));
    EXPECT_EQ(parseDesktopExec(QStringLiteral("\"/opt/unterminated")), std::nullopt);
}

TEST(XdgAutostart, EntryRoundTripsUnderTheConfigFolderEvenWithSpacesInPaths) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString configHome = temp.path() + QStringLiteral("/config home");
    // Set before the object is made, so the entry lands in the temporary folder and not in the
    // user's own configuration.
    EnvGuard env("XDG_CONFIG_HOME", QFile::encodeName(configHome));
    // The space forces quoting and the dollar sign forces escaping, so the round trip below covers
    // both.
    const QString executable = temp.path() + QStringLiteral("/My Apps/Vesk $Voice/bin/veskvoice");
    XdgAutostart autostart(executable);

    EXPECT_EQ(autostart.filePath(), configHome + QStringLiteral("/autostart/veskvoice.desktop"));
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_EQ(autostart.disable(), std::nullopt) << "disabling what is not there is no failure";

    ASSERT_EQ(autostart.enable(), std::nullopt);
    EXPECT_TRUE(autostart.isEnabled());
    EXPECT_EQ(autostart.command(), QStringList{executable});
    expectValidEntry(autostart.filePath());
    // A second instance (a later start) reads the same state from the file.
    EXPECT_TRUE(XdgAutostart(executable).isEnabled());

    ASSERT_EQ(autostart.disable(), std::nullopt);
    EXPECT_FALSE(autostart.isEnabled());
    // Disabling removes the entry; it does not leave a file marked as hidden.
    EXPECT_FALSE(QFile::exists(autostart.filePath()));
}

// Started through scripts/launch, login starts the program the same way: with its backend.
TEST(XdgAutostart, AProgramStartedByTheLauncherIsStartedAtLoginByTheLauncher) {
    QTemporaryDir temp;
    EnvGuard config("XDG_CONFIG_HOME", QFile::encodeName(temp.path()));
    // Space, dollar and percent each need different treatment in an Exec line, and the build
    // folder must come through all of it unchanged.
    const QString build = temp.path() + QStringLiteral("/my build $HOME 100%");
    QProcess print;
    print.setProcessEnvironment([&] {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESK_BUILD_DIR"), build);
        return env;
    }());
    // VESK_SOURCE_DIR has to be set for the test run; without it the path would be just
    // /scripts/launch.
    const QString launch = qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/scripts/launch");
    print.start(launch, {QStringLiteral("--print-exec")});
    ASSERT_TRUE(print.waitForFinished(10000));
    const QByteArray launcher = print.readAllStandardOutput().trimmed();
    // The launcher's output, without its newline, is handed over through the environment as a
    // started program would find it.
    EnvGuard env("VESK_LAUNCHER", launcher);

    // No executable is given, which lets the launcher's command take its place.
    XdgAutostart autostart;
    ASSERT_EQ(autostart.enable(), std::nullopt);
    // Exactly three arguments: had the build path been split at its space, there would be more.
    EXPECT_EQ(autostart.command(), QStringList({"env", "VESK_BUILD_DIR=" + build, launch}));
    expectValidEntry(autostart.filePath());
}

TEST(XdgAutostart, EntriesThatDesktopsSkipReadAsDisabled) {
    QTemporaryDir temp;
    XdgAutostart autostart(QStringLiteral("/usr/bin/veskvoice"), temp.path());
    // writeEntry opens the file but creates no folder, so the folder has to exist first.
    QDir().mkpath(temp.path() + QStringLiteral("/autostart"));
    const auto writeEntry = [&](const char* body) {
        QFile file(autostart.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[Desktop Entry]\nType=Application\nName=VeskVoice\n") + body);
    };
    writeEntry("Exec=/usr/bin/veskvoice\nHidden=true\n");
    EXPECT_FALSE(autostart.isEnabled());
    writeEntry("Exec=/usr/bin/veskvoice\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_FALSE(autostart.isEnabled());
    // The same entry without the extra key reads as enabled, which shows that the keys caused the
    // two results above.
    writeEntry("Exec=/usr/bin/veskvoice\n");
    EXPECT_TRUE(autostart.isEnabled());

    ASSERT_EQ(autostart.enable(), std::nullopt) << "enabling replaces a hidden or stale entry";
    EXPECT_TRUE(autostart.isEnabled());
}

TEST(XdgAutostart, FailureIsReportedWithTheReason) {
    QTemporaryDir temp;
    // The config folder is a file: nothing can be created below it.
    const QString blocker = temp.path() + QStringLiteral("/not-a-folder");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A file in place of the folder makes creation fail even for root, whom permission bits would
    // not stop.
    XdgAutostart autostart(QStringLiteral("/usr/bin/veskvoice"), blocker);
    const auto error = autostart.enable();
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->description.isEmpty());
    EXPECT_FALSE(autostart.isEnabled());
}
