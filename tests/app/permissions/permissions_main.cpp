// The permissions controller's and page's tests over the real service.
#include "app/auth/auth_test_harness.h"

#include <QApplication>

int main(int argc, char** argv) { return vesk::test::runAgainstBackend<QApplication>(argc, argv); }
