#pragma once

#include <QObject>

namespace vesk::engine {

// A model that tells its views it changed.
class ChangeNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void notifyListeners() { emit changed(); }

signals:
    void changed();
};

} // namespace vesk::engine
