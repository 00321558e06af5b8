/*
 * Decides whether a dictation may start and runs its recording. After validateBeforeRecording,
 * startRecordingAudio reaches startRecorder at once or after the microphone request, and that arms
 * two timers: one samples the level, the other reports the cap. _recorderActive ties these
 * together: the timers' tasks look at it before acting, and stopRecordingAudio clears it. The
 * start time outlives the stop until it is cleared, so the length can still be checked.
 */
#include "host/overlay/dictation_recording.h"

#include "engine/log.h"
#include "host/overlay/audio_recorder.h"
#include "host/overlay/mic_level_model.h"
#include "platform/permissions.h"
#include "private_files/private_temp_dir.h"

#include <QDir>
#include <QPointer>

#include <algorithm>

namespace vesk::host {

using platform::MicrophoneAuthorization;

DictationRecording::DictationRecording(engine::Scheduler& scheduler, platform::Permissions& permissions,
                                       CachedUser cachedUser, std::unique_ptr<AudioRecorder> recorder,
                                       QString recordingPath)
    : _scheduler(scheduler), _permissions(permissions), _cachedUser(std::move(cachedUser)),
      _recorder(std::move(recorder)), _recordingPath(std::move(recordingPath)) {}

DictationRecording::~DictationRecording() {
    _levelTimer.cancel();
    _recordingCapTimer.cancel();
    if (_recorderActive) _recorder->stop();
}

QString DictationRecording::defaultRecordingPath() {
    const QString folder = private_files::PrivateTempDir::path();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("veskvoice_recording.m4a"));
}

bool DictationRecording::checkSignInStatus(const std::optional<nlohmann::ordered_json>& user) {
    if (!user || !user->is_object()) return false;
    const auto provider = user->find("provider");
    // For example, {} is read as an unverified e-mail account and fails, "verified": "true" fails
    // because the string is not a boolean, and a provider other than "email" passes without
    // "verified".
    const bool email = provider == user->end() || !provider->is_string() || provider->get<std::string>() == "email";
    if (!email) return true;
    const auto verified = user->find("verified");
    return verified != user->end() && verified->is_boolean() && verified->get<bool>();
}

RecordingCheck DictationRecording::validateBeforeRecording() {
    // Without a callback there is no user, so the check fails as NotSignedIn.
    if (!checkSignInStatus(_cachedUser ? _cachedUser() : std::nullopt)) return RecordingCheck::NotSignedIn;
    if (!_permissions.isAccessibilityTrusted(false)) return RecordingCheck::AccessibilityMissing;
    const MicrophoneAuthorization microphone = _permissions.microphoneAuthorization();
    // Any other state passes, since startRecordingAudio asks for access when it is not yet
    // Authorized.
    if (microphone == MicrophoneAuthorization::Denied || microphone == MicrophoneAuthorization::Restricted)
        return RecordingCheck::MicrophoneRefused;
    return RecordingCheck::Passed;
}

void DictationRecording::startRecordingAudio() {
    if (_permissions.microphoneAuthorization() == MicrophoneAuthorization::Authorized) {
        startRecorder();
        return;
    }
    // The desktop may answer on any thread; fields are only touched on this one.
    QPointer<DictationRecording> self(this);
    _permissions.requestMicrophoneAccess([self](bool granted) {
        QObject* context = self.data();
        if (!context) return;
        // Queued even if the answer comes on this object's thread, so recording starts in a later
        // event; self is tested again because the object may be gone by then.
        QMetaObject::invokeMethod(
            context,
            [self, granted] {
                if (!self) return;
                if (!granted) {
                    engine::logLine(QStringLiteral("[DictationOverlay] ⚠️ Microphone permission denied."));
                    return;
                }
                self->startRecorder();
            },
            Qt::QueuedConnection);
    });
}

void DictationRecording::startRecorder() {
    // Set before the recorder is tried, so a failed start leaves a path here too.
    _audioFilePath = _recordingPath;
    if (_recorderActive) _recorder->stop();
    _recorderActive = false;
    if (const auto error = _recorder->record(_recordingPath, maxRecordingDuration)) {
        engine::logLine(QStringLiteral("[DictationOverlay] ❌ Native recording error: ") + *error);
        return;
    }
    _recorderActive = true;
    _recordingStartTime = _scheduler.now();
    startLevelMetering();
    startRecordingCapTimer();
    engine::logLine(QStringLiteral("[DictationOverlay] 🎙️ Native: Started recording to ") + _recordingPath);
}

void DictationRecording::stopRecordingAudio() {
    _levelTimer.cancel();
    _recordingCapTimer.cancel();
    if (_recorderActive) _recorder->stop();
    _recorderActive = false;
    engine::logLine(QStringLiteral("[DictationOverlay] 🔇 Native: Stopped recording"));
}

bool DictationRecording::isRecordingLongEnough() const {
    if (!_recordingStartTime) return false;
    // Measured up to the call, not to the stop. Started at 10000 ms, a call at 10499 gives 499 and
    // false, one at 10500 gives 500 and true; the log rounds both to 0.50s.
    const auto duration = _scheduler.now() - *_recordingStartTime;
    engine::logLine(QStringLiteral("[DictationOverlay] Recording duration: %1s (min: 0.5s)")
                        .arg(QString::number(double(duration.count()) / 1000.0, 'f', 2)));
    return duration >= minimumRecordingDuration;
}

// -50 dB gives 0, -25 gives 0.5 and 0 gives 1; -160 is clamped to 0.
double DictationRecording::levelFromPower(double decibels) { return std::clamp((decibels + 50.0) / 50.0, 0.0, 1.0); }

void DictationRecording::startLevelMetering() {
    if (_levels) _levels->reset();
    _levelTimer.cancel();
    scheduleLevelSample();
}

void DictationRecording::scheduleLevelSample() {
    QPointer<DictationRecording> self(this);
    _levelTimer = _scheduler.postDelayed(levelInterval, [self] {
        if (!self) return;
        self->sampleMicLevel();
        // Each timer runs once, so sampling goes on by setting the next one here and ends by
        // itself when recording stops.
        if (self->_recorderActive) self->scheduleLevelSample();
    });
}

void DictationRecording::sampleMicLevel() {
    if (!_recorderActive || !_recorder->isRecording() || !_levels) return;
    _levels->push(levelFromPower(_recorder->averagePower()));
}

void DictationRecording::startRecordingCapTimer() {
    _recordingCapTimer.cancel();
    QPointer<DictationRecording> self(this);
    _recordingCapTimer = _scheduler.postDelayed(maxRecordingDuration, [self] {
        // The recorder has the same limit and may have stopped by itself already; _recorderActive
        // stays true until stopRecordingAudio, so the callback still runs.
        if (self && self->_recorderActive && self->onCapReached) self->onCapReached();
    });
}

} // namespace vesk::host
