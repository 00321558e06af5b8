#pragma once

#include <string>

namespace vesk::backend {

struct HttpResponse;

// Row answers larger than this go out from a file.
constexpr std::size_t kSpoolAnswer = 256 * 1024;

// A large answer waits in an unnamed file of dir rather than in memory, and goes out as the
// socket takes it: a client that does not read holds a piece of it, not all of it. A disk with
// no room for it throws (diskWriteFailed).
void spoolLarge(HttpResponse& response, const std::string& dir);

} // namespace vesk::backend
