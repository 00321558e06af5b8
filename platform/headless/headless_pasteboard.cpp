#include "platform/headless/headless_pasteboard.h"

#include "platform/workspace.h"

#include "engine/scheduler.h"

namespace vesk::platform {

void HeadlessPasteboard::writeText(const QString& text) {
    _plain = text;
    _offer.reset();
    ++_count;
}

std::shared_ptr<ClipboardOffer> HeadlessPasteboard::offerText(const QString& text) {
    if (_offersFail) return nullptr;
    _plain.reset();
    _offer = std::make_shared<ClipboardOffer>(text);
    _offer->setChangeCount(++_count);
    return _offer;
}

std::optional<QString> HeadlessPasteboard::readAsProgram() {
    if (_offer) {
        ClipboardOffer::markRead(_offer);
        return _offer->text();
    }
    return _plain;
}

QStringList HeadlessPasteboard::probeFormats() const {
    if (_offer || _plain) return {QStringLiteral("text/plain")};
    return {};
}

PasteKeystrokeResult HeadlessPasteKeystroke::post() {
    const auto front = _workspace.frontmostApplication();
    PasteKeystrokeResult result;
    result.shortcut = front && front->isTerminal() ? PasteShortcut::CtrlShiftV : PasteShortcut::CtrlV;
    if (_fails) {
        result.error = QStringLiteral("the keystroke could not be posted");
        return result;
    }
    result.posted = true;
    _posted.append({result.shortcut, front});
    if (_reads) {
        engine::Scheduler::instance().post([alive = std::weak_ptr<int>(_alive), board = &_pasteboard] {
            if (!alive.expired()) (void)board->readAsProgram();
        });
    }
    return result;
}

} // namespace vesk::platform
