/*
 * Takes one test binary from its MainSetup to the exit code of its tests, in an order the steps
 * depend on. Folders are redirected before the application object exists, so it already starts
 * with the redirected ones. The backend comes last, after the binary's own hook has had its chance
 * to change the launch.
 */
#pragma once

// The body every shared main runs: the folders a binary asked for, the application, its own
// additions, the service for a backend main, then the tests.

#include "support/mains/main_setup.h"
#include "support/standard_folders.h"

#ifdef VESK_TEST_BACKEND
#include "support/pg/backend_fixture.h"
#endif

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vesk::test {

template <class Application>
int runTests(int argc, char** argv) {
    const MainSetup& setup = mainSetup();
    // Declared before the application and so destroyed after it: the folder is still there for
    // whatever the application writes while closing.
    QTemporaryDir root;
    if (setup.privateFolders || setup.privateConfig) {
        if (!root.isValid()) return 1;
    }
    if (setup.privateFolders) useStandardFoldersIn(root.path());
    if (setup.privateConfig) {
        qputenv("XDG_CONFIG_HOME", root.path().toUtf8());
        QStandardPaths::setTestModeEnabled(true);
    }
    Application app(argc, argv);
    if (!setup.applicationName.isEmpty()) QCoreApplication::setApplicationName(setup.applicationName);
    ::testing::InitGoogleTest(&argc, argv);
    if (setup.afterApplication) setup.afterApplication();
#ifdef VESK_TEST_BACKEND
    BackendLaunch launch{setup.backendArgs, {}};
    if (setup.prepareBackend) setup.prepareBackend(launch);
    testing::BackendOptions options;
    options.args = launch.args;
    options.env = launch.env;
    auto& backend = testing::BackendEnvironment::shared(options).backend();
    if (setup.backendStarted) setup.backendStarted(RunningBackend{backend.url(), backend.anonKey()});
#endif
    return RUN_ALL_TESTS();
}

} // namespace vesk::test
