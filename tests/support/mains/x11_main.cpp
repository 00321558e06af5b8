// The main of the tests that need an X server: without a display they pass as skipped.
#include "support/desktop_services.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!vesk::test::hasXDisplay()) {
        std::puts("no X display; skipped");
        return 0;
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
