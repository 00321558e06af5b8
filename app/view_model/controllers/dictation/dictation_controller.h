#pragma once

#include "app/repositories/ai/ai_repository.h"
#include "app/repositories/local_transcription_repository.h"
#include "app/view_model/controllers/dictation/dictation_key_target.h"

#include "engine/change_notifier.h"
#include "engine/encodable_value.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class AppDatabase;
class AudioService;
class SessionController;
class TranscriptionController;

namespace engine {
class BinaryMessenger;
class MethodChannel;
struct MethodCall;
struct MethodResult;
} // namespace engine

enum class DictationState { idle, recording, processing };

// "DictationState.<name>"
[[nodiscard]] QString toString(DictationState state);

// The library's side of one dictation: asks the pill to record over `dictation_overlay`, takes
// the recorded file back, keeps a copy, transcribes and formats it, sends the text to be pasted,
// then saves the history row and counts the statistics in the background. A failure becomes a
// "failed" row with its kept audio, which the pill and the history can retry.
//
// Every recording started gets a new generation; a processing or a retry that ends after a newer
// recording started leaves that recording's state and pill alone.
class DictationController : public engine::ChangeNotifier, public DictationKeyTarget {
    Q_OBJECT
public:
    // What the root view's scope holds while the navigator has a mounted page.
    struct Scope {
        SessionController* session = nullptr;
        TranscriptionController* transcriptions = nullptr;
    };
    // Nothing while no page is mounted: the dictation then runs without a user.
    using ScopeSource = std::function<std::optional<Scope>()>;

    struct Options {
        ScopeSource scope;
        AppDatabase* database = nullptr;    // the process's one when null
        AiConfigSource* aiConfig = nullptr; // the configuration controller when null
        std::shared_ptr<AudioService> sounds; // the cues; none when null (each logs why)
        SpeechRepository::Options speech;
        FormattingRepository::Options formatting;
    };

    // Installs the handler of `dictation_overlay` on the messenger; without one, nothing is sent.
    DictationController(engine::BinaryMessenger* messenger, Options options, QObject* parent = nullptr);
    ~DictationController() override;

    // Unhooks the channel; the controller stays usable otherwise.
    void dispose();

    [[nodiscard]] DictationState state() const { return _state; }
    [[nodiscard]] bool isIdle() const override { return _state == DictationState::idle; }
    [[nodiscard]] bool isRecording() const override { return _state == DictationState::recording; }
    // Length of the last processed recording.
    [[nodiscard]] std::chrono::milliseconds lastRecordingDuration() const { return _lastRecordingDuration; }
    // The history row a retry is re-transcribing.
    [[nodiscard]] const std::optional<QString>& retryingTranscriptionId() const { return _retryingTranscriptionId; }

    // Each dictation's text; the practice pages swap these two and put them back, so each holds
    // one handler rather than a list of receivers.
    std::function<void(const QString& text)> onTranscript;
    // The message of each failure shown on the pill.
    std::function<void(const QString& message)> onFailure;

    void setDictationState(DictationState state);
    // Asks the pill to record; the host's true answer starts the recording. "showRecording" goes
    // out before the first wait, so a "setHandsFree" sent next reaches the pill after it.
    QCoro::Task<void> startRecording() override;
    // Only while recording: the host stops and hands the file back with "processDictation".
    void stopRecording() override;
    // Only while recording: the recording is dropped.
    QCoro::Task<void> cancelRecording();
    QCoro::Task<void> setHandsFree(bool enabled, QString hotkeyLabel) override;
    QCoro::Task<void> setHotkeyLabel(QString label) override;
    QCoro::Task<void> showGreeting(QString title, QString message);
    // Re-transcribes a history row's kept audio; true when the row got its text. The pill's
    // Retry pastes the result, the history's puts it on the clipboard.
    QCoro::Task<bool> retryTranscription(QString transcriptionId, bool pasteResult = false);

signals:
    // After a dictation was saved and counted.
    void onSynced(const QString& text, int words, std::int64_t seconds);

private:
    struct UserContext;

    QCoro::Task<engine::MethodResult> handleCall(engine::MethodCall call);
    void handleShowIdle();
    QCoro::Task<void> processDictation(std::optional<QString> mode, std::optional<QString> audioFilePath);
    QCoro::Task<void> runProcessing(std::uint64_t generation, std::int64_t seconds,
                                    std::optional<QString> audioFilePath);
    QCoro::Task<void> failProcessing(std::optional<QString> keptCopy, std::int64_t seconds, QString message,
                                     std::uint64_t generation);
    QCoro::Task<void> showFailure(QString message, std::optional<QString> transcriptionId, std::uint64_t generation);
    QCoro::Task<void> backgroundSync(QString text, int words, std::int64_t seconds, std::optional<QString> keptCopy,
                                     std::uint64_t generation);
    QCoro::Task<void> countRetriedRow(TranscriptionModel row, QString text, QPointer<SessionController> session);
    // Tells of the dictations History could not keep, once the pill is this dictation's again.
    QCoro::Task<void> tellUnkept(std::uint64_t generation);

    [[nodiscard]] std::optional<Scope> scope() const;
    QCoro::Task<UserContext> loadUserContext() const;
    [[nodiscard]] LocalTranscriptionRepository history() const;

    // True while no recording newer than `generation` has been asked for.
    [[nodiscard]] bool owns(std::uint64_t generation) const { return generation == _generation; }
    // Idle, unless a newer recording owns the state.
    void becomeIdle(std::uint64_t generation);

    // An answer of the host; not-implemented without a channel.
    QCoro::Task<engine::MethodResult> invoke(const char* method, engine::EncodableValue args = {}) const;
    void send(const char* method, engine::EncodableValue args = {}) const;
    // Waits for the answer and logs "<method> error: <e>" when it is not a success.
    QCoro::Task<void> callAndLog(const char* method, engine::EncodableValue args) const;

    std::unique_ptr<engine::MethodChannel> _channel;
    ScopeSource _scope;
    AppDatabase* _database;
    std::shared_ptr<AudioService> _sounds;
    AiRepository _ai;
    DictationState _state = DictationState::idle;
    std::optional<std::chrono::milliseconds> _recordingStart;
    std::chrono::milliseconds _lastRecordingDuration{0};
    std::optional<QString> _retryingTranscriptionId;
    // Counts the recordings asked of the host.
    std::uint64_t _generation = 0;
    // The recording the host last confirmed: a file it hands back belongs to it.
    std::uint64_t _hostRecordingGeneration = 0;
    // While the host has not yet answered "showRecording".
    bool _awaitingRecordingAnswer = false;
    // The opening words of pasted dictations History could not keep, not yet told: a newer
    // recording had the pill when their rows failed.
    std::vector<QString> _unkept;
};

} // namespace vesk
