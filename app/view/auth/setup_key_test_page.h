#pragma once

#include "app/view/auth/setup_services.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QKeyEvent;

namespace vesk {

class InlineKeyChip;
class KeyStatusLine;
class SetupKeycap;
class SetupShell;

// Setup page 1: the dictation key as a large cap that lights up while the key is held, seen in
// the host's modifier-key events and the window's own key events; "No, change key" opens the key
// dialog, "Yes" goes on. It starts no dictation: while it is shown the key's grab is let go, so a
// key such as F5 reaches the window.
class SetupKeyTestPage : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStatusFade{200};

    struct Params {
        double progress = 0;
        SetupServices services; // the root view's where not given
    };
    explicit SetupKeyTestPage(Params params, QWidget* parent = nullptr);
    ~SetupKeyTestPage() override;

    [[nodiscard]] bool isPressed() const { return _pressed; }
    [[nodiscard]] bool everPressed() const { return _everPressed; }
    // The session's dictation key, lower-cased.
    [[nodiscard]] QString shortcut() const;
    [[nodiscard]] SetupShell* shell() const { return _shell; }
    [[nodiscard]] SetupKeycap* keycap() const { return _cap; }
    [[nodiscard]] InlineKeyChip* chip() const { return _chip; }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QAbstractButton* changeKeyButton() const { return _changeKeyButton; }
    [[nodiscard]] QAbstractButton* yesButton() const { return _yes; }

    // The stored-key name of a window key event: the key dialog's names.
    [[nodiscard]] static QString logicalLabel(const QKeyEvent& event);

signals:
    void back();
    void next();

private:
    void _listen();
    bool _handleHardwareKey(const QKeyEvent& event);
    void _setPressed(bool down);
    void _changeKey();
    void keyChanged();

    SetupServices _services;
    bool _pressed = false;
    bool _everPressed = false;
    // While the key dialog is open it records the keys; the page lets them pass.
    bool _dialogOpen = false;
    bool _grabSuspended = false;
    SetupShell* _shell = nullptr;
    SetupKeycap* _cap = nullptr;
    InlineKeyChip* _chip = nullptr;
    KeyStatusLine* _status = nullptr;
    QAbstractButton* _changeKeyButton = nullptr;
    QAbstractButton* _yes = nullptr;
};

} // namespace vesk
