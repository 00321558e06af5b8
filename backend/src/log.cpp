/*
 * Lines are written whole to stdout under one process-wide mutex; the throttled form first counts
 * repeats per area and text under its own lock, then writes after releasing it.
 */
#include "log.h"

#include "clock.h"

#include <cstdio>

namespace vesk::backend {

void logLine(std::string_view area, std::string_view text) {
    static std::mutex mutex;
    std::string line;
    line.reserve(area.size() + text.size() + 3);
    line.append(area).append(": ").append(text).push_back('\n');
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void ThrottledLog::line(std::string_view area, std::string_view text) {
    const std::int64_t now = _clock.nowMicros();
    std::string key;
    key.append(area).append(": ").append(text);
    std::int64_t count = 0;
    {
        std::lock_guard lock(_mutex);
        auto it = _seen.find(key);
        if (it == _seen.end()) {
            // Texts come from a fixed set; the bound only keeps a surprise from growing without end.
            if (_seen.size() >= 256) _seen.clear();
            // Backdated by one period so that a new text is due at once: now - lastWritten equals
            // _period, which is not below it.
            it = _seen.emplace(key, Seen{now - _period, 0}).first;
        }
        ++it->second.count;
        if (now - it->second.lastWritten < _period) return;
        count = it->second.count;
        // Calls at 0, 0.2, 0.5 and 1.2 s with a one-second period write the first, then "(3
        // times".
        it->second = Seen{now, 0};
    }
    if (count == 1) {
        logLine(area, text);
    } else {
        logLine(area, std::string(text) + " (" + std::to_string(count) + " times since the last such line)");
    }
}

} // namespace vesk::backend
