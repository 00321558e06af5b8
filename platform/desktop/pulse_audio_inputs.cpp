/*
 * Lists input sources and changes the default one with blocking calls that run on a PulseSession
 * made for the purpose. A session connects in its constructor, so ready() has to be checked before
 * context() is used. finish() then drives the loop while libpulse calls the static callbacks,
 * which fill a struct on the caller's stack. setDefault() looks the id up through list() first, so
 * a known id takes two sessions one after the other, each with its own deadline.
 */
#include "platform/desktop/pulse_audio_inputs.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <string>

namespace vesk::platform {

namespace {

// One connection to the sound server on a main loop of its own. A server that accepts but
// never answers must not hold the caller for long: everything shares one deadline.
class PulseSession {
public:
    PulseSession() {
        _loop = pa_mainloop_new();
        if (!_loop) return;
        pa_mainloop_api* api = pa_mainloop_get_api(_loop);
        struct timeval deadline {};
        pa_timeval_add(pa_gettimeofday(&deadline), 2 * PA_USEC_PER_SEC);
        // The timer is an event of the same loop, so it wakes a blocking pa_mainloop_iterate() and
        // the waiting loops then see _timedOut.
        _timeout = api->time_new(api, &deadline, &PulseSession::onTimeout, this);
        _context = pa_context_new(api, "VeskVoice");
        if (!_context || pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        while (!_timedOut) {
            const pa_context_state_t state = pa_context_get_state(_context);
            if (state == PA_CONTEXT_READY) {
                _ready = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(_loop, 1, nullptr) < 0) return;
        }
    }
    // The timer and the context belong to the loop, so both go before it is freed.
    ~PulseSession() {
        if (_timeout) pa_mainloop_get_api(_loop)->time_free(_timeout);
        if (_context) {
            pa_context_disconnect(_context);
            pa_context_unref(_context);
        }
        if (_loop) pa_mainloop_free(_loop);
    }
    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    [[nodiscard]] bool ready() const { return _ready; }
    [[nodiscard]] pa_context* context() const { return _context; }
    // Gives a non-zero code even when libpulse has recorded no error, since 0 goes with the
    // outcomes that are not a refusal.
    [[nodiscard]] int error() const {
        if (_timedOut) return PA_ERR_TIMEOUT;
        const int code = _context ? pa_context_errno(_context) : PA_ERR_CONNECTIONREFUSED;
        return code != PA_OK ? code : PA_ERR_UNKNOWN;
    }

    // Runs the loop until the operation has ended; false when the connection broke or the
    // deadline passed first.
    bool finish(pa_operation* operation) {
        if (!operation) return false;
        bool done = true;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (_timedOut || !PA_CONTEXT_IS_GOOD(pa_context_get_state(_context))
                || pa_mainloop_iterate(_loop, 1, nullptr) < 0) {
                // After a cancel libpulse no longer calls the callback, which would otherwise
                // write to the caller's struct after it has left scope.
                pa_operation_cancel(operation);
                done = false;
                break;
            }
        }
        pa_operation_unref(operation);
        return done;
    }

private:
    static void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        static_cast<PulseSession*>(data)->_timedOut = true;
    }

    pa_mainloop* _loop = nullptr;
    pa_context* _context = nullptr;
    pa_time_event* _timeout = nullptr;
    bool _ready = false;
    bool _timedOut = false;
};

struct SourceList {
    std::string defaultName;
    std::vector<AudioInputDevice> devices;
    bool failed = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
    if (info && info->default_source_name) static_cast<SourceList*>(data)->defaultName = info->default_source_name;
}

// Called once per source with eol 0, then once more without a source: positive at the end of the
// list, negative on an error.
void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* list = static_cast<SourceList*>(data);
    if (eol != 0) {
        list->failed = list->failed || eol < 0;
        return;
    }
    if (!info || !info->name || info->monitor_of_sink != PA_INVALID_INDEX) return;
    AudioInputDevice device;
    device.id = QString::fromUtf8(info->name);
    device.name = info->description && *info->description ? QString::fromUtf8(info->description) : device.id;
    device.isDefault = list->defaultName == info->name;
    list->devices.push_back(std::move(device));
}

struct Success {
    bool ok = false;
};

void onSuccess(pa_context*, int success, void* data) { static_cast<Success*>(data)->ok = success != 0; }

} // namespace

std::optional<std::vector<AudioInputDevice>> pulseInputDevices() {
    PulseSession session;
    if (!session.ready()) return std::nullopt;
    SourceList list;
    // The default first: each source is flagged as it comes.
    if (!session.finish(pa_context_get_server_info(session.context(), onServerInfo, &list))) return std::nullopt;
    if (!session.finish(pa_context_get_source_info_list(session.context(), onSource, &list)) || list.failed)
        return std::nullopt;
    // Returning a member of a local would copy it without the explicit move.
    return std::move(list.devices);
}

std::vector<AudioInputDevice> PulseAudioInputs::list() {
    // A failed listing becomes an empty list here, so setDefault() answers UnknownDevice when the
    // server cannot be reached.
    return pulseInputDevices().value_or(std::vector<AudioInputDevice>{});
}

DefaultInputChange PulseAudioInputs::setDefault(const QString& id) {
    const auto devices = list();
    // Monitor sources are left out of the list, so their ids count as unknown too.
    const bool known =
        std::any_of(devices.begin(), devices.end(), [&](const AudioInputDevice& d) { return d.id == id; });
    if (!known) return {DefaultInputChange::Outcome::UnknownDevice, 0};
    PulseSession session;
    if (!session.ready()) return {DefaultInputChange::Outcome::Refused, session.error()};
    Success success;
    const QByteArray name = id.toUtf8();
    const bool finished =
        session.finish(pa_context_set_default_source(session.context(), name.constData(), onSuccess, &success));
    // The server can answer and still decline, which leaves success.ok false though the operation
    // finished.
    if (!finished || !success.ok) return {DefaultInputChange::Outcome::Refused, session.error()};
    return {DefaultInputChange::Outcome::Changed, 0};
}

} // namespace vesk::platform
