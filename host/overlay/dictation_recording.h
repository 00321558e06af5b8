#pragma once

#include "engine/scheduler.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vesk::platform {
class Permissions;
}

namespace vesk::host {

class AudioRecorder;
class MicLevelModel;

// The first check before recording that failed, or Passed.
enum class RecordingCheck { Passed, NotSignedIn, AccessibilityMissing, MicrophoneRefused };

// The checks before a dictation and its recording: the fixed recording file, the level
// metering, the cap and the minimum length. The overlay controller shows what follows.
class DictationRecording final : public QObject {
    Q_OBJECT
public:
    // The signed-in user as the library keeps it in the shared store, read anew at each call.
    using CachedUser = std::function<std::optional<nlohmann::ordered_json>()>;

    static constexpr std::chrono::milliseconds maxRecordingDuration{900'000};
    static constexpr std::chrono::milliseconds minimumRecordingDuration{500};
    static constexpr std::chrono::milliseconds levelInterval{50};

    // `recordingPath` is the one file every recording overwrites.
    DictationRecording(engine::Scheduler& scheduler, platform::Permissions& permissions, CachedUser cachedUser,
                       std::unique_ptr<AudioRecorder> recorder, QString recordingPath = defaultRecordingPath());
    ~DictationRecording() override;

    // veskvoice_recording.m4a in the private temporary folder; empty when there is none.
    [[nodiscard]] static QString defaultRecordingPath();

    // Signed in, Accessibility, microphone, in this order.
    [[nodiscard]] RecordingCheck validateBeforeRecording();
    // An e-mail account counts once verified, other providers at once; a missing or
    // mistyped "provider" counts as "email", a missing or mistyped "verified" as false.
    [[nodiscard]] static bool checkSignInStatus(const std::optional<nlohmann::ordered_json>& user);

    // Starts the recorder, after the desktop's microphone prompt when it asks first.
    void startRecordingAudio();
    // Stops the timers and the recorder; the start time stays until cleared.
    void stopRecordingAudio();
    void clearRecordingStartTime() { _recordingStartTime.reset(); }
    // A start time exists and at least the minimum duration has passed since; logs the duration.
    [[nodiscard]] bool isRecordingLongEnough() const;
    // True exactly while a recording runs.
    [[nodiscard]] bool hasRecorder() const { return _recorderActive; }
    // The file of the last started recording; none before the first.
    [[nodiscard]] const std::optional<QString>& audioFilePath() const { return _audioFilePath; }

    // (p + 50) / 50 within 0…1.
    [[nodiscard]] static double levelFromPower(double decibels);
    void setLevelModel(MicLevelModel* levels) { _levels = levels; }
    // Runs when a recording reaches the cap while it still runs.
    std::function<void()> onCapReached;

private:
    void startRecorder();
    void startLevelMetering();
    void scheduleLevelSample();
    void sampleMicLevel();
    void startRecordingCapTimer();

    engine::Scheduler& _scheduler;
    platform::Permissions& _permissions;
    CachedUser _cachedUser;
    std::unique_ptr<AudioRecorder> _recorder;
    QString _recordingPath;
    MicLevelModel* _levels = nullptr;
    bool _recorderActive = false;
    std::optional<QString> _audioFilePath;
    std::optional<std::chrono::milliseconds> _recordingStartTime;
    engine::TaskHandle _levelTimer;
    engine::TaskHandle _recordingCapTimer;
};

} // namespace vesk::host
