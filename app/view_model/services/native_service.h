#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

namespace engine {
class BinaryMessenger;
}

// The library's side of the host's storage, permission and login-item channels. Every call
// turns a failure (an error, not-implemented, no messenger) into its neutral default.
class NativeService {
public:
    // The messenger that the library's channels run on; set once at start-up.
    static void setMessenger(engine::BinaryMessenger* messenger);
    [[nodiscard]] static engine::BinaryMessenger* messenger();
    // A method of any host channel that answers a bool: false for anything but true.
    static QCoro::Task<bool> boolFromHost(const char* channel, std::string method);

    static QCoro::Task<std::optional<QString>> readStorageValue(QString key);
    static QCoro::Task<bool> setStorageValue(QString key, QString value);
    static QCoro::Task<bool> clearStorageValue(QString key);

    // "undetermined", "granted" or "denied".
    static QCoro::Task<QString> microphoneStatus();
    static QCoro::Task<bool> checkMicrophoneStatus();
    static QCoro::Task<void> requestMicrophonePermission();
    // False only when the host answered that it has no settings to open.
    static QCoro::Task<bool> openMicrophoneSettings();
    static QCoro::Task<bool> showMicrophoneHelper();

    static QCoro::Task<bool> checkAccessibilityStatus();
    // Asks for the permission, then opens its settings page once the host has answered.
    static QCoro::Task<void> requestAccessibilityPermission();
    // Asks the desktop afresh whether the trust can be had; false on any error.
    static QCoro::Task<bool> recheckAccessibility();
    // What the desktop lacks for the trust; empty on any error.
    static QCoro::Task<QStringList> accessibilityMissing();
    static QCoro::Task<bool> showAccessibilityHelper();
    static QCoro::Task<void> hideAccessibilityHelper();

    static QCoro::Task<bool> isLoginItemEnabled();
    static QCoro::Task<void> enableLoginItem();
    static QCoro::Task<void> disableLoginItem();
};

} // namespace vesk
