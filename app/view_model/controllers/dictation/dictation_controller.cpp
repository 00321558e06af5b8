/*
 * Takes a dictation from the start of its recording to the delivered text and the history row,
 * talking to the native overlay over one method channel. startRecording asks the host to record,
 * stopRecording moves to processing, and the host calls back with the audio file, which handleCall
 * hands to processDictation. Each recording has a number from `_generation`: work that ends late
 * still delivers its text, but leaves the state, pill and sounds to a newer recording.
 * backgroundSync then stores the row and counts it, and retryTranscription sends a kept recording
 * through transcription again.
 */
#include "app/view_model/controllers/dictation/dictation_controller.h"

#include "app/database/app_database.h"
#include "app/models/ai/ai_access_blocked_exception.h"
#include "app/models/transcription_model.h"
#include "app/repositories/ai/ai_config_source.h"
#include "app/repositories/dictation_audio_store.h"
#include "app/repositories/dictionary_repository.h"
#include "app/repositories/local_transcription_repository.h"
#include "app/repositories/snippets_repository.h"
#include "app/repositories/user_repository.h"
#include "app/utils/clipboard_text.h"
#include "app/utils/scheduler_clock.h"
#include "app/utils/word_count.h"
#include "app/view_model/controllers/dashboard/transcription_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/audio_service.h"
#include "app/view_model/services/posthog_service.h"
#include "app/view_model/services/supabase_service.h"

#include "contract/channels.h"
#include "engine/async.h"
#include "engine/log.h"
#include "engine/method_channel.h"
#include "engine/scheduler.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QPointer>

#include <exception>
#include <vector>

namespace vesk {

// Each task is named before it is awaited (g++ 12 may destroy an awaited temporary twice), and
// `self` is checked after every wait before the controller is touched.
namespace {

namespace overlay = contract::dictation_overlay;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;

constexpr const char* kNoAudio = "No audio was recorded.";
// showFailure recognises this exact text and swaps in the next one when the failure has no row id,
// so callers pass the constant and not a wording of their own.
constexpr const char* kLoadFailed = "Transcript failed to load. You can always recover it from History.";
// The same failure when no history row holds it: nothing to recover there.
constexpr const char* kLoadFailedNotKept = "Transcript failed to load, and it could not be kept in History.";
constexpr const char* kNotKept = "This dictation could not be kept in History.";
constexpr int kExcerptWords = 6;

// The dictation's opening words, for a notice that comes after a newer one.
QString excerptOf(const QString& text) {
    // simplified() turns line breaks and runs of blanks into single spaces, so the notice stays on
    // one line. Seven words “a b c d e f g” give “a b c d e f…”; six or fewer come back whole,
    // without the ellipsis.
    const QStringList words = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString excerpt = words.mid(0, kExcerptWords).join(QLatin1Char(' '));
    if (words.size() > kExcerptWords) excerpt += QStringLiteral("…");
    return excerpt;
}

QString unkeptMessage(const std::vector<QString>& excerpts) {
    // Expects at least one excerpt, which tellUnkept checks. A single dictation is quoted by its
    // opening words; with three the text is “3 dictations could not be kept in History.”
    if (excerpts.size() == 1)
        return QStringLiteral("Your dictation “%1” could not be kept in History.").arg(excerpts.front());
    return QStringLiteral("%1 dictations could not be kept in History.").arg(excerpts.size());
}
constexpr const char* kAudioGone = "The audio for this dictation is no longer available.";
constexpr const char* kEmptyResult = "Empty transcription result";
constexpr const char* kAnalyticsSource = "desktop_overlay";

constexpr engine::LogArea dictationControllerLog{"DictationOverlay", engine::LogArea::Form::Bracketed};

using engine::errorText;

// For results whose ok() is false: an error reads “code: message”. The last text covers whatever
// is neither an error nor unimplemented.
QString describe(const MethodResult& result) {
    if (result.isError())
        return QString::fromStdString(result.errorCode) + QStringLiteral(": ")
               + QString::fromStdString(result.errorMessage);
    if (result.isNotImplemented()) return QStringLiteral("not implemented by the host");
    return QStringLiteral("unexpected answer");
}

// Used for measuring only: startRecording keeps one reading and processDictation subtracts it from
// a later one. History rows take their timestamp from schedulerNow instead.
std::chrono::milliseconds monotonicNow() { return engine::Scheduler::instance().now(); }

// A sound that cannot play never turns a dictation into a failure.
QCoro::Task<void> play(std::shared_ptr<AudioService> sounds, QCoro::Task<void> (AudioService::*sound)()) {
    try {
        auto playing = playCue(std::move(sounds), sound);
        co_await playing;
    } catch (const std::exception& e) {
        dictationControllerLog(QStringLiteral("Sound error: ") + errorText(e));
    }
}

QCoro::Task<MethodResult> handleFor(QPointer<DictationController> controller,
                                    std::function<QCoro::Task<MethodResult>(DictationController&)> handle) {
    // The controller may be gone when a call arrives; the host then gets “not implemented” instead
    // of a call into a deleted object. The function is held by value in this frame, so it and the
    // call it captured last through the wait.
    if (!controller) co_return MethodResult::notImplemented();
    auto handling = handle(*controller);
    co_return co_await handling;
}

// Logs its own failures, so callers can await it outside their try blocks, as countRetriedRow
// does. The user is a copy, because the session may end while the event is being sent.
QCoro::Task<void> sendCreatedEvent(std::int64_t seconds, int words, int textLength, UserModel user) {
    try {
        auto sending = PosthogService::transcriptionCreated(
            static_cast<int>(seconds), words, static_cast<int>(secondsSavedBySpeaking(words, seconds)),
            QString::fromLatin1(kAnalyticsSource), textLength, user.provider, user.preferredLanguage);
        co_await sending;
    } catch (const std::exception& e) {
        dictationControllerLog(QStringLiteral("Analytics error: ") + errorText(e));
    }
}

} // namespace

QString toString(DictationState state) {
    switch (state) {
    case DictationState::idle: return QStringLiteral("DictationState.idle");
    case DictationState::recording: return QStringLiteral("DictationState.recording");
    case DictationState::processing: return QStringLiteral("DictationState.processing");
    }
    // Reached only with a value outside the enum. With no default case, a compiler can warn when a
    // new state is missing above.
    return {};
}

// What a dictation is shaped with: the signed-in user's language, style and vocabulary.
struct DictationController::UserContext {
    QString userId;
    // Stays “auto” when nobody is signed in or the user has set no preferred language.
    QString language = QStringLiteral("auto");
    std::optional<StyleMatchingSettings> styleSettings;
    std::vector<DictionaryModel> dictionary;
    std::vector<SnippetModel> snippets;
};

DictationController::DictationController(engine::BinaryMessenger* messenger, Options options, QObject* parent)
    : engine::ChangeNotifier(parent), _scope(std::move(options.scope)), _database(options.database),
      _sounds(std::move(options.sounds)),
      _ai(options.aiConfig ? *options.aiConfig : AiConfigSource::controller(), std::move(options.speech),
          options.formatting) {
    // Without a messenger there is no channel: send does nothing and invoke answers “not
    // implemented”, so startRecording falls back to idle.
    if (messenger == nullptr) return;
    _channel = std::make_unique<engine::MethodChannel>(*messenger, QString::fromLatin1(overlay::kChannel));
    QPointer<DictationController> self(this);
    // The handler captures the guarded pointer and not `this`, because a call can still be in
    // progress when the controller is destroyed.
    _channel->setAsyncMethodCallHandler([self](MethodCall call) {
        return handleFor(self, [call = std::move(call)](DictationController& c) { return c.handleCall(call); });
    });
}

DictationController::~DictationController() { dispose(); }

void DictationController::dispose() {
    // The handler is taken off before the channel is released. A second call finds no channel and
    // does nothing, so the destructor may follow an explicit dispose.
    if (_channel) _channel->removeMethodCallHandler();
    _channel.reset();
}

void DictationController::setDictationState(DictationState state) {
    _state = state;
    notifyListeners();
}

std::optional<DictationController::Scope> DictationController::scope() const {
    return _scope ? _scope() : std::nullopt;
}

// --- The pill ---------------------------------------------------------------------------------

QCoro::Task<MethodResult> DictationController::invoke(const char* method, EncodableValue args) const {
    // A missing channel looks like a host that does not know the method, so callers need only one
    // failure path.
    if (!_channel) co_return MethodResult::notImplemented();
    auto calling = _channel->invoke(method, std::move(args));
    co_return co_await calling;
}

// For messages whose outcome decides nothing here. Where the next step depends on the host, as in
// startRecording and cancelRecording, invoke is used.
void DictationController::send(const char* method, EncodableValue args) const {
    if (_channel) _channel->invokeWithoutReply(method, std::move(args));
}

QCoro::Task<void> DictationController::callAndLog(const char* method, EncodableValue args) const {
    // No member is touched after the wait, so no owner check is needed. `method` is kept as a bare
    // pointer and must outlive the call; the callers pass channel constants.
    auto calling = invoke(method, std::move(args));
    const MethodResult result = co_await calling;
    if (!result.ok())
        dictationControllerLog(QString::fromLatin1(method) + QStringLiteral(" error: ") + describe(result));
}

QCoro::Task<void> DictationController::startRecording() {
    // Only a running recording refuses the call. From processing a new one may start, and the
    // raised number takes the state and the pill away from the dictation still being transcribed.
    if (_state == DictationState::recording) co_return;
    const std::uint64_t generation = ++_generation;
    // Set before the wait, so a second start is refused and a stop or cancel that arrives before
    // the answer finds a recording to act on.
    _state = DictationState::recording; // listeners hear of it once the host confirmed
    _awaitingRecordingAnswer = true;
    QPointer<DictationController> self(this);
    auto asking = invoke(overlay::kShowRecording);
    const MethodResult answer = co_await asking;
    // When a newer start has taken over, the waiting flag belongs to it, so this one returns
    // without clearing the flag.
    if (!self || !owns(generation)) co_return;
    _awaitingRecordingAnswer = false;
    // An error answer is no recording: the key logic starts a new dictation only from idle.
    const bool* confirmed = answer.ok() ? answer.value.getIf<bool>() : nullptr;
    const bool started = confirmed != nullptr && *confirmed;
    if (!answer.ok()) dictationControllerLog(QStringLiteral("showRecording error: ") + describe(answer));
    // Recorded before the state is checked: if the user stopped during the wait, the host still
    // returns this recording's file, and processDictation has to find its number here.
    if (started) _hostRecordingGeneration = generation;
    // A cancel or a reset came in between.
    if (_state != DictationState::recording) co_return;
    if (!started) {
        _recordingStart.reset();
        setDictationState(DictationState::idle);
        co_return;
    }
    // The clock starts at the confirmation, so the time the host took to answer is not part of the
    // duration.
    _recordingStart = monotonicNow();
    notifyListeners();
    auto sound = play(_sounds, &AudioService::playStart);
    co_await sound;
}

void DictationController::stopRecording() {
    if (_state != DictationState::recording) return;
    // Changing the state first makes a second stop do nothing. Transcription does not begin here
    // but when the host sends the file through processDictation.
    setDictationState(DictationState::processing);
    send(overlay::kShowProcessing, EncodableMap{{"mode", EncodableValue("dictation")}});
}

QCoro::Task<void> DictationController::cancelRecording() {
    if (_state != DictationState::recording) co_return;
    // The number is read and not raised: a cancel starts nothing new, and a later change shows
    // that another recording began during the wait.
    const std::uint64_t generation = _generation;
    _recordingStart.reset();
    // Idle is shown at once, before the host has answered; only a refusal takes it back below.
    setDictationState(DictationState::idle);
    QPointer<DictationController> self(this);
    auto cancelling = invoke(overlay::kCancelRecording);
    const MethodResult result = co_await cancelling;
    if (!self || result.ok()) co_return;
    dictationControllerLog(QStringLiteral("cancelRecording error: ") + describe(result));
    // A newer recording is not stopped in its place.
    if (!owns(generation) || _state != DictationState::idle) co_return;
    // The host stops the recorder through its normal path instead.
    setDictationState(DictationState::processing);
    send(overlay::kShowProcessing, EncodableMap{{"mode", EncodableValue("dictation")}});
}

QCoro::Task<void> DictationController::setHandsFree(bool enabled, QString hotkeyLabel) {
    auto calling = callAndLog(overlay::kSetHandsFree, EncodableMap{{"enabled", EncodableValue(enabled)},
                                                                   {"hotkeyLabel", EncodableValue(hotkeyLabel)}});
    co_await calling;
}

QCoro::Task<void> DictationController::setHotkeyLabel(QString label) {
    auto calling = callAndLog(overlay::kSetHotkeyLabel, EncodableMap{{"hotkeyLabel", EncodableValue(label)}});
    co_await calling;
}

QCoro::Task<void> DictationController::showGreeting(QString title, QString message) {
    auto calling = callAndLog(overlay::kShowGreeting,
                              EncodableMap{{"title", EncodableValue(title)}, {"message", EncodableValue(message)}});
    co_await calling;
}

void DictationController::becomeIdle(std::uint64_t generation) {
    // Every late finish goes through this check, so an old dictation cannot set a running
    // recording to idle.
    if (owns(generation)) setDictationState(DictationState::idle);
}

QCoro::Task<void> DictationController::showFailure(QString message, std::optional<QString> transcriptionId,
                                                   std::uint64_t generation) {
    if (!owns(generation)) {
        // The pill and the sounds belong to the newer recording; a failed row stays in the history.
        dictationControllerLog(QStringLiteral("Failure not shown over a newer recording: ") + message);
        co_return;
    }
    // Only a failure that has its row points to History.
    if (!transcriptionId && message == QLatin1String(kLoadFailed)) message = QString::fromLatin1(kLoadFailedNotKept);
    QPointer<DictationController> self(this);
    auto sound = play(_sounds, &AudioService::playError);
    co_await sound;
    if (!self) co_return;
    // The callback comes after the sound and before the pill, so its user hears of the failure
    // even when the host cannot show it.
    if (onFailure) onFailure(message);
    EncodableMap args{{EncodableValue("message"), EncodableValue(message)}};
    // The host gets an id only when there is a row; it is the id that comes back with a retry
    // request.
    if (transcriptionId) args[EncodableValue("transcriptionId")] = EncodableValue(*transcriptionId);
    auto showing = invoke(overlay::kShowError, EncodableValue(std::move(args)));
    const MethodResult shown = co_await showing;
    // The sound and the host's answer both take time, and a recording begun meanwhile keeps its
    // start time and its state.
    if (!self || !owns(generation)) co_return;
    // If the error could not be shown, the pill is asked to go idle so that it does not stay on
    // processing.
    if (!shown.ok()) send(overlay::kShowIdle);
    _recordingStart.reset();
    setDictationState(DictationState::idle);
}

void DictationController::handleShowIdle() {
    dictationControllerLog(QStringLiteral("Native requested idle reset"));
    // While "showRecording" waits for its answer, an idle request is either about an older
    // recording or comes just before a false answer, which sets idle itself.
    if (_awaitingRecordingAnswer) return;
    // The request names no recording, so apart from the wait above it applies to whatever is
    // current. A file that arrives afterwards counts 0 seconds.
    _recordingStart.reset();
    setDictationState(DictationState::idle);
}

// --- The channel's handler --------------------------------------------------------------------

QCoro::Task<MethodResult> DictationController::handleCall(MethodCall call) {
    // A reference into the coroutine's own copy of the call, so it stays valid across the waits
    // below.
    const std::string& method = call.method;
    if (method == overlay::kProcessDictation) {
        const auto mode = engine::stringArg(call.arguments, "mode");
        const auto path = engine::stringArg(call.arguments, "audioFilePath");
        // A missing argument is passed on as empty; without a path the dictation ends in the “no
        // audio” failure. The host's answer goes out once the processing is over, and it is
        // success even when the dictation failed, since the failure is shown separately.
        auto processing = processDictation(mode ? std::optional(QString::fromStdString(*mode)) : std::nullopt,
                                           path ? std::optional(QString::fromStdString(*path)) : std::nullopt);
        co_await processing;
        co_return MethodResult::success();
    }
    if (method == overlay::kShowIdle) {
        handleShowIdle();
        co_return MethodResult::success();
    }
    if (method == overlay::kRetryDictation) {
        const auto id = engine::stringArg(call.arguments, "transcriptionId");
        // A missing or empty id is answered with success and starts nothing. The retry's own
        // result is ignored here because retryTranscription reports to the pill itself.
        if (id && !id->empty()) {
            auto retrying = retryTranscription(QString::fromStdString(*id), true);
            (void)co_await retrying;
        }
        co_return MethodResult::success();
    }
    co_return MethodResult::error("NOT_IMPLEMENTED", "Method " + method + " not implemented");
}

// --- One dictation ----------------------------------------------------------------------------

QCoro::Task<DictationController::UserContext> DictationController::loadUserContext() const {
    UserContext context;
    const std::optional<Scope> found = scope();
    if (!found || found->session == nullptr) co_return context;
    // Everything needed from this reference is copied before the first wait, since the session can
    // change or end while the vocabulary is read.
    const UserModel& user = found->session->user();
    if (!user.preferredLanguage.isEmpty()) context.language = user.preferredLanguage;
    context.styleSettings = user.styleSettings;
    context.userId = user.uid.value_or(QString());
    if (context.userId.isEmpty()) co_return context;
    AppDatabase& database = _database ? *_database : AppDatabase::instance();
    const DictionaryRepository dictionary(SupabaseService::clientAccessor(), database);
    const SnippetsRepository snippets(SupabaseService::clientAccessor(), database);
    try {
        // Both read on the database's thread, one after the other, while this waits once.
        auto entries = dictionary.getLocalEntries(context.userId);
        auto expansions = snippets.getLocalSnippets(context.userId);
        // A failed read does not stop the dictation: it goes on without the vocabulary that is
        // missing. If only the snippets fail, the dictionary already stored in the context is
        // used.
        context.dictionary = co_await entries;
        context.snippets = co_await expansions;
    } catch (const std::exception& e) {
        dictationControllerLog(QStringLiteral("Dictionary/snippets load error: ") + errorText(e));
    }
    co_return context;
}

LocalTranscriptionRepository DictationController::history() const {
    return _database ? LocalTranscriptionRepository(*_database) : LocalTranscriptionRepository();
}

QCoro::Task<void> DictationController::processDictation(std::optional<QString> mode,
                                                        std::optional<QString> audioFilePath) {
    dictationControllerLog(QStringLiteral("Processing ") + mode.value_or(QStringLiteral("dictation"))
                           + QStringLiteral("..."));
    // The file the host hands back is of the recording it last confirmed; a newer one asked for
    // since then owns the state.
    const std::uint64_t generation = _hostRecordingGeneration;
    std::int64_t seconds = 0;
    // Whole seconds, cut and not rounded: 2,900 ms count as 2. Without a start time, as after a
    // reset, the count stays 0. The start is cleared so that no later file is measured from it.
    if (_recordingStart) {
        _lastRecordingDuration = monotonicNow() - *_recordingStart;
        seconds = _lastRecordingDuration.count() / 1000;
        _recordingStart.reset();
    }
    QPointer<DictationController> self(this);
    QString escaped;
    try {
        auto running = runProcessing(generation, seconds, std::move(audioFilePath));
        co_await running;
        co_return;
    } catch (const std::exception& e) {
        // A coroutine may not wait inside a catch block, so the text is carried out and the
        // failure is shown below. runProcessing and retryTranscription keep their `failure`
        // variable for the same reason.
        escaped = errorText(e);
    }
    if (!self) co_return;
    dictationControllerLog(QStringLiteral("processDictation error: ") + escaped);
    // Whatever escapes runProcessing has no row id to offer, so the user reads the variant that
    // does not point to History.
    auto showing = showFailure(QString::fromLatin1(kLoadFailed), std::nullopt, generation);
    co_await showing;
}

QCoro::Task<void> DictationController::runProcessing(std::uint64_t generation, std::int64_t seconds,
                                                     std::optional<QString> audioFilePath) {
    QPointer<DictationController> self(this);
    // The recording is kept while the vocabulary loads: both wait on other threads.
    std::optional<QCoro::Task<std::optional<QString>>> persisting;
    // The copy starts here, ahead of the vocabulary, because the host may reuse its file. The task
    // waits in an optional, which also tells further down whether there was any audio.
    if (audioFilePath && !audioFilePath->isEmpty()) persisting.emplace(DictationAudioStore::persist(*audioFilePath));
    auto gathering = loadUserContext();
    UserContext context = co_await gathering;
    if (!self) co_return;
    if (!persisting) {
        auto showing = showFailure(QString::fromLatin1(kNoAudio), std::nullopt, generation);
        co_await showing;
        co_return;
    }
    const std::optional<QString> keptCopy = co_await *persisting;
    if (!self) co_return;
    dictationControllerLog(QStringLiteral("Transcribing & Formatting..."));

    // The host records every dictation into the same file, so the next one may overwrite it
    // while this one is still being uploaded; the kept copy stays as it is.
    const QString source = keptCopy.value_or(*audioFilePath);
    QString result;
    std::optional<QString> failure;
    try {
        auto transcribing = _ai.transcribeAndFormat(source, std::move(context.dictionary), std::move(context.snippets),
                                                    std::move(context.styleSettings), context.language);
        result = co_await transcribing;
    } catch (const AiAccessBlockedException& e) {
        dictationControllerLog(QStringLiteral("Transcription error: ") + errorText(e));
        failure = QString::fromLatin1(AiAccessBlockedException::kMessage);
    } catch (const std::exception& e) {
        dictationControllerLog(QStringLiteral("Transcription error: ") + errorText(e));
        failure = QString::fromLatin1(kLoadFailed);
    }
    if (!self) co_return;
    // A result of blanks alone is treated as a failure, so it gets a retry row and no empty text
    // is pasted.
    if (!failure && result.trimmed().isEmpty()) failure = QString::fromLatin1(kLoadFailed);
    if (failure) {
        auto failing = failProcessing(keptCopy, seconds, *failure, generation);
        co_await failing;
        co_return;
    }

    // Sent whatever the number says: the text of an earlier dictation is still wanted while a
    // newer recording runs. Only the sound and the state below depend on the number.
    send(overlay::kDictationResult, EncodableMap{{"text", EncodableValue(result)}});
    if (onTranscript) onTranscript(result);
    // The callback is foreign code and may have destroyed the controller.
    if (!self) co_return;
    const int words = countWords(result);
    if (words > 0 && owns(generation)) {
        auto sound = play(_sounds, &AudioService::playEnd);
        co_await sound;
        if (!self) co_return;
    }
    // Idle comes before the history is written, so the next dictation can start without waiting
    // for the database or the backend.
    becomeIdle(generation);
    // backgroundSync also reports older unkept dictations once it has tried to save this one. When
    // it does not run, for want of words or a scope, they are reported here.
    if (words > 0 && scope()) {
        engine::fireAndForget(backgroundSync(result, words, seconds, keptCopy, generation),
                              "[DictationOverlay] Background Sync");
    } else if (!_unkept.empty()) {
        auto telling = tellUnkept(generation);
        co_await telling;
    }
}

QCoro::Task<void> DictationController::tellUnkept(std::uint64_t generation) {
    // The excerpts stay in the list while a newer recording has the pill; the next dictation that
    // still owns it reports them.
    if (_unkept.empty() || !owns(generation)) co_return;
    const QString message = unkeptMessage(_unkept);
    // Cleared before the wait, so a call that arrives meanwhile does not repeat them and an
    // excerpt added meanwhile is kept for the next notice.
    _unkept.clear();
    auto telling =
        invoke(overlay::kShowError, EncodableValue(EncodableMap{{EncodableValue("message"), EncodableValue(message)}}));
    co_await telling;
}

QCoro::Task<void> DictationController::failProcessing(std::optional<QString> keptCopy, std::int64_t seconds,
                                                      QString message, std::uint64_t generation) {
    QPointer<DictationController> self(this);
    std::optional<QString> retryId;
    // A failed row is useful only with audio to retry from, so without a kept copy no row is
    // written.
    const std::optional<Scope> found = keptCopy ? scope() : std::nullopt;
    if (found && found->session && found->transcriptions) {
        const QString userId = found->session->user().uid.value_or(QString());
        if (!userId.isEmpty()) {
            TranscriptionModel row;
            row.durationSeconds = seconds;
            row.userId = userId;
            row.timestamp = schedulerNow();
            row.audioPath = keptCopy;
            row.status = QStringLiteral("failed");
            auto adding = found->transcriptions->addTranscription(row);
            // Empty when the row could not be written. showFailure then offers no retry and
            // changes the general message to the one that does not mention recovery.
            retryId = co_await adding;
            if (!self) co_return;
        }
    }
    auto showing = showFailure(message, retryId, generation);
    co_await showing;
}

QCoro::Task<void> DictationController::backgroundSync(QString text, int words, std::int64_t seconds,
                                                      std::optional<QString> keptCopy, std::uint64_t generation) {
    QPointer<DictationController> self(this);
    try {
        const std::optional<Scope> found = scope();
        if (!found || found->session == nullptr) co_return;
        // Both controllers belong to the session and can disappear during the waits, hence guarded
        // pointers. The user is copied, so the event further down describes the person who
        // dictated even after signing out.
        QPointer<SessionController> session(found->session);
        QPointer<TranscriptionController> transcriptions(found->transcriptions);
        const UserModel user = session->user();
        const QString userId = user.uid.value_or(QString());
        if (userId.isEmpty()) co_return;
        dictationControllerLog(QStringLiteral("Background Sync: Saving locally for ") + userId + QStringLiteral("..."));

        if (transcriptions) {
            TranscriptionModel row;
            row.durationSeconds = seconds;
            row.transcribedText = text;
            row.userId = userId;
            row.timestamp = schedulerNow();
            row.audioPath = keptCopy;
            row.status = QStringLiteral("completed");
            // Nothing back: the row could not be written.
            auto adding = transcriptions->addTranscription(row);
            const std::optional<QString> id = co_await adding;
            const bool kept = id.has_value();
            if (!self) co_return;
            if (!kept)
                dictationControllerLog(
                    QStringLiteral("Background Sync: History could not keep the dictation (%1 words)").arg(words));
            // The text was pasted; the user learns that History will not have it, on this
            // dictation's pill, or by its words once a newer recording is done with the pill.
            if (!kept && !owns(generation)) {
                _unkept.push_back(excerptOf(text));
            } else if (!kept && _unkept.empty()) {
                auto telling = invoke(overlay::kShowError,
                                      EncodableValue(EncodableMap{{EncodableValue("message"),
                                                                   EncodableValue(QString::fromLatin1(kNotKept))}}));
                co_await telling;
                if (!self) co_return;
            } else {
                if (!kept) _unkept.push_back(excerptOf(text));
                auto telling = tellUnkept(generation);
                co_await telling;
                if (!self) co_return;
            }
        }
        // Has its own try block so that a failed count does not stop the event, the session
        // refresh or onSynced.
        try {
            UserRepository users(SupabaseService::instance().client());
            auto counting = users.incrementStats(seconds, countedSecondsSaved(words, seconds), userId, words);
            co_await counting;
        } catch (const std::exception& e) {
            dictationControllerLog(QStringLiteral("Stats sync error: ") + errorText(e));
        }
        auto reporting = sendCreatedEvent(seconds, words, static_cast<int>(text.size()), user);
        co_await reporting;
        // From the count onwards the work uses only local copies and guarded pointers, so it runs
        // to its end even if the controller is destroyed. The session is refreshed after the
        // count, so that it can pick up the new totals.
        if (session) {
            auto refreshing = session->getUserDetails();
            co_await refreshing;
        }
        if (self) emit self->onSynced(text, words, seconds);
        dictationControllerLog(QStringLiteral("Background Sync: ✅ Complete (local-only)"));
    } catch (const std::exception& e) {
        dictationControllerLog(QStringLiteral("Background Sync Error: ") + errorText(e));
    }
}

// --- Retry ------------------------------------------------------------------------------------

QCoro::Task<bool> DictationController::retryTranscription(QString transcriptionId, bool pasteResult) {
    // One retry at a time, whichever row it is for. Each way out with a living controller resets
    // this id, or later retries would all be refused.
    if (_retryingTranscriptionId) co_return false;
    if (_state == DictationState::recording) {
        dictationControllerLog(QStringLiteral("Retry not started: a recording is running"));
        co_return false;
    }
    QPointer<DictationController> self(this);
    // A retry takes the current number and does not raise it, so a recording started later takes
    // over the state and the pill while the retry goes on.
    const std::uint64_t generation = _generation;
    // Held from the start, so a second retry during the row's read is refused as well.
    _retryingTranscriptionId = transcriptionId;
    const LocalTranscriptionRepository repository = history();
    std::optional<TranscriptionModel> row;
    std::optional<QString> failure;
    try {
        auto reading = repository.getById(transcriptionId);
        row = co_await reading;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) co_return false;
    // The tests run in this order so that an empty row or path is never read. A failed database
    // read is a different case: it skips this block and ends in the failure branch below.
    if (!failure && (!row || !row->audioPath || !QFileInfo::exists(*row->audioPath))) {
        _retryingTranscriptionId.reset();
        notifyListeners();
        // No id is passed, so the pill gets nothing to retry: without the audio another attempt
        // would end the same way.
        auto showing = showFailure(QString::fromLatin1(kAudioGone), std::nullopt, generation);
        co_await showing;
        co_return false;
    }

    QString result;
    if (!failure) {
        // A recording that started while the row was read keeps its state and its pill.
        if (owns(generation)) {
            setDictationState(DictationState::processing);
            if (pasteResult)
                send(overlay::kShowFileProcessing, EncodableMap{{"percent", EncodableValue(std::int32_t{0})}});
        } else {
            // The state is left alone, but listeners still have to learn which row is being
            // retried.
            notifyListeners();
        }
        try {
            auto gathering = loadUserContext();
            UserContext context = co_await gathering;
            if (!self) co_return false;
            auto transcribing =
                _ai.transcribeAndFormat(*row->audioPath, std::move(context.dictionary), std::move(context.snippets),
                                        std::move(context.styleSettings), context.language);
            result = co_await transcribing;
            if (result.trimmed().isEmpty()) {
                failure = QString::fromLatin1(kEmptyResult);
            } else {
                // Stored before it is pasted or copied, so text handed to the user is already in
                // History. If the write throws, the retry counts as failed and the row is offered
                // again.
                auto storing = repository.updateResult(transcriptionId, result);
                co_await storing;
            }
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
        if (!self) co_return false;
    }

    if (failure) {
        dictationControllerLog(QStringLiteral("Retry failed: ") + *failure);
        _retryingTranscriptionId.reset();
        if (pasteResult) {
            notifyListeners();
            // The same row again, so the pill offers Retry once more.
            auto showing = showFailure(QString::fromLatin1(kLoadFailed), transcriptionId, generation);
            co_await showing;
        } else {
            // Without pasting there is no message on the pill, only the error sound, and that only
            // when no newer recording is running.
            if (owns(generation)) {
                auto sound = play(_sounds, &AudioService::playError);
                co_await sound;
                if (!self) co_return false;
            }
            becomeIdle(generation);
            notifyListeners();
        }
        co_return false;
    }

    // The text goes either to the host for pasting or to the clipboard. A missing clipboard is
    // only logged, because the row already holds the text.
    if (pasteResult) {
        send(overlay::kDictationResult, EncodableMap{{"text", EncodableValue(result)}});
    } else if (!setClipboardText(result)) {
        dictationControllerLog(QStringLiteral("No clipboard to put the recovered transcript on"));
    }
    if (owns(generation)) {
        auto sound = play(_sounds, &AudioService::playEnd);
        co_await sound;
        // True although the controller is gone: the transcript has been stored and handed over.
        if (!self) co_return true;
    }
    // Released after the sound, so a new retry is refused until this one has finished completely.
    _retryingTranscriptionId.reset();
    becomeIdle(generation);
    notifyListeners();

    if (const std::optional<Scope> found = scope()) {
        // The database already has the new text; this only updates the copy in the loaded list,
        // and does nothing when that row is not loaded.
        if (found->transcriptions)
            found->transcriptions->replaceTranscription(
                row->copyWith({.status = QStringLiteral("completed"), .transcribedText = result}));
        // A row that had completed before was counted then.
        if (row->isFailed() && countWords(result) > 0) {
            auto counting = countRetriedRow(*row, result, found->session);
            co_await counting;
        }
    }
    co_return true;
}

QCoro::Task<void> DictationController::countRetriedRow(TranscriptionModel row, QString text,
                                                       QPointer<SessionController> session) {
    QPointer<DictationController> self(this);
    // The words come from the new text, the seconds from the original recording and not from the
    // time the retry took.
    const int words = countWords(text);
    const std::int64_t seconds = row.durationSeconds;
    try {
        UserRepository users(SupabaseService::instance().client());
        // Counted for the user the row belongs to, who need not be the one signed in by now.
        auto counting = users.incrementStats(seconds, countedSecondsSaved(words, seconds), row.userId, words);
        co_await counting;
        if (session) {
            auto refreshing = session->getUserDetails();
            co_await refreshing;
        }
        // Emitted only when the count and the refresh went through; the event below is sent either
        // way.
        if (self) emit self->onSynced(text, words, seconds);
    } catch (const std::exception& e) {
        dictationControllerLog(QStringLiteral("Retry stats sync error: ") + errorText(e));
    }
    // Read again after the waits: if the session is gone by then, the event goes out with an empty
    // user.
    const UserModel user = session ? session->user() : UserModel();
    auto reporting = sendCreatedEvent(seconds, words, static_cast<int>(text.size()), user);
    co_await reporting;
}

} // namespace vesk
