#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

struct pa_context;
struct pa_threaded_mainloop;

namespace vesk::platform {

// Whether PulseAudio (or PipeWire's Pulse server) lists a source that is not a sink's monitor,
// kept from a subscription to source events on libpulse's own thread, so asking never waits on
// the server. A lost connection counts as no source and is tried again every second.
class PulseSourceWatch {
public:
    PulseSourceWatch();
    ~PulseSourceWatch();
    PulseSourceWatch(const PulseSourceWatch&) = delete;
    PulseSourceWatch& operator=(const PulseSourceWatch&) = delete;

    // The latest answer; before the first one, waits for it until `firstAnswer` after the
    // watch began (a server that never answers is waited for once, that long at most).
    [[nodiscard]] std::optional<bool> hasNonMonitorSource(std::chrono::milliseconds firstAnswer);

private:
    // All of these run on the loop's thread.
    static void onState(pa_context* context, void* data);
    void connect();
    void refresh();
    void publish(std::optional<bool> answer);
    void retryLater();

    pa_threaded_mainloop* _loop = nullptr;
    pa_context* _context = nullptr;
    bool _retrying = false;
    const std::chrono::steady_clock::time_point _began = std::chrono::steady_clock::now();

    std::mutex _mutex;
    std::condition_variable _answered;
    std::optional<bool> _answer;
    bool _hasAnswer = false;
};

} // namespace vesk::platform
