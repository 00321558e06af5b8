#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace vesk::backend {

// Every expiry, reuse window and rate-limit window reads time through this, so tests can move it.
class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds since the Unix epoch, UTC.
    [[nodiscard]] virtual std::int64_t nowMicros() const = 0;
    [[nodiscard]] std::int64_t nowSeconds() const { return nowMicros() / 1'000'000; }
    // ISO-8601 UTC text that PostgreSQL reads as timestamptz.
    [[nodiscard]] std::string nowIso() const;
    [[nodiscard]] static std::string isoFromMicros(std::int64_t micros);
};

class SystemClock final : public Clock {
public:
    [[nodiscard]] std::int64_t nowMicros() const override {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
};

class FakeClock final : public Clock {
public:
    explicit FakeClock(std::int64_t startMicros) : _now(startMicros) {}
    [[nodiscard]] std::int64_t nowMicros() const override { return _now.load(); }
    void advanceSeconds(std::int64_t s) { _now += s * 1'000'000; }

private:
    std::atomic<std::int64_t> _now;
};

} // namespace vesk::backend
