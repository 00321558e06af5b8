#pragma once

#include "app/config/components/glass_dialog.h"
#include "app/config/components/glass_recipe.h"
#include "app/config/components/glass_control.h"
#include "app/config/components/glass_value.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPointer>
#include <QString>

#include <optional>

class QKeyEvent;

namespace vesk {

class GlassButton;
class GlassLayer;
class HotKeyController;
class SessionController;
class VeskMark;
class VeskText;

// A key event of the window as the dialog reads it; `keysym` is the X keysym the desktop sent
// (QKeyEvent::nativeVirtualKey), which alone tells a left modifier from a right one.
struct WindowKey {
    QEvent::Type type = QEvent::KeyPress;
    int key = 0; // Qt::Key
    quint32 keysym = 0;
    bool autoRepeat = false;
    QString text;

    [[nodiscard]] static WindowKey from(const QKeyEvent& event);
};

// The dialog's key cap: the stored key, or "PRESS A KEY" lit while recording. It holds the
// dialog's focus: Space or Return on it starts recording.
class HotKeyCap : public GlassControl {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLight{250};
    explicit HotKeyCap(QWidget* parent = nullptr);

    void setRecording(bool recording);
    [[nodiscard]] double t() const { return _t.value(); }
    [[nodiscard]] GlassRecipePtr recipe() const;
    [[nodiscard]] QColor textColor() const;
    [[nodiscard]] QSize sizeHint() const override { return {140, 52}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusRingChanged() override;

private:
    GlassValue _t;
    GlassLayer* _glass = nullptr;
};

// "Shortcuts": records the one dictation key. A click on the cap starts recording; the next
// acceptable key, from the window or from the host's modifier-key events, is stored in the
// profile, and every other key is refused with a toast while recording goes on.
class HotKeyBindingDialog : public GlassDialog {
    Q_OBJECT
public:
    // `hotKeys` null: the root view's; its grab is let go while recording, so the stored key can
    // be pressed again.
    explicit HotKeyBindingDialog(SessionController* session, HotKeyController* hotKeys = nullptr,
                                 QWidget* parent = nullptr);
    ~HotKeyBindingDialog() override;

    // The stored name of a window key; the first rule that matches: fn, the named keys, the
    // key's own label in lower case.
    [[nodiscard]] static QString _getLogicalKeyLabel(const WindowKey& key);
    [[nodiscard]] static bool _isKeyBlocked(const WindowKey& key);
    [[nodiscard]] static bool _isKeySupported(const WindowKey& key, const QString& name);
    // "Key 'PAGE UP' is not allowed. …" for "page_up".
    [[nodiscard]] static QString blockedMessage(const QString& name);

    [[nodiscard]] bool isRecording() const { return _recordingAction.has_value(); }
    [[nodiscard]] HotKeyCap* keyCap() const { return _cap; }
    [[nodiscard]] GlassButton* closeButton() const { return _close; }
    [[nodiscard]] QString capText() const;

    // A click on the cap: recording starts (again).
    void startRecording();

private:
    [[nodiscard]] bool _isListening() const;
    bool _handleHardwareKey(const QKeyEvent& event);
    void _onKeyRecorded(const WindowKey& key);
    void _selectModifierKey(const QString& name);
    void _startFnListening();
    void _stopFnListening();
    static void _showBlockedMessage(const QString& label);
    void _store(const QString& name);
    void _endRecording();
    void _build();
    HotKeyController* hotKeys();

    QPointer<SessionController> _session;
    QPointer<HotKeyController> _hotKeys;
    std::optional<QString> _recordingAction;
    bool _grabSuspended = false;
    QWidget* _focusScope = nullptr;
    QWidget* _brandBox = nullptr;
    HotKeyCap* _cap = nullptr;
    VeskText* _capText = nullptr;
    GlassButton* _close = nullptr;
};

} // namespace vesk
