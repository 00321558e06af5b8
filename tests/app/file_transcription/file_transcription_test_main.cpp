#include "app/auth/auth_test_harness.h"

#include <QGuiApplication>

// A GUI application, for the clipboard.
int main(int argc, char** argv) { return vesk::test::runAgainstBackend<QGuiApplication>(argc, argv); }
