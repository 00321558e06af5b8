#pragma once

// The service's provider file naming the double as Google, its secret read from an environment
// variable of the service.
#include "support/oidc/fake_oidc_provider.h"

#include <nlohmann/json.hpp>

#include "support/mains/main_setup.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace vesk::testing {

inline void writeGoogleOidcConfig(const FakeOidcProvider& provider, const std::string& file,
                                  const std::string& clientId, const std::string& secretEnv) {
    const nlohmann::json oidc = {{"google",
                                  {{"issuer", provider.issuer()},
                                   {"authorization_endpoint", provider.authorizationEndpoint()},
                                   {"token_endpoint", provider.tokenEndpoint()},
                                   {"client_id", clientId},
                                   {"client_secret_env", secretEnv}}}};
    std::ofstream(file) << oidc.dump();
}

// For a test binary's backend main: one provider double (client "vesk-client") for the whole
// binary as the service's Google, its file kept while the binary runs, since a test that stops
// the service starts it again with the same flags.
inline FakeOidcProvider& useGoogleProviderDouble(test::BackendLaunch& launch) {
    struct Double {
        FakeOidcProvider provider{"vesk-client", "provider-secret-1"};
        std::string file = "/tmp/vesk-test-oidc-" + std::to_string(::getpid()) + ".json";
        ~Double() { std::remove(file.c_str()); }
    };
    static Double google;
    writeGoogleOidcConfig(google.provider, google.file, "vesk-client", "VESK_TEST_GOOGLE_SECRET");
    launch.args.insert(launch.args.end(), {"--oidc-config", google.file});
    launch.env["VESK_TEST_GOOGLE_SECRET"] = "provider-secret-1";
    return google.provider;
}

} // namespace vesk::testing
