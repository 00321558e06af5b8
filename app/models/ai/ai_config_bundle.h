#pragma once

#include "app/models/ai/ai_routing_config.h"

#include <map>
#include <string>

namespace vesk {

// What one configuration fetch yields: the routing configuration and the provider keys.
struct AiConfigBundle {
    AiRoutingConfig config;
    std::map<std::string, std::string> keys; // key name → API key; never logged
};

} // namespace vesk
