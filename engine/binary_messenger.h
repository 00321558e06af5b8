#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace vesk::engine {

class Scheduler;

// Named channels of byte messages. Two messengers paired with pairWith() are the two ends of
// one link (the host's and the library's): what one sends reaches the other's handlers. An
// unpaired messenger delivers to its own handlers.
//
// Every delivery and every reply is posted to the event loop, never called directly, so
// messages on one channel arrive in the order sent and no handler runs inside its caller.
// Messages for a channel without a handler wait in that channel's queue, at most
// kMaxQueuedPerChannel of them (the oldest is dropped and answered empty beyond that), and
// are delivered in order once a handler is installed.
class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    using Reply = std::function<void(const QByteArray&)>;
    using Handler = std::function<void(const QByteArray& message, Reply reply)>;

    static constexpr int kMaxQueuedPerChannel = 128;

    // Uses Scheduler::instance() at each delivery.
    explicit BinaryMessenger(QObject* parent = nullptr);
    explicit BinaryMessenger(Scheduler& scheduler, QObject* parent = nullptr);
    ~BinaryMessenger() override;

    void pairWith(BinaryMessenger& peer);

    // The reply gets the handler's answer; an empty answer means not implemented, and so
    // does a handler that drops its reply unanswered.
    void send(const QString& channel, const QByteArray& message, Reply reply = {});
    // A null handler removes the channel's handler; later messages are queued again.
    void setMessageHandler(const QString& channel, Handler handler);
    [[nodiscard]] bool hasHandler(const QString& channel) const;
    [[nodiscard]] int queuedCount(const QString& channel) const;

private:
    struct Private;
    std::shared_ptr<Private> _d;
};

} // namespace vesk::engine
