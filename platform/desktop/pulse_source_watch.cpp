/*
 * Keeps one answer up to date from a libpulse thread and hands it to callers under a mutex.
 * connect() leads to onState(), which subscribes and calls refresh(); each source event calls
 * refresh() again, and a completed listing ends in publish(). A lost connection publishes an empty
 * answer and goes through retryLater() back to connect(). Callers touch just the mutex-guarded
 * members, while the context and the retry flag belong to the loop's side.
 */
#include "platform/desktop/pulse_source_watch.h"

#include <pulse/pulseaudio.h>

namespace vesk::platform {

namespace {

struct Listing {
    PulseSourceWatch* watch;
    bool found = false;
};

} // namespace

PulseSourceWatch::PulseSourceWatch() {
    _loop = pa_threaded_mainloop_new();
    if (!_loop) {
        publish(std::nullopt);
        return;
    }
    pa_threaded_mainloop_lock(_loop);
    connect();
    pa_threaded_mainloop_unlock(_loop);
    // Without this answer a first caller would wait out its whole time for a thread that does not
    // exist.
    if (pa_threaded_mainloop_start(_loop) < 0) publish(std::nullopt);
}

PulseSourceWatch::~PulseSourceWatch() {
    if (!_loop) return;
    pa_threaded_mainloop_lock(_loop);
    if (_context) {
        // Cleared first, because disconnecting reports a terminated state, which onState() would
        // take as a lost connection and retry.
        pa_context_set_state_callback(_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(_context, nullptr, nullptr);
        pa_context_disconnect(_context);
        pa_context_unref(_context);
        _context = nullptr;
    }
    pa_threaded_mainloop_unlock(_loop);
    // Stopping waits for the loop's thread, which needs the lock free to finish; afterwards no
    // callback can reach the members.
    pa_threaded_mainloop_stop(_loop);
    pa_threaded_mainloop_free(_loop);
}

std::optional<bool> PulseSourceWatch::hasNonMonitorSource(std::chrono::milliseconds firstAnswer) {
    std::unique_lock lock(_mutex);
    // Counted from construction: with 500 ms, a call 200 ms in waits at most 300 ms, and one at
    // 800 ms does not wait.
    _answered.wait_until(lock, _began + firstAnswer, [this] { return _hasAnswer; });
    return _answer;
}

void PulseSourceWatch::publish(std::optional<bool> answer) {
    {
        const std::lock_guard lock(_mutex);
        _answer = answer;
        // Kept apart from _answer, since an empty optional is itself an answer and must end the
        // wait.
        _hasAnswer = true;
    }
    _answered.notify_all();
}

void PulseSourceWatch::connect() {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(_loop);
    _context = pa_context_new(api, "VeskVoice");
    if (!_context) {
        retryLater();
        return;
    }
    pa_context_set_state_callback(_context, &PulseSourceWatch::onState, this);
    if (pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        publish(std::nullopt);
        retryLater();
    }
}

void PulseSourceWatch::onState(pa_context* context, void* data) {
    auto* self = static_cast<PulseSourceWatch*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        pa_context_set_subscribe_callback(
            context,
            [](pa_context*, pa_subscription_event_type_t, uint32_t, void* d) {
                static_cast<PulseSourceWatch*>(d)->refresh();
            },
            self);
        if (pa_operation* o = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
            pa_operation_unref(o);
        // Listed after subscribing, so a source added in between still causes an event.
        self->refresh();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        self->publish(std::nullopt);
        self->retryLater();
        break;
    default: break;
    }
}

void PulseSourceWatch::refresh() {
    // Answers come in the order asked, so the last listing is the current one.
    auto* listing = new Listing{this};
    pa_operation* o = pa_context_get_source_info_list(
        _context,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* l = static_cast<Listing*>(data);
            if (eol == 0) {
                if (info && info->monitor_of_sink == PA_INVALID_INDEX) l->found = true;
                return;
            }
            if (eol > 0) l->watch->publish(l->found);
            delete l;
        },
        listing);
    // The last callback deletes the listing; if no request was made there is no callback, so it is
    // deleted here.
    if (o) pa_operation_unref(o);
    else delete listing;
}

void PulseSourceWatch::retryLater() {
    if (_retrying) return;
    _retrying = true;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(_loop);
    struct timeval at {};
    pa_timeval_add(pa_gettimeofday(&at), PA_USEC_PER_SEC);
    api->time_new(
        api, &at,
        [](pa_mainloop_api* a, pa_time_event* event, const struct timeval*, void* data) {
            a->time_free(event);
            auto* self = static_cast<PulseSourceWatch*>(data);
            self->_retrying = false;
            if (self->_context) {
                pa_context_set_state_callback(self->_context, nullptr, nullptr);
                pa_context_set_subscribe_callback(self->_context, nullptr, nullptr);
                pa_context_disconnect(self->_context);
                pa_context_unref(self->_context);
                self->_context = nullptr;
            }
            self->connect();
        },
        this);
}

} // namespace vesk::platform
