// Over the test X display and the real service; without a display the tests pass as skipped.
#include "app/auth/auth_test_harness.h"
#include "support/desktop_services.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (!vesk::test::hasXDisplay()) {
        std::puts("no X display; skipped");
        return 0;
    }
    return vesk::test::runAgainstBackend<QApplication>(argc, argv);
}
