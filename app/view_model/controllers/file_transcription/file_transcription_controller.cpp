/*
 * Turns an audio file named by the host into text on the clipboard and, for a signed-in user, into
 * a stored transcription. transcribeFile admits one file at a time and catches what process
 * throws; process has the host cut the file into chunks, lets several workers transcribe them,
 * joins and formats the text, and ends in finishFile or failFile. A FileRun, held through shared
 * pointers, carries the file's data between these coroutines. The controller can be destroyed
 * during a wait, so a guarded pointer is tested before its members are used again. The loading
 * status stays up until the last step of either ending, and that is what keeps the next file out.
 */
#include "app/view_model/controllers/file_transcription/file_transcription_controller.h"

#include "app/database/app_database.h"
#include "app/models/ai/ai_access_blocked_exception.h"
#include "app/models/transcription_model.h"
#include "app/remote/backend_exception.h"
#include "app/repositories/ai/ai_config_source.h"
#include "app/repositories/user_repository.h"
#include "app/utils/clipboard_text.h"
#include "app/utils/scheduler_clock.h"
#include "app/utils/word_count.h"
#include "app/view_model/controllers/dashboard/transcription_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/audio_service.h"
#include "app/view_model/services/native_service.h"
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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <stdexcept>

namespace vesk {

using namespace std::chrono_literals;
namespace files = contract::file_transcription;
namespace overlay = contract::dictation_overlay;

namespace {

constexpr engine::LogArea fileTranscriptionControllerLog{"FileTranscription", engine::LogArea::Form::Bracketed};

using engine::errorText;

QString unexpectedFailure() { return QStringLiteral("Something went wrong while transcribing the file. Please try again."); }

// Rethrows the stored exception, the only portable way to reach its text. The pointer must not be
// null, because rethrowing a null one is undefined behaviour.
QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Any other exception type gives false. The pointer must hold an exception here too.
bool isAccessBlocked(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AiAccessBlockedException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Meant for results that are not ok: "not implemented" has no code or message of its own, so it
// gets a fixed text, and the rest read "code: message".
QString describe(const engine::MethodResult& result) {
    if (result.isNotImplemented()) return QStringLiteral("not implemented by the host");
    return QString::fromStdString(result.errorCode) + QStringLiteral(": ")
           + QString::fromStdString(result.errorMessage);
}

struct ChunkMeta {
    int seq = 0;
    QString filePath;
    double durationSeconds = 0;
};

// The outcome of one chunk after its last attempt. A missing text means that no attempt succeeded;
// an empty text still counts as a success.
struct ChunkResult {
    int seq = 0;
    std::optional<QString> text;
    std::exception_ptr error; // the last attempt's
};

// The host's chunk list: the chunks, or why it is unusable together with every path it names.
struct ChunkList {
    std::vector<ChunkMeta> chunks;
    // The reason belongs to the first incomplete entry; later ones do not replace it.
    std::optional<QString> malformed;
    std::vector<QString> namedPaths;
};

// Reads the host's answer entry by entry. An answer that is not a list yields an empty result
// without a reason, which process then reports as a file without audio.
ChunkList readChunkList(const engine::EncodableValue& answer) {
    ChunkList list;
    const auto* items = answer.getIf<engine::EncodableList>();
    if (items == nullptr) return list;
    for (const engine::EncodableValue& item : *items) {
        if (!item.is<engine::EncodableMap>()) continue;
        const std::optional<std::string> path = engine::stringArg(item, "filePath");
        // Collected before the entry is checked, so a chunk file is still cleaned up when its own
        // entry lacks a seq or a duration.
        if (path) list.namedPaths.push_back(QString::fromStdString(*path));
        const std::optional<double> seq = engine::doubleArg(item, "seq");
        const std::optional<double> duration = engine::doubleArg(item, "durationSeconds");
        if (!seq || !path || !duration) {
            if (!list.malformed)
                list.malformed =
                    QStringLiteral("a chunk of the host's list lacks its seq, filePath or durationSeconds");
            continue;
        }
        // The seq is read as a double and cut to an int; it later decides the chunk's place in the
        // text.
        list.chunks.push_back({static_cast<int>(*seq), QString::fromStdString(*path), *duration});
    }
    return list;
}

std::vector<QString> pathsOf(const std::vector<ChunkMeta>& chunks) {
    std::vector<QString> paths;
    paths.reserve(chunks.size());
    for (const ChunkMeta& chunk : chunks) paths.push_back(chunk.filePath);
    return paths;
}

engine::EncodableValue pathList(const std::vector<QString>& paths) {
    engine::EncodableList list;
    list.reserve(paths.size());
    for (const QString& path : paths) list.emplace_back(path);
    return engine::EncodableMap{{"paths", std::move(list)}};
}

engine::EncodableValue percentArgument(int percent) { return engine::EncodableMap{{"percent", std::int64_t(percent)}}; }

} // namespace

// Everything one file needs from start to end. transcribeFile, process and the workers share
// ownership, so it stays valid for whichever of them is still suspended.
struct FileTranscriptionController::FileRun {
    qint64 fileSize = 0;
    std::vector<DictionaryModel> dictionary;
    std::vector<SnippetModel> snippets;
    std::vector<ChunkMeta> chunks;
    // Shared by the workers of the file; they take turns between waits, so no lock.
    std::deque<ChunkMeta> queue;
    std::vector<ChunkResult> results; // in the order they finished
    // The last chunk progress sent to the overlay, kept so that small steps can be skipped.
    int lastPercent = 0;
};

// Opens the two host channels. Without a messenger both stay null: callHost then returns at once,
// and process throws when it needs the chunks.
FileTranscriptionController::FileTranscriptionController(Services services, QObject* parent)
    : engine::ChangeNotifier(parent), _services(std::move(services)),
      _ai(_services.aiConfig ? *_services.aiConfig : AiConfigSource::controller(), _services.speech,
          _services.formatting) {
    engine::BinaryMessenger* messenger = _services.messenger ? _services.messenger : NativeService::messenger();
    if (messenger == nullptr) {
        fileTranscriptionControllerLog(QStringLiteral("no messenger; files cannot reach the library"));
        return;
    }
    _files = std::make_unique<engine::MethodChannel>(*messenger, QString::fromLatin1(files::kChannel));
    _overlay = std::make_unique<engine::MethodChannel>(*messenger, QString::fromLatin1(overlay::kChannel));
    QPointer<FileTranscriptionController> self(this);
    _files->setMethodCallHandler([self](const engine::MethodCall& call, engine::MethodResponder reply) {
        if (call.method != files::kTranscribeFile) {
            reply.error("NOT_IMPLEMENTED", "Method " + call.method + " not implemented");
            return;
        }
        const std::optional<std::string> path = engine::stringArg(call.arguments, "filePath");
        // A missing or empty path is dropped without a notice. The reply below reports success in
        // either case and does not wait for the transcription, whose outcome reaches the user
        // through notify.
        if (self && path && !path->empty())
            engine::fireAndForget(self->transcribeFile(QString::fromStdString(*path)),
                                  "[FileTranscription] transcribeFile");
        reply.success();
    });
    // Sent after the handler is installed, because files the host has held back can arrive as soon
    // as it hears this.
    _files->invokeWithoutReply(files::kLibraryReady);
}

FileTranscriptionController::~FileTranscriptionController() {
    if (_files) _files->removeMethodCallHandler();
}

// An unset callback counts as mounted.
bool FileTranscriptionController::hasMountedContext() const {
    return !_services.hasMountedContext || _services.hasMountedContext();
}

void FileTranscriptionController::setStatus(ApiResponse<std::monostate> status) {
    _status = std::move(status);
    notifyListeners();
}

// Sends one call and waits for its answer. A failed answer is only logged, so callers move on to
// their next step regardless. The text in what is read after the wait and must outlive it; the
// callers pass string literals.
QCoro::Task<void> FileTranscriptionController::callHost(const engine::MethodChannel* channel, std::string method,
                                                        engine::EncodableValue arguments, const char* what) {
    if (channel == nullptr) co_return;
    auto calling = channel->invoke(std::move(method), std::move(arguments));
    const engine::MethodResult result = co_await calling;
    if (!result.ok())
        fileTranscriptionControllerLog(QString::fromLatin1(what) + QStringLiteral(" error: ") + describe(result));
}

QCoro::Task<void> FileTranscriptionController::notify(QString kind, QString title, QString message) {
    auto sending = callHost(_files.get(), files::kNotify,
                            engine::EncodableMap{{"kind", engine::EncodableValue(kind)},
                                                 {"title", engine::EncodableValue(title)},
                                                 {"message", engine::EncodableValue(message)}},
                            "notify");
    co_await sending;
}

// The gate has two parts: _starting covers the time from admission until process sets the loading
// status, and the status covers the rest. A file that meets either one is refused with a warning,
// not queued.
QCoro::Task<void> FileTranscriptionController::transcribeFile(QString path) {
    QPointer<FileTranscriptionController> self(this);
    if (_starting || _status.status == Status::loading) {
        auto refusing = notify(QStringLiteral("warning"), QStringLiteral("Already Transcribing"),
                               QStringLiteral("Please wait for the current file to finish."));
        co_await refusing;
        co_return;
    }
    // Set before the first wait: files the host held back arrive back to back.
    _starting = true;
    // Created here and not in process, so that after an exception the chunk paths are still at
    // hand for the cleanup below.
    auto run = std::make_shared<FileRun>();
    // Exceptions are noted here and handled after the try block, since co_await is not allowed
    // inside a catch handler.
    std::optional<QString> unexpected;
    QString shown = unexpectedFailure();
    try {
        auto processing = process(path, run);
        co_await processing;
    } catch (const std::exception& e) {
        unexpected = errorText(e);
        shown = userFacingReason(e, unexpectedFailure());
    } catch (...) {
        unexpected = QStringLiteral("unknown error");
    }
    if (!self) co_return;
    _starting = false;
    if (!unexpected) co_return;
    // Whatever went wrong, the next file must be able to start; the raw text is only logged.
    fileTranscriptionControllerLog(QStringLiteral("transcribeFile error: ") + *unexpected);
    auto failing = failFile(pathsOf(run->chunks), shown, QStringLiteral("Transcription Failed"));
    co_await failing;
}

// Runs the whole course of one file. Expected failures end in a notice or in failFile and return
// normally; anything thrown goes up to transcribeFile.
QCoro::Task<void> FileTranscriptionController::process(QString path, std::shared_ptr<FileRun> run) {
    QPointer<FileTranscriptionController> self(this);
    SessionController* session = _services.session;
    const QString uid = session ? session->user().uid.value_or(QString()) : QString();
    // Without a mounted context or a user id both lists stay empty, and the text is formatted
    // without them.
    if (hasMountedContext() && !uid.isEmpty()) {
        const DictionaryRepository dictionary =
            _services.dictionary ? *_services.dictionary
                                 : DictionaryRepository(SupabaseService::clientAccessor(), AppDatabase::instance());
        const SnippetsRepository snippets =
            _services.snippets ? *_services.snippets
                               : SnippetsRepository(SupabaseService::clientAccessor(), AppDatabase::instance());
        auto loadingEntries = dictionary.getLocalEntries(uid);
        run->dictionary = co_await loadingEntries;
        if (!self) co_return;
        auto loadingSnippets = snippets.getLocalSnippets(uid);
        run->snippets = co_await loadingSnippets;
        if (!self) co_return;
    }
    if (session == nullptr || !session->hasSession()) {
        _starting = false;
        auto refusing = notify(QStringLiteral("warning"), QStringLiteral("Login Required"),
                               QStringLiteral("Please log in to your VeskVoice account first."));
        co_await refusing;
        co_return;
    }
    const QFileInfo file(path);
    if (!file.exists()) {
        _starting = false;
        auto refusing = notify(QStringLiteral("error"), QStringLiteral("File Not Found"),
                               QStringLiteral("The selected file could not be opened."));
        co_await refusing;
        co_return;
    }

    // The loading status goes up before _starting comes down, with no wait in between, so no
    // second file can slip through.
    setStatus(ApiResponse<std::monostate>::loading());
    _starting = false;
    run->fileSize = file.size();
    auto showing = callHost(_overlay.get(), overlay::kShowFileProcessing, percentArgument(0), "showFileProcessing");
    co_await showing;
    if (!self) co_return;

    // Reached when the constructor found no messenger; transcribeFile catches this and reports the
    // failure.
    if (!_files) throw std::runtime_error("no channel to the host");
    auto preparing =
        _files->invoke(files::kPrepareChunks, engine::EncodableMap{{"filePath", engine::EncodableValue(path)}});
    const engine::MethodResult prepared = co_await preparing;
    if (!self) co_return;
    if (!prepared.ok()) {
        // Only an error result carries a message from the host; a method the host does not
        // implement gets a text of its own.
        const QString reason = prepared.isError() ? QString::fromStdString(prepared.errorMessage)
                                                  : QStringLiteral("prepareChunks is not implemented by the host");
        auto failing = failFile({}, QStringLiteral("Failed to read the audio: ") + reason,
                                QStringLiteral("Could Not Prepare File"));
        co_await failing;
        co_return;
    }
    ChunkList list = readChunkList(prepared.value);
    // A single incomplete entry fails the whole file, even when the other chunks could be read.
    if (list.malformed) {
        // The files the list does name are still the host's to delete.
        auto failing = failFile(list.namedPaths, QStringLiteral("Failed to read the audio: ") + *list.malformed,
                                QStringLiteral("Could Not Prepare File"));
        co_await failing;
        co_return;
    }
    if (list.chunks.empty()) {
        auto failing = failFile({}, QStringLiteral("The selected file does not contain a usable audio track."),
                                QStringLiteral("No Audio Found"));
        co_await failing;
        co_return;
    }
    // From here on the run knows which files to delete, so a later exception also leads to their
    // cleanup.
    run->chunks = std::move(list.chunks);

    auto transcribing = transcribeChunks(run);
    co_await transcribing;
    if (!self) co_return;

    // The first result without text in finishing order, not in seq order. With one of three chunks
    // failed, partial and anyText are both true and the file goes on with a gap; with all three
    // failed, partial is true but anyText is false, and the file fails with this result's error.
    const auto withoutText =
        std::find_if(run->results.begin(), run->results.end(), [](const ChunkResult& r) { return !r.text; });
    const bool partial = withoutText != run->results.end();
    const bool anyText =
        std::any_of(run->results.begin(), run->results.end(), [](const ChunkResult& r) { return r.text.has_value(); });
    if (!anyText) {
        QString title = QStringLiteral("Transcription Failed");
        QString message = QStringLiteral("Unknown transcription error");
        if (partial && withoutText->error) {
            if (isAccessBlocked(withoutText->error)) {
                title = QStringLiteral("Service Unavailable In Your Region");
                message = QString::fromLatin1(AiAccessBlockedException::kMessage);
            } else {
                message = errorText(withoutText->error).remove(QStringLiteral("Exception: "));
            }
        }
        auto failing = failFile(pathsOf(run->chunks), message, title);
        co_await failing;
        co_return;
    }

    // The workers' progress ends at 95; the remainder is left for formatting, after which 100 is
    // sent.
    auto nearlyDone = callHost(_overlay.get(), overlay::kUpdateFileProgress, percentArgument(95), "updateFileProgress");
    co_await nearlyDone;
    if (!self) co_return;
    // Results lie in the order they finished, so chunks finishing as 2, 0, 1 are joined as 0, 1,
    // 2. The run's own list is left as it is; finishFile counts the failures in it.
    std::vector<ChunkResult> ordered = run->results;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ChunkResult& a, const ChunkResult& b) { return a.seq < b.seq; });
    QStringList texts;
    // A failed chunk leaves a visible marker in its place instead of silently joining its
    // neighbours.
    for (const ChunkResult& r : ordered) texts << r.text.value_or(QString::fromLatin1(kUnrecoverableSegment));
    QString text = texts.join(QLatin1Char(' ')).trimmed();

    const UserModel user = session->user();
    const QString language = user.preferredLanguage.isEmpty() ? QStringLiteral("auto") : user.preferredLanguage;
    // Formatting is optional: if it throws a standard exception or returns an empty text, the
    // joined text is kept.
    try {
        auto formatting = _ai.formatTranscription(text, run->dictionary, run->snippets, user.styleSettings, language);
        const QString formatted = co_await formatting;
        if (!self) co_return;
        if (!formatted.isEmpty()) text = formatted;
    } catch (const std::exception& e) {
        fileTranscriptionControllerLog(QStringLiteral("formatTranscription error: ") + errorText(e));
    }
    if (!self) co_return;

    auto finished = callHost(_overlay.get(), overlay::kUpdateFileProgress, percentArgument(100), "updateFileProgress");
    co_await finished;
    if (!self) co_return;
    // The chunk files have been read by now, so they are deleted before the result is announced.
    auto cleaning = callHost(_files.get(), files::kCleanupChunks, pathList(pathsOf(run->chunks)), "cleanup");
    co_await cleaning;
    if (!self) co_return;
    auto succeeding = finishFile(run, text, partial);
    co_await succeeding;
}

// Starts one worker per chunk, up to kMaxWorkers. QCoro tasks run as soon as they are created, so
// all workers are under way before the second loop, which only waits for each to end.
QCoro::Task<void> FileTranscriptionController::transcribeChunks(std::shared_ptr<FileRun> run) {
    // A copy, because the workers empty the queue while run->chunks is still needed for the total,
    // the duration and the cleanup.
    run->queue.assign(run->chunks.begin(), run->chunks.end());
    const int count = std::min<int>(kMaxWorkers, int(run->chunks.size()));
    std::vector<QCoro::Task<void>> workers;
    workers.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) workers.push_back(worker(run));
    for (QCoro::Task<void>& running : workers) co_await running;
}

// Takes chunks from the shared queue until it is empty. Each chunk adds exactly one result, with
// or without text, so the result count doubles as the progress count and a failed chunk does not
// stop the others.
QCoro::Task<void> FileTranscriptionController::worker(std::shared_ptr<FileRun> run) {
    QPointer<FileTranscriptionController> self(this);
    while (self && !run->queue.empty()) {
        // Copied before the pop, which destroys the queue's element. No wait separates the two
        // lines, so no two workers get the same chunk.
        const ChunkMeta chunk = run->queue.front();
        run->queue.pop_front();
        ChunkResult result{chunk.seq, std::nullopt, nullptr};
        // A success leaves the loop at once. A failure is stored, logged and tried again after a
        // pause, until the attempts run out or access is blocked.
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            try {
                auto transcribing = _ai.transcribe(chunk.filePath);
                const QString text = co_await transcribing;
                result.text = text;
                result.error = nullptr;
                break;
            } catch (const std::exception&) {
                result.error = std::current_exception();
            } catch (...) {
                result.error =
                    std::make_exception_ptr(std::runtime_error(errorText(std::current_exception()).toStdString()));
            }
            if (!self) co_return;
            fileTranscriptionControllerLog(QStringLiteral("chunk %1 attempt %2 failed: %3")
                                               .arg(chunk.seq)
                                               .arg(attempt)
                                               .arg(errorText(result.error)));
            // The provider refused the network or region; asking again changes nothing.
            if (isAccessBlocked(result.error) || attempt == kAttempts) break;
            // The pause is 500 ms after the first failure and 1000 ms after later ones; the final
            // attempt is followed by none.
            const std::chrono::milliseconds pause = attempt == 1 ? 500ms : 1000ms;
            auto waiting = _services.wait ? _services.wait(pause) : engine::delay(pause);
            co_await waiting;
            if (!self) co_return;
        }
        if (!self) co_return;
        run->results.push_back(std::move(result));
        const int done = int(run->results.size());
        const int total = int(run->chunks.size());
        // Maps finished chunks to 0 to 95 in whole numbers. With 40 chunks the first three give 2,
        // 4 and 7: the first two are less than 5 above the last value sent, so only 7 goes out,
        // and the next is 14 after the sixth. The last chunk gives 95 and is sent whatever the
        // step.
        const int percent = done * 95 / total;
        if (percent - run->lastPercent >= 5 || done == total) {
            // Stored before the wait, so the other workers already measure against it while this
            // update is on its way.
            run->lastPercent = percent;
            auto sending =
                callHost(_overlay.get(), overlay::kUpdateFileProgress, percentArgument(percent), "updateFileProgress");
            co_await sending;
        }
    }
}

// Delivers a finished text. The clipboard is filled before the first wait, so the text is there
// even when storing the row fails.
QCoro::Task<void> FileTranscriptionController::finishFile(std::shared_ptr<FileRun> run, QString text, bool partial) {
    QPointer<FileTranscriptionController> self(this);
    setClipboardText(text);
    const int words = countWords(text);
    double seconds = 0;
    for (const ChunkMeta& chunk : run->chunks) seconds += chunk.durationSeconds;
    // The durations are summed first and rounded once: three chunks of 30.4 seconds make 91.2 and
    // count as 91, where rounding each would give 90.
    const auto totalSeconds = static_cast<qint64>(std::llround(seconds));
    const qint64 savedSeconds = countedSecondsSaved(words, totalSeconds);
    const int chunkCount = int(run->chunks.size());
    const int failed =
        int(std::count_if(run->results.begin(), run->results.end(), [](const ChunkResult& r) { return !r.text; }));

    SessionController* session = _services.session;
    const UserModel user = session ? session->user() : UserModel();
    const QString uid = user.uid.value_or(QString());
    // The row is stored only with a mounted context, a user id and a transcription controller;
    // otherwise this step is skipped and the rest still runs.
    if (hasMountedContext() && !uid.isEmpty() && _services.transcriptions) {
        TranscriptionModel row;
        row.durationSeconds = totalSeconds;
        row.transcribedText = text;
        row.userId = uid;
        row.timestamp = schedulerNow();
        row.status = QStringLiteral("completed");
        std::optional<QString> failure;
        try {
            auto saving = _services.transcriptions->storeTranscription(row);
            co_await saving;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!self) co_return;
        // The statistics grow only after the row was stored. They are synchronised in the
        // background, so a slow server does not hold up the notice.
        if (!failure) engine::fireAndForget(syncStats(uid, totalSeconds, savedSeconds, words), "[FileTranscription] stats");
        else fileTranscriptionControllerLog(QStringLiteral("save error: ") + *failure);
    }

    engine::fireAndForget(playCue(_services.sounds, &AudioService::playEnd), "[FileTranscription] end sound");
    // The overlay goes idle before the application window comes forward and the notice is sent.
    auto idling = callHost(_overlay.get(), overlay::kShowIdle, {}, "showIdle");
    co_await idling;
    if (!self) co_return;
    auto fronting = callHost(_files.get(), files::kBringAppToFront, {}, "bringAppToFront");
    co_await fronting;
    if (!self) co_return;
    auto telling = partial ? notify(QStringLiteral("warning"), QStringLiteral("Saved with Gaps"),
                                    QStringLiteral("Transcription saved to clipboard. %1 of %2 segments could not be "
                                                   "transcribed and were marked.")
                                        .arg(failed)
                                        .arg(chunkCount))
                           : notify(QStringLiteral("info"), QStringLiteral("Transcription Complete"),
                                    QStringLiteral("Transcription saved to clipboard and added to your history."));
    co_await telling;
    if (!self) co_return;

    PosthogService::Properties extra{
        {"chunk_count", chunkCount}, {"partial", partial}, {"file_size_bytes", run->fileSize}};
    engine::fireAndForget(PosthogService::transcriptionCreated(int(totalSeconds), words, int(savedSeconds),
                                                               QStringLiteral("desktop_app"), int(text.size()),
                                                               user.provider, user.preferredLanguage, std::move(extra)),
                          "[FileTranscription] analytics");
    // Set after the last wait: until here the loading status refuses other files. The signal
    // follows the status, so its receivers already find the file completed.
    setStatus(ApiResponse<std::monostate>::completed());
    emit onCompleted();
}

// Ends a file that failed: deletes its chunk files, idles the overlay, plays the error sound,
// tells the user and only then sets the error status. An empty path list skips the cleanup call.
// The arguments are taken by value, so they live on in the coroutine across its waits.
QCoro::Task<void> FileTranscriptionController::failFile(std::vector<QString> paths, QString message, QString title) {
    QPointer<FileTranscriptionController> self(this);
    if (!paths.empty()) {
        auto cleaning = callHost(_files.get(), files::kCleanupChunks, pathList(paths), "cleanup");
        co_await cleaning;
        if (!self) co_return;
    }
    auto idling = callHost(_overlay.get(), overlay::kShowIdle, {}, "showIdle");
    co_await idling;
    if (!self) co_return;
    engine::fireAndForget(playCue(_services.sounds, &AudioService::playError), "[FileTranscription] error sound");
    auto telling = notify(QStringLiteral("error"), title, message);
    co_await telling;
    if (!self) co_return;
    setStatus(ApiResponse<std::monostate>::error(message));
}

// Adds the file's numbers to the user's totals, then reloads the user's details so that the
// session shows them. After its first wait it uses the guarded session pointer and no member of
// this controller, so it may finish after the controller is gone. A standard exception is only
// logged, since the transcription is already stored.
QCoro::Task<void> FileTranscriptionController::syncStats(QString uid, qint64 seconds, qint64 savedSeconds,
                                                         qint64 words) {
    QPointer<SessionController> session(_services.session);
    try {
        UserRepository users(SupabaseService::instance().client());
        auto incrementing = users.incrementStats(seconds, savedSeconds, uid, words);
        co_await incrementing;
        if (session) {
            auto refreshing = session->getUserDetails();
            co_await refreshing;
        }
    } catch (const std::exception& e) {
        fileTranscriptionControllerLog(QStringLiteral("Background Stats Sync Error: ") + errorText(e));
    }
}

} // namespace vesk
