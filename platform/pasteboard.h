#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace vesk::platform {

// Text offered on the clipboard without being written: it is produced when a program asks
// for it, so the offer can tell whether anybody read it. Asking which formats the clipboard
// holds is no read.
class ClipboardOffer {
public:
    explicit ClipboardOffer(QString text) : _text(std::move(text)) {}

    [[nodiscard]] const QString& text() const { return _text; }
    [[nodiscard]] bool isRead() const { return _read; }
    // Runs once after the first read, from the event loop.
    void setOnRead(std::function<void()> onRead) { _onRead = std::move(onRead); }
    // The clipboard's change count right after the offer was placed.
    [[nodiscard]] qint64 changeCount() const { return _changeCount; }

    // For the backends.
    void setChangeCount(qint64 count) { _changeCount = count; }
    // A program asked for the text: it counts as read at once, the callback follows on the
    // event loop.
    static void markRead(const std::shared_ptr<ClipboardOffer>& offer);

private:
    QString _text;
    bool _read = false;
    std::function<void()> _onRead;
    qint64 _changeCount = 0;
};

// The desktop's clipboard. On X11 that is the CLIPBOARD selection and PRIMARY alike: the
// terminals that paste with Shift+Insert read only the latter.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Grows with every write of ours and every time another program takes the clipboard.
    [[nodiscard]] virtual qint64 changeCount() = 0;
    // Replaces the clipboard's content with plain text.
    virtual void writeText(const QString& text) = 0;
    // Replaces the clipboard's content with the text, offered lazily; nothing when the
    // offer could not be placed (the clipboard is then left as it was or empty).
    [[nodiscard]] virtual std::shared_ptr<ClipboardOffer> offerText(const QString& text) = 0;

    // When nobody read the offer and nobody took the clipboard since it was placed, puts
    // its text there as plain text, so the clipboard keeps it without the offer. True when
    // it did.
    virtual bool settle(const ClipboardOffer& offer);
};

} // namespace vesk::platform
