/*
 * Carries mode changes of the hot-key controller over to the dictation. Attaching subscribes to
 * the controller's change notice and sends the key's label; from then on each notice is read as
 * the current mode and turned into a start, a stop or a hands-free update. The asynchronous calls
 * are launched without waiting, so their order here is the order in which they begin.
 */
#include "app/view_model/controllers/dictation/dictation_hotkey_bridge.h"

#include "app/utils/hot_key_formatter.h"
#include "app/view_model/controllers/dictation/dictation_key_target.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"

#include "engine/async.h"

#include <QCoroTask>

namespace vesk {

void DictationHotkeyBridge::attach(DictationKeyTarget* dictation, HotKeyController* hotKeys, KeyName keyName) {
    // Dropping the old connection first keeps a second attach from handling each change twice; a
    // null argument then leaves the bridge detached.
    detach();
    if (dictation == nullptr || hotKeys == nullptr) return;
    _dictation = dictation;
    _hotKeys = hotKeys;
    _keyName = std::move(keyName);
    // The bridge is no QObject: the connection ends with detach(), or with the controller.
    _listener = QObject::connect(hotKeys, &engine::ChangeNotifier::changed, hotKeys, [this] { onModeChanged(); });
    engine::fireAndForget(_dictation->setHotkeyLabel(label()), "DictationController.setHotkeyLabel");
}

void DictationHotkeyBridge::detach() {
    QObject::disconnect(_listener);
    _listener = {};
    _dictation = nullptr;
    _hotKeys = nullptr;
    _keyName = nullptr;
}

QString DictationHotkeyBridge::label() const { return HotKeyFormatter::format(_keyName ? _keyName() : QString()); }

void DictationHotkeyBridge::onModeChanged() {
    if (_dictation == nullptr || !_hotKeys) return;
    const RecordingMode mode = _hotKeys->mode();
    if (mode == RecordingMode::idle) {
        // A key change notifies even when the mode was already idle, so idle alone does not mean
        // something is recording.
        if (_dictation->isRecording()) _dictation->stopRecording();
        return;
    }
    // startRecording sends "showRecording" before it first waits: the pill gets it before
    // "setHandsFree".
    if (_dictation->isIdle()) engine::fireAndForget(_dictation->startRecording(), "DictationController.startRecording");
    engine::fireAndForget(_dictation->setHandsFree(mode == RecordingMode::handsFree, label()),
                          "DictationController.setHandsFree");
}

} // namespace vesk
