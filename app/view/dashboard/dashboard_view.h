#pragma once

#include "app/view_model/controllers/dictation/dictation_hotkey_bridge.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <array>

namespace vesk {

class DashboardSidebar;
class FadeIndexedStack;
class MyApp;
class SessionController;

// The dashboard screen: the sidebar beside the five tabs, built once and kept. From its first
// frame on it applies the session's dictation key and lets that key drive the dictation
// controller until the screen goes; the menu's language choice reaches the session only while
// a dashboard is there.
class DashboardView : public QWidget {
    Q_OBJECT
public:
    // In the sidebar's order.
    enum Tab { home, styleMatching, dictionary, snippets, settings };
    static constexpr int kTabCount = 5;

    explicit DashboardView(int initialIndex = 0, QWidget* parent = nullptr);
    ~DashboardView() override;

    [[nodiscard]] int initialIndex() const { return _initialIndex; }
    [[nodiscard]] int selectedIndex() const { return _selectedIndex; }
    void select(int index);
    [[nodiscard]] DashboardSidebar* sidebar() const { return _sidebar; }
    // Null until the screen was first shown inside the root view.
    [[nodiscard]] FadeIndexedStack* tabStack() const { return _stack; }
    [[nodiscard]] QWidget* tab(int index) const { return _tabs.at(size_t(index)); }
    [[nodiscard]] bool isDictationConnected() const { return _dictationConnected; }

    // What the menu may set: "auto" or a code of the dictation languages.
    [[nodiscard]] static bool isKnownLanguage(const QString& code);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildTabs(MyApp& app);
    void mount();
    // The dashboard went: the key and the menu's language choice no longer reach anything here.
    void unmount();
    void syncHotKeys();
    void connectDictation(MyApp& app);

    int _initialIndex;
    int _selectedIndex;
    DashboardSidebar* _sidebar;
    QWidget* _tabArea;
    FadeIndexedStack* _stack = nullptr;
    std::array<QWidget*, kTabCount> _tabs{};
    bool _dictationConnected = false;
    QPointer<SessionController> _session;
    QMetaObject::Connection _sessionListener;
    DictationHotkeyBridge _hotkeyBridge;
};

} // namespace vesk
