/*
 * Routes calls that arrive over one method channel to the chunking service, the notice callback or
 * the window callback, and sends chosen files back over the same channel. Files on the pending
 * list go out when the library reports itself ready; startTranscription sends at once and does not
 * look at that flag. The channel handler and the work posted to the scheduler hold a weak
 * reference to `_alive` and test it first, so one that runs after destruction touches no member.
 * initialize has to come before a send, since without a channel the path is dropped.
 */
#include "host/file_transcription_bridge.h"

#include "contract/channels.h"
#include "engine/log.h"
#include "engine/method_channel.h"
#include "engine/scheduler.h"
#include "host/dictation/notice.h"
#include "platform/file_chooser.h"

#include <QMimeDatabase>

namespace vesk::host {

using namespace contract;

// The service is built from the member, not from the parameter, which has already been moved from.
// That works because `_options` is declared before `_service` in the class; with the two swapped,
// this would read an object not yet built.
FileTranscriptionBridge::FileTranscriptionBridge(std::function<void()> bringAppToFront, Options options)
    : _bringAppToFront(std::move(bringAppToFront)), _options(std::move(options)), _service(_options.chunking) {}

FileTranscriptionBridge::~FileTranscriptionBridge() {
    if (_channel) _channel->removeMethodCallHandler();
}

void FileTranscriptionBridge::initialize(engine::BinaryMessenger& messenger) {
    // A second call detaches the handler from the earlier channel before that channel is replaced.
    if (_channel) _channel->removeMethodCallHandler();
    _channel = std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(file_transcription::kChannel));
    std::weak_ptr<bool> alive = _alive;
    _channel->setMethodCallHandler([this, alive](const engine::MethodCall& call, engine::MethodResponder reply) {
        if (alive.expired()) return reply.notImplemented();
        handle(call, reply);
    });
    engine::logLine(QStringLiteral("[FileTranscription] Bridge initialized"));
}

void FileTranscriptionBridge::handle(const engine::MethodCall& call, const engine::MethodResponder& reply) {
    if (call.method == file_transcription::kPrepareChunks) return prepareChunks(call.arguments, reply);
    if (call.method == file_transcription::kCleanupChunks) {
        QStringList paths;
        const engine::EncodableValue* value = engine::lookup(call.arguments, "paths");
        if (const auto* list = value ? value->getIf<engine::EncodableList>() : nullptr) {
            for (const engine::EncodableValue& item : *list) {
                const auto* text = item.getIf<std::string>();
                // One item that is not a string empties the whole list, so a malformed request
                // deletes nothing instead of part of what it names. The caller still gets success.
                if (text == nullptr) {
                    paths.clear();
                    break;
                }
                paths << QString::fromStdString(*text);
            }
        }
        _service.cleanup(paths);
        return reply.success();
    }
    if (call.method == file_transcription::kNotify) {
        notify(call.arguments);
        return reply.success();
    }
    if (call.method == file_transcription::kBringAppToFront) {
        bringAppToFront();
        return reply.success();
    }
    if (call.method == file_transcription::kLibraryReady) {
        engine::logLine(
            QStringLiteral("[FileTranscription] Library handler ready, %1 pending file(s)").arg(_pendingFiles.size()));
        // A file appended after this call stays in the list until the next libraryReady, as
        // appending alone sends nothing.
        _libraryReady = true;
        drainPendingFiles();
        return reply.success();
    }
    reply.notImplemented();
}

void FileTranscriptionBridge::prepareChunks(const engine::EncodableValue& arguments,
                                            const engine::MethodResponder& reply) {
    const std::optional<std::string> path = engine::stringArg(arguments, "filePath");
    if (!path) return reply.error("ARGS", "filePath required");
    // The completion holds only the responder, not the bridge, so it can still answer when the
    // bridge has gone in the meantime.
    _service.prepareChunks(QString::fromStdString(*path), [reply](FileTranscriptionService::Outcome outcome) {
        if (outcome.error) return reply.error("PREPARE_FAILED", outcome.error->description().toStdString());
        engine::EncodableList chunks;
        chunks.reserve(outcome.chunks.size());
        for (const auto& chunk : outcome.chunks) {
            chunks.emplace_back(
                engine::EncodableMap{{"seq", engine::EncodableValue(std::int64_t(chunk.seq))},
                                     {"filePath", engine::EncodableValue(chunk.filePath)},
                                     {"durationSeconds", engine::EncodableValue(chunk.durationSeconds)}});
        }
        reply.success(std::move(chunks));
    });
}

void FileTranscriptionBridge::notify(const engine::EncodableValue& arguments) {
    const std::string kind = engine::stringArg(arguments, "kind").value_or("info");
    Notice notice;
    // Kinds other than error and warning, a missing one included, count as success: "info" gives a
    // Success notice shown for 3500 ms, "warning" a Warning shown for 5000 ms.
    notice.kind = kind == "error" ? NoticeKind::Error : kind == "warning" ? NoticeKind::Warning : NoticeKind::Success;
    notice.title = QString::fromStdString(engine::stringArg(arguments, "title").value_or("VeskVoice"));
    notice.message = QString::fromStdString(engine::stringArg(arguments, "message").value_or(""));
    notice.duration =
        notice.kind == NoticeKind::Success ? std::chrono::milliseconds(3500) : std::chrono::milliseconds(5000);
    if (_options.showNotice) _options.showNotice(std::move(notice));
}

void FileTranscriptionBridge::startTranscription(const QString& path) {
    engine::logLine(QStringLiteral("[FileTranscription] Dispatching transcribeFile: ") + path);
    // This only posts the fronting; the send below does not wait for the window.
    bringAppToFront();
    send(path);
}

void FileTranscriptionBridge::drainPendingFiles() {
    if (_pendingFiles.isEmpty()) return;
    // The member is emptied before the first send, so a path appended while the loop runs waits
    // for the next drain and does not change the list being walked.
    const QStringList files = std::exchange(_pendingFiles, {});
    for (const QString& path : files) startTranscription(path);
}

void FileTranscriptionBridge::send(const QString& path) {
    if (!_channel) return;
    _channel->invokeWithoutReply(file_transcription::kTranscribeFile,
                                 engine::EncodableMap{{"filePath", engine::EncodableValue(path)}});
}

void FileTranscriptionBridge::bringAppToFront() {
    std::weak_ptr<bool> alive = _alive;
    engine::Scheduler::instance().post([this, alive] {
        if (!alive.expired() && _bringAppToFront) _bringAppToFront();
    });
}

QStringList FileTranscriptionBridge::acceptedExtensions() {
    return {QStringLiteral("mp3"),  QStringLiteral("m4a"), QStringLiteral("wav"),  QStringLiteral("aac"),
            QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("flac"), QStringLiteral("ogg"),
            QStringLiteral("oga"),  QStringLiteral("mp4"), QStringLiteral("mov"),  QStringLiteral("m4v")};
}

QStringList FileTranscriptionBridge::allowedFilePatterns() {
    QStringList patterns;
    for (const QString& extension : acceptedExtensions()) patterns << QStringLiteral("*.") + extension;
    const QList<QMimeType> types = QMimeDatabase().allMimeTypes();
    QStringList known;
    for (const QMimeType& type : types) {
        const QString name = type.name();
        if (!name.startsWith(QLatin1String("audio/")) && !name.startsWith(QLatin1String("video/"))) continue;
        // A system pattern that differs from an accepted one only in case is left out: with
        // `*.mp3` listed, `*.MP3` is not added. Among the system's own patterns just exact repeats
        // are dropped.
        for (const QString& glob : type.globPatterns())
            if (!patterns.contains(glob, Qt::CaseInsensitive) && !known.contains(glob)) known << glob;
    }
    // Only the system's patterns are sorted, so the accepted extensions keep their own order at
    // the front.
    known.sort();
    return patterns + known;
}

void FileTranscriptionBridge::presentOpenPanel() {
    std::weak_ptr<bool> alive = _alive;
    engine::Scheduler::instance().post([this, alive] {
        // Without a chooser the request ends here, before the application is activated.
        if (alive.expired() || _options.fileChooser == nullptr) return;
        platform::FileChooserRequest request;
        request.title = QStringLiteral("Transcribe File");
        request.prompt = QStringLiteral("Transcribe");
        request.patterns = allowedFilePatterns();
        if (_options.activate) _options.activate();
        const std::optional<QString> chosen = _options.fileChooser->chooseFile(request);
        // The panel ran its own event loop; the bridge may be gone.
        if (alive.expired() || !chosen || chosen->isEmpty()) return;
        startTranscription(*chosen);
    });
}

} // namespace vesk::host
