/*
 * Carries byte messages between two messengers, or back to the same one, through posted tasks.
 * send() wraps the caller's callback in a one-shot reply and posts the message; deliver() then
 * runs the channel's handler or queues the message, and flushOne() empties that queue once a
 * handler exists. Posted tasks hold only weak references to a messenger's shared state, so a
 * messenger may be destroyed while messages or replies are still on their way.
 */
#include "engine/binary_messenger.h"

#include "engine/log.h"
#include "engine/scheduler.h"

#include <deque>
#include <exception>
#include <map>

namespace vesk::engine {

namespace {

struct Pending {
    QByteArray message;
    BinaryMessenger::Reply reply;
};

struct Channel {
    BinaryMessenger::Handler handler;
    std::deque<Pending> queue;
    // True while a flush is waiting in the event loop, which keeps it to one per channel.
    bool flushPosted = false;
};

} // namespace

struct BinaryMessenger::Private : std::enable_shared_from_this<Private> {
    Scheduler* scheduler = nullptr; // null: the instance at each use
    std::weak_ptr<Private> peer;
    // Stays true after the peer is gone, so send() can tell a lost peer from no pairing and does
    // not deliver to itself.
    bool paired = false;
    std::map<QString, Channel> channels;

    Scheduler& sched() const { return scheduler ? *scheduler : Scheduler::instance(); }

    // One-shot reply handed to a handler: posts the answer back to the sender, and answers
    // empty when every copy is dropped unanswered.
    struct ReplyState {
        std::weak_ptr<Private> sender;
        QString channel;
        Reply callback;
        bool answered = false;

        void answer(const QByteArray& bytes) {
            if (answered) {
                logLine("BinaryMessenger: second reply on " + channel + " ignored");
                return;
            }
            // Set before the checks below, so a reply with no callback or no living sender still
            // counts as used.
            answered = true;
            auto sending = sender.lock();
            if (!sending || !callback) return;
            sending->sched().post([weak = sender, cb = std::move(callback), bytes] {
                if (weak.lock()) cb(bytes);
            });
        }
        ~ReplyState() {
            if (!answered) answer(QByteArray());
        }
    };

    void deliver(const QString& name, Pending pending) {
        Channel& ch = channels[name];
        // With older messages still queued, a new one must join them even though a handler exists,
        // or it would overtake them.
        if (ch.handler && ch.queue.empty()) {
            invoke(name, ch.handler, std::move(pending));
            return;
        }
        // At the limit of 128, the 129th message pushes out the first and the queue stays at 128.
        if (static_cast<int>(ch.queue.size()) >= kMaxQueuedPerChannel) {
            logLine("BinaryMessenger: queue of " + name + " is full; dropped its oldest message");
            Pending dropped = std::move(ch.queue.front());
            ch.queue.pop_front();
            if (dropped.reply) dropped.reply(QByteArray());
        }
        ch.queue.push_back(std::move(pending));
        if (ch.handler) postFlush(name, ch);
    }

    void postFlush(const QString& name, Channel& ch) {
        if (ch.flushPosted) return;
        ch.flushPosted = true;
        sched().post([weak = weak_from_this(), name] {
            if (auto self = weak.lock()) self->flushOne(name);
        });
    }

    // One queued message per turn, so a handler that installs or removes handlers, or sends,
    // sees the same order as any other delivery.
    void flushOne(const QString& name) {
        Channel& ch = channels[name];
        ch.flushPosted = false;
        if (!ch.handler || ch.queue.empty()) return;
        Pending pending = std::move(ch.queue.front());
        ch.queue.pop_front();
        // A copy, because the handler may replace or remove itself through setMessageHandler()
        // while it runs.
        Handler handler = ch.handler;
        // Posted before the handler runs, so the next queued message is scheduled ahead of
        // whatever this handler sends.
        if (!channels[name].queue.empty()) postFlush(name, channels[name]);
        invoke(name, handler, std::move(pending));
    }

    // An exception stops here and does not reach the event loop. The reply is destroyed as the
    // stack unwinds, so the sender gets an empty answer unless the handler kept a copy.
    static void invoke(const QString& name, Handler handler, Pending pending) {
        try {
            handler(pending.message, std::move(pending.reply));
        } catch (const std::exception& e) {
            logLine("BinaryMessenger: handler of " + name + " threw: " + QString::fromUtf8(e.what()));
        } catch (...) {
            logLine("BinaryMessenger: handler of " + name + " threw");
        }
    }
};

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent), _d(std::make_shared<Private>()) {}

BinaryMessenger::BinaryMessenger(Scheduler& scheduler, QObject* parent) : BinaryMessenger(parent) {
    // Kept by address and not owned, so the scheduler must outlive this messenger.
    _d->scheduler = &scheduler;
}

// Queued messages die with their replies, which answer their senders empty.
BinaryMessenger::~BinaryMessenger() = default;

void BinaryMessenger::pairWith(BinaryMessenger& peer) {
    // Weak both ways, so neither end keeps the other alive.
    _d->peer = peer._d;
    _d->paired = true;
    peer._d->peer = _d;
    peer._d->paired = true;
}

void BinaryMessenger::send(const QString& channel, const QByteArray& message, Reply reply) {
    // A paired messenger whose peer is gone has nobody to deliver to.
    std::shared_ptr<Private> target = _d->paired ? _d->peer.lock() : _d;
    auto state = std::make_shared<Private::ReplyState>();
    state->sender = _d;
    state->channel = channel;
    state->callback = std::move(reply);
    Reply handlerReply = [state](const QByteArray& bytes) { state->answer(bytes); };
    if (!target) return; // dropping handlerReply answers the sender empty
    // If the target goes before this task runs, the task drops the last copy of the reply, which
    // answers the sender empty.
    _d->sched().post([weak = std::weak_ptr<Private>(target), channel, message, handlerReply]() mutable {
        if (auto self = weak.lock()) self->deliver(channel, Pending{message, std::move(handlerReply)});
    });
}

void BinaryMessenger::setMessageHandler(const QString& channel, Handler handler) {
    Channel& ch = _d->channels[channel];
    ch.handler = std::move(handler);
    // The backlog is posted, not delivered here, so the handler does not run inside this call.
    if (ch.handler && !ch.queue.empty()) _d->postFlush(channel, ch);
}

bool BinaryMessenger::hasHandler(const QString& channel) const {
    auto it = _d->channels.find(channel);
    return it != _d->channels.end() && it->second.handler;
}

int BinaryMessenger::queuedCount(const QString& channel) const {
    auto it = _d->channels.find(channel);
    return it == _d->channels.end() ? 0 : static_cast<int>(it->second.queue.size());
}

} // namespace vesk::engine
