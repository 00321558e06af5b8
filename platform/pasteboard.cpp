#include "platform/pasteboard.h"

#include "engine/scheduler.h"

namespace vesk::platform {

void ClipboardOffer::markRead(const std::shared_ptr<ClipboardOffer>& offer) {
    if (!offer || offer->_read) return;
    offer->_read = true;
    // The read happens inside the clipboard's answer to another program; whoever waits
    // for it hears of it from the event loop instead.
    engine::Scheduler::instance().post([weak = std::weak_ptr<ClipboardOffer>(offer)] {
        const auto self = weak.lock();
        if (!self || !self->_onRead) return;
        const auto onRead = std::move(self->_onRead);
        self->_onRead = nullptr;
        onRead();
    });
}

bool Pasteboard::settle(const ClipboardOffer& offer) {
    if (offer.isRead() || changeCount() != offer.changeCount()) return false;
    writeText(offer.text());
    return true;
}

} // namespace vesk::platform
