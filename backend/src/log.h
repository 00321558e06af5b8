#pragma once

#include <string_view>

namespace vesk::backend {

// One plain line on stdout, "<area>: <text>". Never pass a secret, token or a URL's query.
void logLine(std::string_view area, std::string_view text);

}  // namespace vesk::backend
