// One service with confirmation mails on and its default rate limit, Google through a provider
// double, the standard folders in a throw-away folder.
#include "app/auth/auth_test_harness.h"

#include "support/oidc/oidc_config.h"

#include <QApplication>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

vesk::testing::FakeOidcProvider* gProvider = nullptr;

int main(int argc, char** argv) {
    QTemporaryDir root;
    if (!root.isValid()) return 1;
    vesk::test::useStandardFoldersIn(root.path());
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veskvoice"));
    ::testing::InitGoogleTest(&argc, argv);
    vesk::testing::FakeOidcProvider provider("vesk-client", "provider-secret-1");
    gProvider = &provider;
    const std::string file = "/tmp/vesk-sign-in-test-oidc-" + std::to_string(::getpid()) + ".json";
    vesk::testing::writeGoogleOidcConfig(provider, file, "vesk-client", "VESK_TEST_GOOGLE_SECRET");
    vesk::testing::BackendOptions options;
    options.args = {"--oidc-config", file, "--site-url", vesk::test::kSiteUrl, "--log-requests"};
    options.env = {{"VESK_TEST_GOOGLE_SECRET", "provider-secret-1"}};
    (void)vesk::testing::BackendEnvironment::shared(options);
    // Kept while the tests run: a test that stops the service starts it again with the same flags.
    const int result = RUN_ALL_TESTS();
    std::remove(file.c_str());
    return result;
}
