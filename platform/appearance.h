#pragma once

#include <QObject>

namespace vesk::platform {

// Whether the desktop asks applications for a dark appearance.
class Appearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    [[nodiscard]] virtual bool prefersDark() const = 0;

signals:
    // The preference changed; emitted on the event loop.
    void changed();
};

} // namespace vesk::platform
