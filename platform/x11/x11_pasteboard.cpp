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
        ClipboardOffer::markRead(_offer);
        return _offer->text();
    }

private:
    // The clipboard owns and deletes this object; the offer outlives it where the caller
    // keeps it.
    std::shared_ptr<ClipboardOffer> _offer;
};

QClipboard* clipboard() { return qGuiApp ? QGuiApplication::clipboard() : nullptr; }

} // namespace

X11Pasteboard::X11Pasteboard() = default;

qint64 X11Pasteboard::changeCount() {
    // Losing the selection to another client may show here before Qt reports a change.
    if (QClipboard* c = clipboard(); c && _owned && !c->ownsClipboard()) {
        _owned = false;
        ++_count;
    }
    return _count;
}

bool X11Pasteboard::write(QMimeData* data) {
    QClipboard* c = clipboard();
    if (!c) {
        delete data;
        return false;
    }
    if (!_connected) {
        _connected = true;
        connect(c, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode != QClipboard::Clipboard || _writing) return;
            _owned = false;
            ++_count;
        });
    }
    _writing = true;
    c->setMimeData(data, QClipboard::Clipboard);
    _writing = false;
    ++_count;
    _owned = c->ownsClipboard();
    return _owned;
}

void X11Pasteboard::writeText(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    write(data);
}

std::shared_ptr<ClipboardOffer> X11Pasteboard::offerText(const QString& text) {
    auto offer = std::make_shared<ClipboardOffer>(text);
    if (!write(new LazyTextMimeData(offer))) return nullptr;
    offer->setChangeCount(_count);
    return offer;
}

} // namespace vesk::platform
