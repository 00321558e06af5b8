// The main of the tests that need a Qt event loop and no windows.
#include "support/mains/run_tests.h"

#include <QCoreApplication>

int main(int argc, char** argv) { return vesk::test::runTests<QCoreApplication>(argc, argv); }
