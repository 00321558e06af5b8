/*
 * Holds either plain text or an offer: placing one clears the other and raises the change count.
 */
#include "platform/headless/headless_pasteboard.h"

namespace vesk::platform {

void HeadlessPasteboard::writeText(const QString& text) {
    _plain = text;
    _offer.reset();
    ++_count;
}

std::shared_ptr<ClipboardOffer> HeadlessPasteboard::offerText(const QString& text) {
    // A failed offer leaves the earlier content and the count as they were.
    if (_offersFail) return nullptr;
    _plain.reset();
    _offer = std::make_shared<ClipboardOffer>(text);
    _offer->setChangeCount(++_count);
    return _offer;
}

std::optional<QString> HeadlessPasteboard::readAsProgram() {
    if (_offer) {
        // Marks the offer as read, which probing the formats does not do.
        ClipboardOffer::markRead(_offer);
        return _offer->text();
    }
    return _plain;
}

QStringList HeadlessPasteboard::probeFormats() const {
    if (_offer || _plain) return {QStringLiteral("text/plain")};
    return {};
}

} // namespace vesk::platform
