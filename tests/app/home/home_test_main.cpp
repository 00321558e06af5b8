#include "app/auth/auth_test_harness.h"

#include <QApplication>

// A widget application: the clipboard, the tab's window and its toasts.
int main(int argc, char** argv) { return vesk::test::runAgainstBackend<QApplication>(argc, argv); }
