#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vesk::backend {

class Clock;

// One plain line on stdout, "<area>: <text>". Never pass a secret, token or a URL's query.
void logLine(std::string_view area, std::string_view text);

// For what fails once per request while something is down: each text is written at most once a
// period, and the next time it is written it says how often it happened since.
class ThrottledLog {
public:
    explicit ThrottledLog(const Clock& clock, std::int64_t periodMicros = 1'000'000)
        : _clock(clock), _period(periodMicros) {}
    void line(std::string_view area, std::string_view text);

private:
    struct Seen {
        std::int64_t lastWritten = 0;
        std::int64_t count = 0;
    };
    const Clock& _clock;
    const std::int64_t _period;
    std::mutex _mutex;
    std::map<std::string, Seen, std::less<>> _seen;
};

} // namespace vesk::backend
