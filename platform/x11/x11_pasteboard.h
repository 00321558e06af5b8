#pragma once

#include "platform/pasteboard.h"

#include <QObject>

class QMimeData;

namespace vesk::platform {

// The CLIPBOARD selection through Qt's clipboard. An offer is a QMimeData whose data is
// produced only when another client (or this one) converts the selection to text; a client
// that asks for TARGETS only learns the formats.
class X11Pasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    X11Pasteboard();

    [[nodiscard]] qint64 changeCount() override;
    void writeText(const QString& text) override;
    [[nodiscard]] std::shared_ptr<ClipboardOffer> offerText(const QString& text) override;

private:
    bool write(QMimeData* data);

    bool _connected = false;
    bool _writing = false;
    bool _owned = false;
    qint64 _count = 0;
};

} // namespace vesk::platform
