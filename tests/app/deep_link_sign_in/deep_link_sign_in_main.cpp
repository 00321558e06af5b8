// One backend with a Google provider double, and the library pointed at it as a user's build would be.
#include "app/auth/auth_test_harness.h"

#include "support/oidc/oidc_config.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

// Points at a local of main, so it is valid only while main runs, which covers all the tests.
vesk::testing::FakeOidcProvider* gProvider = nullptr;

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    vesk::testing::FakeOidcProvider provider("vesk-client", "provider-secret-1");
    gProvider = &provider;
    // The process id keeps parallel runs from sharing one file.
    const std::string file = "/tmp/vesk-deep-link-test-oidc-" + std::to_string(::getpid()) + ".json";
    vesk::testing::writeGoogleOidcConfig(provider, file, "vesk-client", "VESK_TEST_GOOGLE_SECRET");
    vesk::testing::BackendOptions options;
    options.args = {"--oidc-config", file, "--rate-limit", "100000", "--site-url", vesk::test::kSiteUrl};
    // The file gets the name of this variable, and the secret itself reaches the backend through
    // its environment; it must equal the one given to the provider.
    options.env = {{"VESK_TEST_GOOGLE_SECRET", "provider-secret-1"}};
    auto& backend = vesk::testing::BackendEnvironment::shared(options).backend();
    // The backend has been started by now, so its configuration file can go.
    std::remove(file.c_str());
    // The address and key are known only after the start.
    qputenv("VESK_BACKEND_URL", QByteArray::fromStdString(backend.url()));
    qputenv("VESK_BACKEND_PUBLIC_KEY", QByteArray::fromStdString(backend.anonKey()));
    qputenv("VESK_SITE_URL", vesk::test::kSiteUrl);
    return RUN_ALL_TESTS();
}
