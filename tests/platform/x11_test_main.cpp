// The main of the tests that need an X server: without a display they pass as skipped.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariable("DISPLAY").isEmpty()) {
        std::puts("no X display; skipped");
        return 0;
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
