#include "app/auth/auth_test_harness.h"
#include "support/standard_folders.h"

#include <QGuiApplication>
#include <QTemporaryDir>

// The library's standard folders all point into one throw-away folder, set before anything
// reads them. A GUI application, for the clipboard.
int main(int argc, char** argv) {
    QTemporaryDir root;
    if (!root.isValid()) return 1;
    vesk::test::useStandardFoldersIn(root.path());

    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veskvoice"));
    ::testing::InitGoogleTest(&argc, argv);
    vesk::testing::BackendOptions options;
    options.args = {"--autoconfirm", "--rate-limit", "100000", "--site-url", vesk::test::kSiteUrl};
    (void)vesk::testing::BackendEnvironment::shared(options);
    return RUN_ALL_TESTS();
}
