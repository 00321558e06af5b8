#pragma once

#include "engine/standard_codec.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk::engine {

class BinaryMessenger;

// A handler's one answer to a method call. Copies share the call; the first answer counts,
// later ones are ignored with a log line, and a call whose every copy is dropped unanswered
// is answered not-implemented.
class MethodResponder {
public:
    MethodResponder(std::function<void(const QByteArray&)> reply, QString channel, std::string method);

    void success(EncodableValue value = {}) const;
    void error(const std::string& code, const std::string& message, EncodableValue details = {}) const;
    void notImplemented() const;
    void answer(const MethodResult& result) const;
    [[nodiscard]] bool answered() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

// Method calls over the standard method codec on one named channel.
class MethodChannel {
public:
    using Handler = std::function<void(const MethodCall&, MethodResponder)>;
    using AsyncHandler = std::function<QCoro::Task<MethodResult>(MethodCall)>;

    MethodChannel(BinaryMessenger& messenger, QString name);

    [[nodiscard]] const QString& name() const { return _name; }

    // Sends at once; the result is a value, an error with code and message, or not-implemented.
    QCoro::Task<MethodResult> invoke(std::string method, EncodableValue arguments = {}) const;
    void invokeWithoutReply(std::string method, EncodableValue arguments = {}) const;

    // A handler that throws answers the error "ERROR" with the exception's text.
    void setMethodCallHandler(Handler handler) const;
    void setAsyncMethodCallHandler(AsyncHandler handler) const;
    void removeMethodCallHandler() const;

private:
    QPointer<BinaryMessenger> _messenger;
    QString _name;
};

} // namespace vesk::engine
