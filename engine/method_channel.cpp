/*
 * Carries method calls both ways over one named channel of a binary messenger. An outgoing call is
 * encoded, sent, and its reply envelope decoded into the awaited result. An incoming message is
 * decoded and handed to the handler with a MethodResponder, which encodes the answer; an
 * asynchronous handler is wrapped as a plain one and answered when its coroutine ends. Exceptions
 * from both kinds of handler meet in answerThrown().
 */
#include "engine/method_channel.h"

#include "engine/binary_messenger.h"
#include "engine/completer.h"
#include "engine/log.h"

#include <QCoroTask>

#include <exception>

namespace vesk::engine {

struct MethodResponder::State {
    std::function<void(const QByteArray&)> reply;
    QString channel;
    std::string method;
    bool answered = false;
};

MethodResponder::MethodResponder(std::function<void(const QByteArray&)> reply, QString channel, std::string method)
    : _state(std::make_shared<State>()) {
    _state->reply = std::move(reply);
    _state->channel = std::move(channel);
    _state->method = std::move(method);
}

void MethodResponder::answer(const MethodResult& result) const {
    if (_state->answered) {
        logLine("MethodChannel: " + _state->channel + " " + QString::fromStdString(_state->method)
                + " answered twice; the later answer is ignored");
        return;
    }
    // Set before the reply runs, so an answer given from inside it already counts as the second.
    _state->answered = true;
    // Taken out of the shared state, so what the callback holds is released after this answer even
    // if copies of the responder live on.
    auto reply = std::move(_state->reply);
    _state->reply = nullptr;
    if (reply) reply(StandardMethodCodec::encodeResult(result));
}

void MethodResponder::success(EncodableValue value) const { answer(MethodResult::success(std::move(value))); }

void MethodResponder::error(const std::string& code, const std::string& message, EncodableValue details) const {
    answer(MethodResult::error(code, message, std::move(details)));
}

void MethodResponder::notImplemented() const { answer(MethodResult::notImplemented()); }

bool MethodResponder::answered() const { return _state->answered; }

MethodChannel::MethodChannel(BinaryMessenger& messenger, QString name)
    : _messenger(&messenger), _name(std::move(name)) {}

QCoro::Task<MethodResult> MethodChannel::invoke(std::string method, EncodableValue arguments) const {
    // The channel does not own the messenger; the QPointer goes null when that is destroyed.
    if (!_messenger) co_return MethodResult::error("UNAVAILABLE", "the messenger is gone");
    Completer<MethodResult> done;
    auto result = done.future();
    _messenger->send(_name, StandardMethodCodec::encodeMethodCall({std::move(method), std::move(arguments)}),
                     [done](const QByteArray& reply) { done.complete(StandardMethodCodec::decodeEnvelope(reply)); });
    // Only locals are used from here on, so the channel itself may be gone when the reply comes.
    co_return co_await result;
}

void MethodChannel::invokeWithoutReply(std::string method, EncodableValue arguments) const {
    if (!_messenger) return;
    _messenger->send(_name, StandardMethodCodec::encodeMethodCall({std::move(method), std::move(arguments)}));
}

namespace {

void answerThrown(const MethodResponder& responder, const QString& channel, const std::string& method,
                  const char* what) {
    logLine("MethodChannel: " + channel + " " + QString::fromStdString(method)
            + " handler threw: " + QString::fromUtf8(what));
    // A handler may answer and then throw; its answer stands and the exception is just logged.
    if (!responder.answered()) responder.error("ERROR", what);
}

// Takes its parameters by value: the coroutine's frame must keep them while it is suspended, even
// if the channel's handler is replaced meanwhile.
QCoro::Task<void> runAsync(MethodChannel::AsyncHandler handler, MethodCall call, MethodResponder responder,
                           QString channel) {
    // Copied now because the call is moved into the handler, and the catch blocks still need the
    // name.
    const std::string method = call.method;
    try {
        auto running = handler(std::move(call));
        MethodResult result = co_await running;
        responder.answer(result);
    } catch (const std::exception& e) {
        answerThrown(responder, channel, method, e.what());
    } catch (...) {
        answerThrown(responder, channel, method, "unknown exception");
    }
}

} // namespace

void MethodChannel::setMethodCallHandler(Handler handler) const {
    if (!_messenger) return;
    if (!handler) {
        _messenger->setMessageHandler(_name, nullptr);
        return;
    }
    // Captures the name and not the channel object, so the handler works on after this
    // MethodChannel is gone.
    _messenger->setMessageHandler(
        _name, [handler = std::move(handler), name = _name](const QByteArray& message, BinaryMessenger::Reply reply) {
            std::string error;
            auto call = StandardMethodCodec::decodeMethodCall(message, &error);
            if (!call) {
                logLine("MethodChannel: " + name + " got an undecodable call: " + QString::fromStdString(error));
                // Answered directly, as no responder exists yet; the caller gets an error instead
                // of waiting.
                reply(StandardMethodCodec::encodeErrorEnvelope("MALFORMED_CALL", error));
                return;
            }
            MethodResponder responder(std::move(reply), name, call->method);
            try {
                // The handler gets a copy of the responder, which it may keep to answer later. The
                // one here shares its state, so the catch blocks can tell whether an answer was
                // given.
                handler(*call, responder);
            } catch (const std::exception& e) {
                answerThrown(responder, name, call->method, e.what());
            } catch (...) {
                answerThrown(responder, name, call->method, "unknown exception");
            }
        });
}

void MethodChannel::setAsyncMethodCallHandler(AsyncHandler handler) const {
    // Checked here because the lambda below would make a non-empty Handler even around an empty
    // function, and setMethodCallHandler() would not see it as a removal.
    if (!handler) {
        removeMethodCallHandler();
        return;
    }
    setMethodCallHandler(
        [handler = std::move(handler), name = _name](const MethodCall& call, MethodResponder responder) {
            // The returned task is dropped; a QCoro coroutine runs on to its end without it.
            runAsync(handler, call, std::move(responder), name);
        });
}

void MethodChannel::removeMethodCallHandler() const {
    if (_messenger) _messenger->setMessageHandler(_name, nullptr);
}

} // namespace vesk::engine
