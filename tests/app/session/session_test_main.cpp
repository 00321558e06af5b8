/*
 * Runs the linked GoogleTest cases in a Qt core application, against a shared backend started with
 * autoconfirm and custom limits.
 */
#include "app/auth/auth_test_harness.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    vesk::testing::BackendOptions options;
    options.args = {"--autoconfirm", "--rate-limit", "100000", "--site-url", vesk::test::kSiteUrl};
    (void)vesk::testing::BackendEnvironment::shared(options);
    return RUN_ALL_TESTS();
}
