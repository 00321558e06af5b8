#include "support/standard_folders.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The library's standard folders all point into one throw-away folder, set before anything
// reads them.
int main(int argc, char** argv) {
    QTemporaryDir root;
    if (!root.isValid()) return 1;
    vesk::test::useStandardFoldersIn(root.path());

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veskvoice"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
