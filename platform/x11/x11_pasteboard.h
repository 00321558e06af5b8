#pragma once

#include "platform/pasteboard.h"

#include <QObject>

class QMimeData;

namespace vesk::platform {

// The CLIPBOARD and PRIMARY selections through Qt's clipboard, written together. An offer
// is a QMimeData on each whose data is produced only when another client (or this one)
// converts the selection to text; a client that asks for TARGETS only learns the formats.
// Settling looks at each selection on its own: one another client took keeps its content.
class X11Pasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    X11Pasteboard();

    // Of both selections.
    [[nodiscard]] qint64 changeCount() override;
    void writeText(const QString& text) override;
    [[nodiscard]] std::shared_ptr<ClipboardOffer> offerText(const QString& text) override;
    bool settle(const ClipboardOffer& offer) override;

private:
    struct Selection {
        int mode = 0; // QClipboard::Mode
        bool owned = false;
        qint64 count = 0;
        qint64 countAtOffer = -1;
    };
    // False when the clipboard is gone or the selection could not be taken.
    bool write(Selection& selection, QMimeData* data);
    qint64 countOf(Selection& selection);
    Selection* selectionOf(int mode);

    bool _connected = false;
    bool _writing = false;
    Selection _clipboard;
    Selection _primary;
    const ClipboardOffer* _lastOffer = nullptr;
};

} // namespace vesk::platform
