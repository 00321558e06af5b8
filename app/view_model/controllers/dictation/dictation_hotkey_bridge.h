#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace vesk {

class DictationKeyTarget;
class HotKeyController;

// Links the dictation key's mode to the dictation controller while a screen that allows
// dictation is shown; the screen attaches it and detaches it when it goes.
class DictationHotkeyBridge {
public:
    using KeyName = std::function<QString()>;

    DictationHotkeyBridge() = default;
    ~DictationHotkeyBridge() { detach(); }
    DictationHotkeyBridge(const DictationHotkeyBridge&) = delete;
    DictationHotkeyBridge& operator=(const DictationHotkeyBridge&) = delete;

    // Detaches first; sends the current key's label to the pill.
    void attach(DictationKeyTarget* dictation, HotKeyController* hotKeys, KeyName keyName);
    // Harmless when not attached.
    void detach();

private:
    void onModeChanged();
    [[nodiscard]] QString label() const;

    DictationKeyTarget* _dictation = nullptr;
    QPointer<HotKeyController> _hotKeys;
    KeyName _keyName;
    QMetaObject::Connection _listener;
};

} // namespace vesk
