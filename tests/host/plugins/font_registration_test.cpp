/*
 * Registers a temporary directory holding one real font and one junk file named .ttf, and expects
 * a count of 1 and the family to be known to Qt; a directory that does not exist gives 0.
 */
#include "host/host_application.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(FontRegistration, TakesTheAssetFontsAndSkipsOtherFiles) {
    const QString source =
        qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts/PlusJakartaSans-700-merged.woff");
    if (!QFile::exists(source)) GTEST_SKIP() << "the display font was not fetched at set-up";
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(source, dir.filePath(QStringLiteral("PlusJakartaSans-700-merged.woff"))));
    QFile notAFont(dir.filePath(QStringLiteral("broken.ttf")));
    ASSERT_TRUE(notAFont.open(QIODevice::WriteOnly));
    notAFont.write("not a font");
    notAFont.close();

    EXPECT_EQ(vesk::host::HostApplication::registerFonts(dir.path()), 1);
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Plus Jakarta Sans")));
    EXPECT_EQ(vesk::host::HostApplication::registerFonts(dir.filePath(QStringLiteral("missing"))), 0);
}

} // namespace

int main(int argc, char** argv) {
    // QFontDatabase needs a live QGuiApplication, so this one is built before the tests run and
    // outlives them.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
