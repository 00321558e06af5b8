#pragma once

#include <QString>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

// What the dictation key drives of the dictation controller; the controller implements it.
class DictationKeyTarget {
public:
    virtual ~DictationKeyTarget() = default;
    // Whether `DictationController.state` is idle, or recording.
    [[nodiscard]] virtual bool isIdle() const = 0;
    [[nodiscard]] virtual bool isRecording() const = 0;
    // Sends "showRecording" before it first waits, so what the caller sends next follows it.
    virtual QCoro::Task<void> startRecording() = 0;
    virtual void stopRecording() = 0;
    virtual QCoro::Task<void> setHandsFree(bool enabled, QString hotkeyLabel) = 0;
    virtual QCoro::Task<void> setHotkeyLabel(QString label) = 0;
};

} // namespace vesk
