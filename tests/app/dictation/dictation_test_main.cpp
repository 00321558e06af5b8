#include "app/auth/auth_test_harness.h"

#include <QApplication>

// A widget application: the clipboard that a retry from the history fills, and the root view.
int main(int argc, char** argv) { return vesk::test::runAgainstBackend<QApplication>(argc, argv); }
