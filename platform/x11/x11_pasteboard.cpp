/*
 * Publishes text on the CLIPBOARD and PRIMARY selections and tracks, for each, a change count and
 * whether this process still owns it. Writes go through write(), which takes the selection and
 * raises its count. offerText() notes the count right after its lazy data went out, and settle()
 * later swaps in ordinary text only where that count has not moved. Outside changes move the count
 * through Qt's changed signal or through the ownership check in countOf().
 */
#include "platform/x11/x11_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace vesk::platform {

namespace {

const QString kPlainText = QStringLiteral("text/plain");

// With or without a charset parameter: the toolkit converts the text as the reader asks.
bool isPlainText(const QString& mimeType) {
    return mimeType == kPlainText || mimeType.startsWith(kPlainText + QLatin1Char(';'));
}

// Asked for its formats it names plain text; asked for the text, it counts as read.
class LazyTextMimeData final : public QMimeData {
public:
    explicit LazyTextMimeData(std::shared_ptr<ClipboardOffer> offer) : _offer(std::move(offer)) {}

    [[nodiscard]] QStringList formats() const override { return {kPlainText}; }
    [[nodiscard]] bool hasFormat(const QString& mimeType) const override { return isPlainText(mimeType); }

protected:
    [[nodiscard]] QVariant retrieveData(const QString& mimeType, QMetaType) const override {
        if (!isPlainText(mimeType)) return {};
        // Marked before the text is handed over; from then on settle() leaves this offer alone. A
        // request for another format returns above without counting as a read.
        ClipboardOffer::markRead(_offer);
        return _offer->text();
    }

private:
    // The clipboard owns and deletes this object; the offer outlives it where the caller
    // keeps it.
    std::shared_ptr<ClipboardOffer> _offer;
};

QClipboard* clipboard() { return qGuiApp ? QGuiApplication::clipboard() : nullptr; }

bool owns(QClipboard& c, QClipboard::Mode mode) {
    return mode == QClipboard::Selection ? c.ownsSelection() : c.ownsClipboard();
}

} // namespace

X11Pasteboard::X11Pasteboard() {
    _clipboard.mode = QClipboard::Clipboard;
    _primary.mode = QClipboard::Selection;
}

X11Pasteboard::Selection* X11Pasteboard::selectionOf(int mode) {
    if (mode == _clipboard.mode) return &_clipboard;
    if (mode == _primary.mode) return &_primary;
    return nullptr;
}

qint64 X11Pasteboard::countOf(Selection& selection) {
    // Losing the selection to another client may show here before Qt reports a change.
    if (QClipboard* c = clipboard(); c && selection.owned && !owns(*c, QClipboard::Mode(selection.mode))) {
        // Clearing the flag makes the next poll skip this branch, so repeated polling does not
        // count one loss again.
        selection.owned = false;
        ++selection.count;
    }
    return selection.count;
}

qint64 X11Pasteboard::changeCount() { return countOf(_clipboard) + countOf(_primary); }

bool X11Pasteboard::write(Selection& selection, QMimeData* data) {
    QClipboard* c = clipboard();
    const auto mode = QClipboard::Mode(selection.mode);
    if (!c || (mode == QClipboard::Selection && !c->supportsSelection())) {
        // write() takes over data in either case: setMimeData() hands it to the clipboard, and a
        // failure before that deletes it here. Callers must not delete it.
        delete data;
        return false;
    }
    // Connected once, at the first write that finds a clipboard; a second connection would count
    // each outside change twice.
    if (!_connected) {
        _connected = true;
        connect(c, &QClipboard::changed, this, [this](QClipboard::Mode changed) {
            Selection* other = selectionOf(changed);
            if (!other || _writing) return;
            other->owned = false;
            ++other->count;
        });
    }
    // Qt may report our own setMimeData() through the changed signal. The flag makes the handler
    // ignore it, so the count rises once, below.
    _writing = true;
    c->setMimeData(data, mode);
    _writing = false;
    ++selection.count;
    selection.owned = owns(*c, mode);
    return selection.owned;
}

void X11Pasteboard::writeText(const QString& text) {
    for (Selection* selection : {&_clipboard, &_primary}) {
        auto* data = new QMimeData;
        data->setText(text);
        write(*selection, data);
    }
}

std::shared_ptr<ClipboardOffer> X11Pasteboard::offerText(const QString& text) {
    auto offer = std::make_shared<ClipboardOffer>(text);
    _lastOffer = nullptr;
    // A mark of -1 means nothing to settle. If PRIMARY cannot be taken it keeps that mark and the
    // offer stands on CLIPBOARD alone.
    _primary.countAtOffer = -1;
    if (!write(_clipboard, new LazyTextMimeData(offer))) return nullptr;
    _clipboard.countAtOffer = _clipboard.count;
    if (write(_primary, new LazyTextMimeData(offer))) _primary.countAtOffer = _primary.count;
    _lastOffer = offer.get();
    offer->setChangeCount(changeCount());
    return offer;
}

bool X11Pasteboard::settle(const ClipboardOffer& offer) {
    if (offer.isRead() || &offer != _lastOffer) return false;
    bool settled = false;
    for (Selection* selection : {&_clipboard, &_primary}) {
        // With a mark of 5, a copy by another client moves the count to 6 and that selection is
        // skipped.
        if (selection->countAtOffer < 0 || countOf(*selection) != selection->countAtOffer) continue;
        auto* data = new QMimeData;
        data->setText(offer.text());
        settled |= write(*selection, data);
        selection->countAtOffer = -1;
    }
    return settled;
}

} // namespace vesk::platform
