#pragma once

#include <QObject>
#include <QString>

namespace vesk {

namespace engine {
class BinaryMessenger;
}

// The library's handler of the host's menu channel. A call nobody listens for does nothing;
// every call is answered with an empty success.
class MenuBarNavigationService final : public QObject {
    Q_OBJECT
public:
    // The one instance; it lives for the process.
    static MenuBarNavigationService& instance();
    static void initialize(engine::BinaryMessenger& messenger);

    // Whether anything takes the menu's language choice (the dashboard shown).
    [[nodiscard]] bool takesLanguage() const;

signals:
    void onDeepLink(const QString& url);
    void onCheckUpdates();
    // Taken by the dashboard shown, dropped when it goes; without it the menu's language choice is ignored.
    void onChangeLanguage(const QString& code);

private:
    MenuBarNavigationService() = default;
};

} // namespace vesk
