#include "app/auth/auth_test_harness.h"
#include "support/standard_folders.h"

#include <QApplication>
#include <QTemporaryDir>

// The private temporary folder and the other standard folders point into one throw-away folder.
int main(int argc, char** argv) {
    QTemporaryDir root;
    if (!root.isValid()) return 1;
    vesk::test::useStandardFoldersIn(root.path());

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    vesk::testing::BackendOptions options;
    options.args = {"--autoconfirm", "--rate-limit", "100000", "--site-url", vesk::test::kSiteUrl};
    (void)vesk::testing::BackendEnvironment::shared(options);
    return RUN_ALL_TESTS();
}
