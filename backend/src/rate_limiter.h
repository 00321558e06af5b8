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

    // A window's count after adding to it, to be judged by the caller.
    struct Count {
        int hits = 0;
        std::int64_t windowStartMicros = 0;
    };
    [[nodiscard]] Count count(const std::string& bucket, const std::string& key, int amount,
                              std::int64_t windowSeconds);
    // The 429 with Retry-After for a count past its limit.
    [[noreturn]] void refuse(const Count& count, std::int64_t windowSeconds) const;
    // Takes one back from the current window, as if it had not been counted.
    void forgive(const std::string& bucket, const std::string& key, std::int64_t windowSeconds);

private:
    const Config& _config;
    const Clock& _clock;
    Database& _db;
};

} // namespace vesk::backend
