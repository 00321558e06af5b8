#pragma once

#include "engine/standard_codec.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vesk::engine {

class BinaryMessenger;

// Sends a stream's events to its listener. Nothing is sent while nobody listens: after the
// listener cancels, after endOfStream(), or once a newer listen has replaced this one.
class EventSink {
public:
    struct State;
    explicit EventSink(std::shared_ptr<State> state);

    void success(const EncodableValue& event) const;
    void error(const std::string& code, const std::string& message, const EncodableValue& details = {}) const;
    void endOfStream() const;
    [[nodiscard]] bool isActive() const;

private:
    std::shared_ptr<State> _state;
};

// The listening side's handle; copies share the subscription.
class EventSubscription {
public:
    struct State;
    EventSubscription() = default;
    explicit EventSubscription(std::shared_ptr<State> state) : _state(std::move(state)) {}
    // Stops the events and tells the stream's handler; safe to call twice.
    void cancel() const;
    [[nodiscard]] bool isActive() const;

private:
    std::shared_ptr<State> _state;
};

// A stream of events on one named channel: "listen" and "cancel" are method calls to the
// producing side, events come back as success or error envelopes, an empty message ends the
// stream.
class EventChannel {
public:
    // Returns an error to refuse the listener.
    using OnListen = std::function<std::optional<MethodResult>(const EncodableValue& args, EventSink sink)>;
    using OnCancel = std::function<void(const EncodableValue& args)>;
    using OnEvent = std::function<void(const EncodableValue& event)>;
    using OnError = std::function<void(const MethodResult& error)>;
    using OnDone = std::function<void()>;

    EventChannel(BinaryMessenger& messenger, QString name);

    [[nodiscard]] const QString& name() const { return _name; }

    // Producing side. A null onListen removes the handler.
    void setStreamHandler(OnListen onListen, OnCancel onCancel = {}) const;

    // Listening side.
    [[nodiscard]] EventSubscription listen(EncodableValue args, OnEvent onEvent, OnError onError = {},
                                           OnDone onDone = {}) const;

private:
    QPointer<BinaryMessenger> _messenger;
    QString _name;
};

} // namespace vesk::engine
