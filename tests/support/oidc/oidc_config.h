#pragma once

// The service's provider file naming the double as Google, its secret read from an environment
// variable of the service.
#include "support/oidc/fake_oidc_provider.h"

#include <nlohmann/json.hpp>

#include <fstream>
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

} // namespace vesk::testing
