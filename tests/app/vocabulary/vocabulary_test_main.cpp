/*
 * Hands the test run to the backend harness under QCoreApplication.
 */
#include "app/auth/auth_test_harness.h"

int main(int argc, char** argv) { return vesk::test::runAgainstBackend<QCoreApplication>(argc, argv); }
