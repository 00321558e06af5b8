/*
 * Counts hits per bucket and key in a database row, and throws once a count passes its limit. The
 * hit and add calls run through count and then refuse, while callers of count judge the result
 * themselves. Times come from the injected clock, not the database's.
 */
#include "rate_limiter.h"

#include "api_error.h"
#include "clock.h"
#include "config.h"
#include "database.h"

#include <pqxx/pqxx>

namespace vesk::backend {

RateLimiter::RateLimiter(const Config& config, const Clock& clock, Database& db)
    : _config(config), _clock(clock), _db(db) {
    // One upsert, so concurrent hits on a key cannot lose counts. $4 is now minus the window: a
    // row that started at or before it has expired and restarts at $3 with $5 hits, otherwise $5
    // is added and the start stays.
    _db.define("rate_hit", R"SQL(
    INSERT INTO auth.rate_limits AS r (bucket, key, window_start, hits)
    VALUES ($1, $2, $3::timestamptz, $5::integer)
    ON CONFLICT (bucket, key) DO UPDATE SET
      hits = CASE WHEN r.window_start <= $4::timestamptz THEN $5::integer ELSE r.hits + $5::integer END,
      window_start = CASE WHEN r.window_start <= $4::timestamptz THEN $3::timestamptz ELSE r.window_start END
    RETURNING hits, (extract(epoch FROM window_start) * 1000000)::bigint AS window_start)SQL");
    // Only a window still running is changed, by the same boundary as above, and hits never drop
    // below zero.
    _db.define("rate_forgive", R"SQL(
    UPDATE auth.rate_limits SET hits = greatest(hits - 1, 0)
    WHERE bucket = $1 AND key = $2 AND window_start > $3::timestamptz)SQL");
}

void RateLimiter::hit(const std::string& bucket, const std::string& address) {
    hit(bucket, address, _config.rateLimit, _config.rateLimitWindowSeconds);
}

void RateLimiter::hit(const std::string& bucket, const std::string& address, int limit, std::int64_t windowSeconds) {
    add(bucket, address, 1, limit, windowSeconds);
}

void RateLimiter::add(const std::string& bucket, const std::string& address, int amount, int limit,
                      std::int64_t windowSeconds) {
    const Count c = count(bucket, address, amount, windowSeconds);
    // With a limit of 5 the fifth hit passes and the sixth throws. Refused hits stay counted.
    if (c.hits > limit) refuse(c, windowSeconds);
}

RateLimiter::Count RateLimiter::count(const std::string& bucket, const std::string& key, int amount,
                                      std::int64_t windowSeconds) {
    const std::int64_t now = _clock.nowMicros();
    const std::int64_t window = windowSeconds * 1'000'000;
    Count out{0, now};
    _db.run([&](pqxx::connection& c) {
        // No transaction block: the count is committed by itself, before a refusal can throw.
        pqxx::nontransaction t(c);
        const auto r = t.exec_prepared1("rate_hit", bucket, key, Clock::isoFromMicros(now),
                                        Clock::isoFromMicros(now - window), amount);
        out.hits = r["hits"].as<int>();
        out.windowStartMicros = r["window_start"].as<std::int64_t>();
    });
    return out;
}

void RateLimiter::refuse(const Count& count, std::int64_t windowSeconds) const {
    ApiError e(429, "over_request_rate_limit", "Request rate limit reached");
    // Rounded up to whole seconds: 1.8 s left gives 2, so a client that waits does not return
    // early. The floor of 1 covers a window that ended meanwhile.
    const std::int64_t wait = (count.windowStartMicros + windowSeconds * 1'000'000 - _clock.nowMicros() + 999'999) / 1'000'000;
    e.headers.emplace_back("Retry-After", std::to_string(wait < 1 ? 1 : wait));
    throw e;
}

void RateLimiter::forgive(const std::string& bucket, const std::string& key, std::int64_t windowSeconds) {
    const std::int64_t since = _clock.nowMicros() - windowSeconds * 1'000'000;
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        t.exec_prepared0("rate_forgive", bucket, key, Clock::isoFromMicros(since));
    });
}

} // namespace vesk::backend
