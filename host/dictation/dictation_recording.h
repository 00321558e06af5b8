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
namespace vesk::platform::media {
class AudioRecorder;
}

namespace vesk::host {

class MicLevelModel;

// The first check before recording that failed, or Passed.
enum class RecordingCheck { Passed, NotSignedIn, AccessibilityMissing, MicrophoneRefused };

// How a start went: recording, waiting for the desktop's microphone prompt, or failed.
enum class RecordingStart { Started, AwaitingMicrophone, Failed };

// The checks before a dictation and its recording: the fixed recording file, the level
// metering, the cap and the minimum length. The overlay controller shows what follows.
class DictationRecording final : public QObject {
    Q_OBJECT
public:
    // The signed-in user as the library keeps it in the shared store, read anew at each call.
    using CachedUser = std::function<std::optional<nlohmann::ordered_json>()>;

    static constexpr std::chrono::milliseconds maxRecordingDuration{900'000};
    static constexpr std::chrono::milliseconds minimumRecordingDuration{500};

    // `recordingPath` is the one file every recording overwrites; without a recorder or a
    // path every start fails.
    DictationRecording(engine::Scheduler& scheduler, platform::Permissions& permissions, CachedUser cachedUser,
                       std::unique_ptr<platform::media::AudioRecorder> recorder,
                       QString recordingPath = defaultRecordingPath());
    ~DictationRecording() override;

    // veskvoice_recording.m4a in the private temporary folder; empty when there is none.
    [[nodiscard]] static QString defaultRecordingPath();

    // Signed in, Accessibility, microphone, in this order.
    [[nodiscard]] RecordingCheck validateBeforeRecording();
    // An e-mail account counts once verified, other providers at once; a missing or
    // mistyped "provider" counts as "email", a missing or mistyped "verified" as false.
    [[nodiscard]] static bool checkSignInStatus(const std::optional<nlohmann::ordered_json>& user);

    // Starts the recorder, after the desktop's microphone prompt when it asks first. A
    // start that waits is dropped by the next start, stop or cancelPendingStart().
    [[nodiscard]] RecordingStart startRecordingAudio();
    // A start still waiting for the microphone answer will not record.
    void cancelPendingStart();
    // Stops the timers and the recorder, and drops a waiting start; the start time stays
    // until cleared.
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

signals:
    // Once when a running recording reaches the cap (the timer's or the recorder's own limit,
    // whichever comes first).
    void onCapReached();
    // A start that waited for the microphone answer could not start the recorder.
    void onStartFailed();

private:
    [[nodiscard]] bool startRecorder();
    void sampleMicLevel(double decibels);
    void startRecordingCapTimer();
    void capReached();

    engine::Scheduler& _scheduler;
    platform::Permissions& _permissions;
    CachedUser _cachedUser;
    std::unique_ptr<platform::media::AudioRecorder> _recorder;
    QString _recordingPath;
    MicLevelModel* _levels = nullptr;
    bool _recorderActive = false;
    // Tells the microphone answer of the current start from one that came too late.
    quint64 _startRequest = 0;
    std::optional<QString> _audioFilePath;
    std::optional<std::chrono::milliseconds> _recordingStartTime;
    engine::TaskHandle _recordingCapTimer;
};

} // namespace vesk::host
