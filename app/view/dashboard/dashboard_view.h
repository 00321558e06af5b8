#pragma once

#include "app/view_model/controllers/dictation/dictation_hotkey_bridge.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace vesk {

class MyApp;
class SessionController;

// The dashboard screen. Once mounted it applies the session's dictation key and lets that key
// drive the dictation controller until the screen goes; the menu's language choice, the
// dictation's sync log and the language list it publishes stay for the rest of the run.
class DashboardView : public QWidget {
    Q_OBJECT
public:
    explicit DashboardView(int initialIndex = 0, QWidget* parent = nullptr);
    ~DashboardView() override;

    [[nodiscard]] int initialIndex() const { return _initialIndex; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void mount();
    void syncHotKeys();
    void connectDictation(MyApp& app);

    int _initialIndex;
    QPointer<SessionController> _session;
    QMetaObject::Connection _sessionListener;
    DictationHotkeyBridge _hotkeyBridge;
};

} // namespace vesk
