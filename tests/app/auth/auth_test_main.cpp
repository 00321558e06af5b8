/*
 * Starts a fake OIDC provider, then the shared backend configured from its endpoints, then runs
 * the tests. The provider must come first, since the backend's configuration file carries its
 * issuer and URLs.
 */
#include "app/auth/auth_test_harness.h"

#include "support/oidc/fake_oidc_provider.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

vesk::testing::FakeOidcProvider* gProvider = nullptr;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    vesk::testing::FakeOidcProvider provider("vesk-client", "provider-secret-1");
    // Points at a local of main, so it is valid only while the tests run, not in static
    // destructors.
    gProvider = &provider;
    const std::string file = "/tmp/vesk-auth-test-oidc-" + std::to_string(::getpid()) + ".json";
    nlohmann::json config = {{"google",
                              {{"issuer", provider.issuer()},
                               {"authorization_endpoint", provider.authorizationEndpoint()},
                               {"token_endpoint", provider.tokenEndpoint()},
                               {"client_id", "vesk-client"},
                               {"client_secret_env", "VESK_TEST_GOOGLE_SECRET"}}}};
    std::ofstream(file) << config.dump();
    vesk::testing::BackendOptions options;
    options.args = {"--oidc-config", file, "--rate-limit", "100000", "--site-url", vesk::test::kSiteUrl};
    // Must equal the secret given to the provider above; the configuration file names only this
    // variable.
    options.env = {{"VESK_TEST_GOOGLE_SECRET", "provider-secret-1"}};
    (void)vesk::testing::BackendEnvironment::shared(options);
    std::remove(file.c_str());
    return RUN_ALL_TESTS();
}
