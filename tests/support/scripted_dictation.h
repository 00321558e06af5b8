#pragma once

#include "app/view_model/controllers/dictation/dictation_key_target.h"

#include "contract/channels.h"
#include "engine/method_channel.h"

#include <QCoroTask>

#include <string>
#include <vector>

namespace vesk::test {

// The dictation controller as the key bridge drives it: it keeps its state as the real one
// does and sends what the real one sends on dictation_overlay, so the order reaches the pill.
class ScriptedDictation final : public DictationKeyTarget {
public:
    enum class State { idle, recording, processing };
    State state = State::idle;
    // When false the pill refuses to record and the state returns to idle.
    bool recordingStarts = true;

    explicit ScriptedDictation(engine::BinaryMessenger& libraryMessenger)
        : _overlay(libraryMessenger, QString::fromLatin1(contract::dictation_overlay::kChannel)) {}

    [[nodiscard]] bool isIdle() const override { return state == State::idle; }
    [[nodiscard]] bool isRecording() const override { return state == State::recording; }

    QCoro::Task<void> startRecording() override {
        if (state == State::recording) co_return;
        state = State::recording;
        auto call = _overlay.invoke(contract::dictation_overlay::kShowRecording);
        const engine::MethodResult answer = co_await call;
        const bool* started = answer.value.getIf<bool>();
        if (state == State::recording && !(started && *started && recordingStarts)) state = State::idle;
    }
    void stopRecording() override {
        if (state != State::recording) return;
        state = State::processing;
        _overlay.invokeWithoutReply(contract::dictation_overlay::kShowProcessing,
                                    engine::EncodableMap{{"mode", "dictation"}});
    }
    QCoro::Task<void> setHandsFree(bool enabled, QString hotkeyLabel) override {
        auto call =
            _overlay.invoke(contract::dictation_overlay::kSetHandsFree,
                            engine::EncodableMap{{"enabled", enabled}, {"hotkeyLabel", hotkeyLabel.toStdString()}});
        co_await call;
    }
    QCoro::Task<void> setHotkeyLabel(QString label) override {
        auto call = _overlay.invoke(contract::dictation_overlay::kSetHotkeyLabel,
                                    engine::EncodableMap{{"hotkeyLabel", label.toStdString()}});
        co_await call;
    }

private:
    engine::MethodChannel _overlay;
};

} // namespace vesk::test
