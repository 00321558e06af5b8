/*
 * Checks whether a dictation may record, then runs one recording at a time into a fixed file. A
 * start either reaches the recorder at once or waits for the permission answer, which is queued
 * back to this object's thread and matched against a request counter before it may record. While a
 * recording runs, the recorder's measurements feed the level model, and two limits, the
 * scheduler's timer and the recorder's own, meet in one cap handler. Stopping leaves the start
 * time in place, so the length check can still be made afterwards.
 */
#include "host/dictation/dictation_recording.h"

#include "host/dictation/dictation_log.h"
#include "host/pill/mic_level_model.h"
#include "platform/media/audio_recorder.h"
#include "platform/permissions.h"
#include "private_files/private_temp_dir.h"

#include <QDir>
#include <QPointer>

#include <algorithm>

namespace vesk::host {

using platform::MicrophoneAuthorization;
using platform::media::AudioRecorder;

namespace {
constexpr const engine::LogArea& dictationRecordingLog = overlayLog;
} // namespace

DictationRecording::DictationRecording(engine::Scheduler& scheduler, platform::Permissions& permissions,
                                       CachedUser cachedUser, std::unique_ptr<AudioRecorder> recorder,
                                       QString recordingPath)
    : _scheduler(scheduler), _permissions(permissions), _cachedUser(std::move(cachedUser)),
      _recorder(std::move(recorder)), _recordingPath(std::move(recordingPath)) {
    // Without a recorder there is nothing to connect; startRecorder() then reports the failure at
    // each start.
    if (!_recorder) return;
    connect(_recorder.get(), &AudioRecorder::levelMeasured, this, &DictationRecording::sampleMicLevel);
    connect(_recorder.get(), &AudioRecorder::limitReached, this, &DictationRecording::capReached);
    // What was captured stays in the completed file; the release still hands it over.
    connect(_recorder.get(), &AudioRecorder::failed, this, [](const QString& reason) {
        dictationRecordingLog(QStringLiteral("❌ Native recording error: ") + reason);
    });
}

// The recorder is stopped whatever _recorderActive says. A microphone answer still under way finds
// its QPointer null and does nothing.
DictationRecording::~DictationRecording() {
    _recordingCapTimer.cancel();
    if (_recorder) _recorder->stop();
}

QString DictationRecording::defaultRecordingPath() {
    const QString folder = private_files::PrivateTempDir::path();
    // An empty folder must give an empty path: QDir would otherwise return a bare relative file
    // name, which passes the empty-path check in startRecorder().
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("veskvoice_recording.m4a"));
}

bool DictationRecording::checkSignInStatus(const std::optional<nlohmann::ordered_json>& user) {
    if (!user || !user->is_object()) return false;
    const auto provider = user->find("provider");
    // The type is tested before get(), which throws on a mismatch. A provider of 3 is thus treated
    // as "email", and a "verified" holding the string "true" does not count, as it is no boolean.
    const bool email = provider == user->end() || !provider->is_string() || provider->get<std::string>() == "email";
    if (!email) return true;
    const auto verified = user->find("verified");
    return verified != user->end() && verified->is_boolean() && verified->get<bool>();
}

RecordingCheck DictationRecording::validateBeforeRecording() {
    // A missing callback counts as no user.
    if (!checkSignInStatus(_cachedUser ? _cachedUser() : std::nullopt)) return RecordingCheck::NotSignedIn;
    if (!_permissions.isAccessibilityTrusted(false)) return RecordingCheck::AccessibilityMissing;
    const MicrophoneAuthorization microphone = _permissions.microphoneAuthorization();
    // Any other status passes, one not yet decided included, because startRecordingAudio() can
    // still ask for access.
    if (microphone == MicrophoneAuthorization::Denied || microphone == MicrophoneAuthorization::Restricted)
        return RecordingCheck::MicrophoneRefused;
    return RecordingCheck::Passed;
}

RecordingStart DictationRecording::startRecordingAudio() {
    // Taken before the authorization check, so that a start which records at once also outdates an
    // answer still awaited by an earlier one.
    const quint64 request = ++_startRequest;
    if (_permissions.microphoneAuthorization() == MicrophoneAuthorization::Authorized)
        return startRecorder() ? RecordingStart::Started : RecordingStart::Failed;
    // The desktop may answer on any thread; fields are only touched on this one. An answer
    // that comes after the key was released, the dictation cancelled or a newer one begun
    // starts nothing: no recording may run that nobody will stop.
    QPointer<DictationRecording> self(this);
    _permissions.requestMicrophoneAccess([self, request](bool granted) {
        QObject* context = self.data();
        if (!context) return;
        // Queued even when the answer arrives on this thread, so the recorder is not started from
        // inside the permission callback.
        QMetaObject::invokeMethod(
            context,
            [self, request, granted] {
                if (!self) return;
                // If this start took number 4 and the key's release raised the counter to 5, the
                // answer for 4 ends here.
                if (self->_startRequest != request) {
                    dictationRecordingLog(QStringLiteral("Microphone answer for an ended dictation — not recording."));
                    return;
                }
                if (!granted) {
                    dictationRecordingLog(QStringLiteral("⚠️ Microphone permission denied."));
                    return;
                }
                // The caller already got AwaitingMicrophone as its result, so a failure this late
                // can only be told by the signal.
                if (!self->startRecorder()) emit self->onStartFailed();
            },
            Qt::QueuedConnection);
    });
    return RecordingStart::AwaitingMicrophone;
}

// Raising the counter is enough, since a waiting answer compares its own number with it. A
// recording already running is not touched.
void DictationRecording::cancelPendingStart() { ++_startRequest; }

bool DictationRecording::startRecorder() {
    _audioFilePath = _recordingPath;
    // The old timer and the flag go before the attempt, so a start that fails leaves no cap
    // pending and no measurements accepted.
    _recordingCapTimer.cancel();
    _recorderActive = false;
    using platform::media::MediaStatus;
    MediaStatus started;
    // Both preconditions are tested first, so start() is not called through a null recorder or
    // with an empty path. All three outcomes share the failure branch below.
    if (!_recorder) started = MediaStatus::failure(QStringLiteral("no recorder on this platform"));
    else if (_recordingPath.isEmpty()) started = MediaStatus::failure(QStringLiteral("no private temporary folder"));
    else started = _recorder->start(_recordingPath, maxRecordingDuration);
    if (!started) {
        // A recording this start replaced is over too: a release finds nothing to hand over.
        _recordingStartTime.reset();
        dictationRecordingLog(QStringLiteral("❌ Native recording error: ") + started.message());
        return false;
    }
    _recorderActive = true;
    // Read after start() has returned, so time spent opening the recorder does not count towards
    // the minimum length.
    _recordingStartTime = _scheduler.now();
    if (_levels) _levels->reset();
    startRecordingCapTimer();
    dictationRecordingLog(QStringLiteral("🎙️ Native: Started recording to ") + _recordingPath);
    return true;
}

void DictationRecording::stopRecordingAudio() {
    cancelPendingStart();
    _recordingCapTimer.cancel();
    // The flag is raised only after a non-null recorder has started, so testing it first also
    // guards the pointer. A second stop does not reach the recorder again.
    if (_recorderActive && !_recorder->stop())
        dictationRecordingLog(QStringLiteral("❌ Native recording error: the recording file could not be completed"));
    _recorderActive = false;
    dictationRecordingLog(QStringLiteral("🔇 Native: Stopped recording"));
}

bool DictationRecording::isRecordingLongEnough() const {
    if (!_recordingStartTime) return false;
    // The duration runs up to this call, not to the stop. Started at 10000 ms and asked at 10450
    // ms, it is 450 ms, logged as 0.45s and too short; exactly 500 ms passes.
    const auto duration = _scheduler.now() - *_recordingStartTime;
    dictationRecordingLog(QStringLiteral("Recording duration: %1s (min: 0.5s)")
                              .arg(QString::number(double(duration.count()) / 1000.0, 'f', 2)));
    return duration >= minimumRecordingDuration;
}

// -50 dB and below give 0, -25 dB gives 0.5, and 0 dB and above give 1.
double DictationRecording::levelFromPower(double decibels) { return std::clamp((decibels + 50.0) / 50.0, 0.0, 1.0); }

// The recorder meters every 50 ms while it records; each measurement is one sample.
void DictationRecording::sampleMicLevel(double decibels) {
    // Drops a measurement delivered after the stop; the level model is optional.
    if (!_recorderActive || !_levels) return;
    _levels->push(levelFromPower(decibels));
}

void DictationRecording::startRecordingCapTimer() {
    _recordingCapTimer.cancel();
    QPointer<DictationRecording> self(this);
    _recordingCapTimer = _scheduler.postDelayed(maxRecordingDuration, [self] {
        if (self) self->capReached();
    });
}

void DictationRecording::capReached() {
    // Both limits arrive here, and one that comes after a stop is ignored. The recorder is not
    // stopped here; that is left to the receiver of onCapReached().
    if (!_recorderActive) return;
    // When the recorder's own limit came first, this keeps the timer from reporting the cap a
    // second time.
    _recordingCapTimer.cancel();
    emit onCapReached();
}

} // namespace vesk::host
