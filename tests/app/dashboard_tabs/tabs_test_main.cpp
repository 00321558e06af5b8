#include "app/auth/auth_test_harness.h"

#include <QApplication>

// The service logs one line per request, so tests can tell which writes went out.
int main(int argc, char** argv) { return vesk::test::runAgainstBackend<QApplication>(argc, argv, {"--log-requests"}); }
