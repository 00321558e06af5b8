#pragma once

// The provider the test backend's AI configuration names, so the root view's own controllers
// (which read their chains from the backend) reach a double of the test's. One per process:
// the backend reads its routing document once, at start.
#include "support/ai_provider/ai_provider_double.h"

namespace vesk::test {

inline AiProviderDouble& rootProvider() {
    static AiProviderDouble provider;
    return provider;
}

} // namespace vesk::test
