#include "app/auth/auth_test_harness.h"

#include <QGuiApplication>

// A GUI application for the clipboard that a retry from the history fills.
int main(int argc, char** argv) { return vesk::test::runAgainstBackend<QGuiApplication>(argc, argv); }
