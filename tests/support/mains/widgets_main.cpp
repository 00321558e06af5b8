// The main of the tests that make widgets (offscreen unless the test says otherwise) or use the
// clipboard.
#include "support/mains/run_tests.h"

#include <QApplication>

int main(int argc, char** argv) { return vesk::test::runTests<QApplication>(argc, argv); }
