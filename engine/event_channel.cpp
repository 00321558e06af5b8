/*
 * Carries a stream of events over a pair of messengers. The listening side installs its message
 * handler and then calls "listen"; the producing side answers by creating a sink whose sends
 * arrive at that handler. Each side keeps a shared state with an active flag, and clearing it is
 * what stops events, whether through a cancel, the end of the stream or a newer listen. Messengers
 * are held weakly, so a channel, sink or subscription may outlive them.
 */
#include "engine/event_channel.h"

#include "engine/binary_messenger.h"
#include "engine/log.h"

#include <exception>

namespace vesk::engine {

// Shared by the copies of a sink and the channel's handler, so the handler can silence a sink that
// the producer still holds.
struct EventSink::State {
    QPointer<BinaryMessenger> messenger;
    QString channel;
    bool active = true;
};

EventSink::EventSink(std::shared_ptr<State> state) : _state(std::move(state)) {}

bool EventSink::isActive() const { return _state && _state->active && _state->messenger; }

void EventSink::success(const EncodableValue& event) const {
    if (isActive()) _state->messenger->send(_state->channel, StandardMethodCodec::encodeSuccessEnvelope(event));
}

void EventSink::error(const std::string& code, const std::string& message, const EncodableValue& details) const {
    if (isActive())
        _state->messenger->send(_state->channel, StandardMethodCodec::encodeErrorEnvelope(code, message, details));
}

void EventSink::endOfStream() const {
    if (!isActive()) return;
    // Cleared before the end message goes out, so this sink sends nothing after it. A later
    // "cancel" then finds no active stream and onCancel is not called.
    _state->active = false;
    _state->messenger->send(_state->channel, QByteArray());
}

struct EventSubscription::State {
    QPointer<BinaryMessenger> messenger;
    QString channel;
    EncodableValue args;
    bool active = true;
};

// A default-constructed subscription has no state and counts as inactive, so cancel() on it does
// nothing.
bool EventSubscription::isActive() const { return _state && _state->active; }

namespace {

// Events still in flight after a cancel are swallowed rather than queued for a later listener.
void installDropHandler(BinaryMessenger& messenger, const QString& channel) {
    messenger.setMessageHandler(channel, [](const QByteArray&, BinaryMessenger::Reply reply) { reply(QByteArray()); });
}

} // namespace

void EventSubscription::cancel() const {
    if (!isActive()) return;
    _state->active = false;
    if (!_state->messenger) return;
    // The drop handler goes in before "cancel" is sent, so events the producer emits meanwhile are
    // answered and discarded. The producer gets the arguments of the original listen.
    installDropHandler(*_state->messenger, _state->channel);
    _state->messenger->send(_state->channel, StandardMethodCodec::encodeMethodCall({"cancel", _state->args}));
}

EventChannel::EventChannel(BinaryMessenger& messenger, QString name) : _messenger(&messenger), _name(std::move(name)) {}

void EventChannel::setStreamHandler(OnListen onListen, OnCancel onCancel) const {
    if (!_messenger) return;
    if (!onListen) {
        _messenger->setMessageHandler(_name, nullptr);
        return;
    }
    // The current listener's sink; replaced on each listen.
    auto current = std::make_shared<std::shared_ptr<EventSink::State>>();
    // Local copies keep the lambda from capturing `this`, so the channel object may go away while
    // its handler stays registered.
    QPointer<BinaryMessenger> messenger = _messenger;
    QString name = _name;
    _messenger->setMessageHandler(_name, [=](const QByteArray& message, BinaryMessenger::Reply reply) {
        std::string decodeError;
        auto call = StandardMethodCodec::decodeMethodCall(message, &decodeError);
        if (!call) {
            reply(StandardMethodCodec::encodeErrorEnvelope("MALFORMED_CALL", decodeError));
            return;
        }
        // Clears the flag before calling onCancel, so anything the producer sends from there is
        // dropped. Returns false when there was nothing to stop.
        auto stopCurrent = [&](const EncodableValue& args) {
            auto& state = *current;
            if (!state || !state->active) return false;
            state->active = false;
            if (onCancel) onCancel(args);
            return true;
        };
        try {
            if (call->method == "listen") {
                // A listen without a preceding cancel ends the earlier one first; its onCancel
                // gets a null value because no cancel arguments exist.
                stopCurrent(EncodableValue());
                auto state = std::make_shared<EventSink::State>();
                state->messenger = messenger;
                state->channel = name;
                *current = state;
                // The sink is already active here, so the producer may send events from inside
                // onListen, before the listen is answered. An empty result or a successful one
                // accepts the listener.
                auto refused = onListen(call->arguments, EventSink(state));
                if (refused && refused->isError()) {
                    // A refused listener's sink may have been kept by the producer; this makes it
                    // inert.
                    state->active = false;
                    reply(StandardMethodCodec::encodeResult(*refused));
                } else {
                    reply(StandardMethodCodec::encodeSuccessEnvelope());
                }
            } else if (call->method == "cancel") {
                if (stopCurrent(call->arguments)) reply(StandardMethodCodec::encodeSuccessEnvelope());
                else reply(StandardMethodCodec::encodeErrorEnvelope("error", "No active stream to cancel"));
            } else {
                reply(QByteArray());
            }
        } catch (const std::exception& e) {
            // An exception becomes an error reply, so the caller still gets an answer.
            logLine("EventChannel: " + name + " " + QString::fromStdString(call->method)
                    + " handler threw: " + QString::fromUtf8(e.what()));
            reply(StandardMethodCodec::encodeErrorEnvelope("error", e.what()));
        }
    });
}

EventSubscription EventChannel::listen(EncodableValue args, OnEvent onEvent, OnError onError, OnDone onDone) const {
    auto state = std::make_shared<EventSubscription::State>();
    state->messenger = _messenger;
    state->channel = _name;
    // Copied, because `args` is moved into the listen call below and cancel() needs it again.
    state->args = args;
    if (!_messenger) {
        state->active = false;
        return EventSubscription(state);
    }
    // Like a stream subscription, it keeps listening when its handle is dropped; cancel() stops it.
    std::weak_ptr<EventSubscription::State> weak = state;
    // Installed before "listen" is sent, or events sent straight from onListen could be missed.
    // The handler holds the state strongly, which keeps the subscription alive without a handle.
    _messenger->setMessageHandler(
        _name, [sub = state, onEvent, onError, onDone](const QByteArray& message, BinaryMessenger::Reply reply) {
            // Answered before any callback runs, and also when the subscription is no longer
            // active.
            reply(QByteArray());
            if (!sub->active) return;
            if (message.isEmpty()) {
                sub->active = false;
                // Replaced before onDone runs, so a new listen started from onDone keeps its own
                // handler.
                if (sub->messenger) installDropHandler(*sub->messenger, sub->channel);
                if (onDone) onDone();
                return;
            }
            MethodResult event = StandardMethodCodec::decodeEnvelope(message);
            if (event.ok()) {
                if (onEvent) onEvent(event.value);
            } else if (onError) {
                // An error event leaves the subscription active; more events may follow.
                onError(event);
            }
        });
    _messenger->send(_name, StandardMethodCodec::encodeMethodCall({"listen", std::move(args)}),
                     [weak, onError, name = _name](const QByteArray& reply) {
                         MethodResult result = StandardMethodCodec::decodeEnvelope(reply);
                         if (result.ok()) return;
                         // The weak reference keeps a late reply from prolonging the subscription,
                         // and a failure that arrives after cancel() or the end is ignored.
                         auto sub = weak.lock();
                         if (!sub || !sub->active) return;
                         if (result.isNotImplemented()) {
                             logLine("EventChannel: " + name + " has no stream handler");
                             return;
                         }
                         if (onError) onError(result);
                     });
    return EventSubscription(state);
}

} // namespace vesk::engine
