#pragma once

#include <cstdint>
#include <string>

namespace vesk::backend {

class Clock;
class Database;
struct Config;

// Fixed windows kept in PostgreSQL, so every process behind a load balancer counts together.
class RateLimiter {
public:
    RateLimiter(const Config& config, const Clock& clock, Database& db);
    // Counts one request; over the limit it throws a 429 with Retry-After.
    void hit(const std::string& bucket, const std::string& address);
    // The same with a limit and window of its own.
    void hit(const std::string& bucket, const std::string& key, int limit, std::int64_t windowSeconds);
    // Counts amount at once (bytes as KiB, say) against the limit.
    void add(const std::string& bucket, const std::string& key, int amount, int limit, std::int64_t windowSeconds);

private:
    const Config& _config;
    const Clock& _clock;
    Database& _db;
};

} // namespace vesk::backend
