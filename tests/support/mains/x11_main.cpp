// The main of the tests that need an X server: without a display they pass as skipped.
#include "support/desktop_services.h"
#include "support/mains/run_tests.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (!vesk::test::hasXDisplay()) {
        std::puts("no X display; skipped");
        return 0;
    }
    return vesk::test::runTests<QApplication>(argc, argv);
}
