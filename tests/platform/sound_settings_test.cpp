// The desktop's sound settings are started from PATH with an argument list, never a shell.
#include "platform/x11/x11_permissions.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using vesk::platform::SettingsSection;
using vesk::platform::X11Permissions;

namespace {

// One call to the launcher, as the fixture's replacement for it recorded the call.
struct Launch {
    QString program;
    QStringList arguments;
};

// The name and the execute bit are what make the file count as an installed program. Its body does
// not matter, because the fixture's launcher records the call and runs nothing.
void makeProgram(const QString& folder, const char* name) {
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class SoundSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bin.isValid());
        oldPath = qgetenv("PATH");
        oldDesktop = qgetenv("XDG_CURRENT_DESKTOP");
        // PATH is narrowed to the temporary folder, so the programs a test creates are the ones
        // that can be found, whatever the machine has installed.
        qputenv("PATH", QFile::encodeName(bin.path()));
    }
    void TearDown() override {
        // The environment belongs to the whole process, so a PATH left pointing at the deleted
        // folder would reach later tests.
        qputenv("PATH", oldPath);
        qputenv("XDG_CURRENT_DESKTOP", oldDesktop);
    }
    // The lambda uses members declared further down; that works because it reads them when a
    // launch is made and not while the fixture is built.
    X11Permissions permissions{[this](const QString& program, const QStringList& arguments) {
        launches.push_back({program, arguments});
        return launcherWorks;
    }};
    QTemporaryDir bin;
    QByteArray oldPath, oldDesktop;
    std::vector<Launch> launches;
    bool launcherWorks = true;
};

} // namespace

TEST_F(SoundSettingsTest, TheDesktopsOwnProgramComesFirstThenAnyThatIsInstalled) {
    makeProgram(bin.path(), "pavucontrol");
    makeProgram(bin.path(), "gnome-control-center");
    struct Row {
        const char* desktop;
        const char* program;
        QStringList arguments;
    };
    // Both programs are installed in each row. "ubuntu:GNOME" is a list separated by colons and
    // matches by its second entry. With an empty desktop pavucontrol is chosen, so it comes before
    // gnome-control-center in the fallback.
    const Row rows[] = {
        {"ubuntu:GNOME", "gnome-control-center", {"sound"}},
        {"XFCE", "pavucontrol", {"--tab=4"}},
        {"KDE", "pavucontrol", {"--tab=4"}}, // no systemsettings here
        {"", "pavucontrol", {"--tab=4"}},
    };
    for (const Row& row : rows) {
        launches.clear();
        qputenv("XDG_CURRENT_DESKTOP", row.desktop);
        EXPECT_TRUE(permissions.openSettings(SettingsSection::Microphone)) << row.desktop;
        ASSERT_EQ(launches.size(), 1u) << row.desktop;
        // The launcher gets the full path that was found, not the bare name.
        EXPECT_EQ(launches[0].program, bin.path() + QLatin1Char('/') + QLatin1String(row.program)) << row.desktop;
        EXPECT_EQ(launches[0].arguments, row.arguments) << row.desktop;
    }
}

TEST_F(SoundSettingsTest, NothingToOpenIsReportedAndAFailedStartIsNot) {
    EXPECT_FALSE(permissions.canOpenSettings(SettingsSection::Microphone));
    EXPECT_FALSE(permissions.openSettings(SettingsSection::Microphone)) << "no settings program installed";
    // Installed after the permissions object was made, so the search has to happen at each
    // question.
    makeProgram(bin.path(), "pavucontrol");
    EXPECT_TRUE(permissions.canOpenSettings(SettingsSection::Microphone));
    EXPECT_TRUE(launches.empty()) << "asking opens nothing";
    EXPECT_FALSE(permissions.canOpenSettings(SettingsSection::Accessibility));
    EXPECT_FALSE(permissions.openSettings(SettingsSection::Accessibility)) << "trust has no settings page here";
    EXPECT_TRUE(launches.empty());
    launcherWorks = false;
    // The result says that a program was found and its start was tried, not that it came up.
    EXPECT_TRUE(permissions.openSettings(SettingsSection::Microphone));
    EXPECT_EQ(launches.size(), 1u);
}
