/*
 * Checks how asset names become file paths and which folder a widget takes its files from. The
 * fixture fills a temporary folder with a small icon and a small picture before each test, so a
 * grabbed pixel shows whether those files were read. One test works on paths alone. The other
 * builds widgets with no parent, moves them under a root that carries the temporary folder, and
 * compares the folder and colours found before and after the move.
 */
#include "app/config/components/social_button.h"
#include "app/config/components/vesk_text.h"

#include "kit_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace vesk;
using namespace vesk::test;

namespace {

class VeskAssetsTest : public KitTest {
protected:
    QTemporaryDir folder;

    // A failed ASSERT here makes gtest skip the test body, so no test runs with half a folder.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("icons")));
        QFile mark(folder.filePath(QStringLiteral("icons/mark.svg")));
        ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
        // The square is black in the file, while the test expects red, so a red pixel proves that
        // the icon's own colour is applied.
        mark.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">)"
                   R"(<rect width="20" height="20" fill="#000"/></svg>)");
        // Closing flushes the text to disk before a widget reads it.
        mark.close();
        QImage logo(20, 20, QImage::Format_ARGB32);
        logo.fill(QColor(0, 0, 255));
        ASSERT_TRUE(logo.save(folder.filePath(QStringLiteral("icons/google_logo.png"))));
    }
};

TEST_F(VeskAssetsTest, PathsStayAbsoluteAndLoseAnAssetsPrefix) {
    const VeskAssets assets(QStringLiteral("/opt/vesk/assets"));
    EXPECT_EQ(assets.path(QStringLiteral("icons/eye.svg")), QStringLiteral("/opt/vesk/assets/icons/eye.svg"));
    // A leading "assets/" is dropped, or the result would hold "assets/assets".
    EXPECT_EQ(assets.path(QStringLiteral("assets/icons/eye.svg")), QStringLiteral("/opt/vesk/assets/icons/eye.svg"));
    EXPECT_EQ(assets.path(QStringLiteral("/elsewhere/eye.svg")), QStringLiteral("/elsewhere/eye.svg"));
    EXPECT_EQ(assets.path(QString()), QString());
    EXPECT_FALSE(VeskAssets().root().isEmpty()) << "without a folder: the default one";
}

// Screens are built before they join the root view, so a widget asks for its folder when it reads
// a file: files only the root's folder holds are found once the widget is inside.
TEST_F(VeskAssetsTest, WidgetsBuiltOutsideTheRootReadTheRootsFolderOnceInside) {
    auto* icon = new VeskIcon(QStringLiteral("icons/mark.svg"), 20, QColor(255, 0, 0));
    SocialButton::Params google;
    google.label = QStringLiteral("Google");
    auto* button = new SocialButton(google);
    EXPECT_EQ(VeskAssets::of(icon).root(), VeskAssets().root());

    auto* root = place(new VeskAssetsRoot(VeskAssets(folder.path())));
    root->setMinimumSize(200, 100);
    auto* layout = new QVBoxLayout(root);
    // The layout gives both widgets the root as parent, which changes the folder they find.
    layout->addWidget(icon);
    layout->addWidget(button);
    icon->show();
    button->show();
    layout->activate();
    EXPECT_EQ(VeskAssets::of(icon).root(), folder.path());
    EXPECT_EQ(VeskAssets::of(button).root(), folder.path()) << "through every level up to the root";

    const QImage mark = icon->grab().toImage();
    EXPECT_EQ(mark.pixelColor(10, 10), QColor(255, 0, 0)) << "the root's icon, in the icon's colour";
    // value(0) gives null for an empty list, which the ASSERT below turns into a failure instead
    // of a crash.
    QWidget* logo = button->params().leading->findChildren<QWidget*>().value(0);
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->grab().toImage().pixelColor(10, 10), QColor(0, 0, 255))
        << "the provider's picture that the root's folder ships, not the drawn stand-in";
}

} // namespace
