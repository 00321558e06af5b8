#include "host/file_transcription_bridge.h"

#include "contract/channels.h"
#include "engine/log.h"
#include "engine/method_channel.h"
#include "engine/scheduler.h"
#include "host/overlay/dictation_overlay_controller.h"

namespace vesk::host {

using namespace contract;

FileTranscriptionBridge::FileTranscriptionBridge(std::function<void()> bringAppToFront)
    : _bringAppToFront(std::move(bringAppToFront)) {}

FileTranscriptionBridge::~FileTranscriptionBridge() {
    if (_channel) _channel->removeMethodCallHandler();
}

void FileTranscriptionBridge::initialize(engine::BinaryMessenger& messenger) {
    if (_channel) _channel->removeMethodCallHandler();
    _channel = std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(file_transcription::kChannel));
    std::weak_ptr<bool> alive = _alive;
    _channel->setMethodCallHandler([this, alive](const engine::MethodCall& call, engine::MethodResponder reply) {
        if (alive.expired()) return reply.notImplemented();
        if (call.method == file_transcription::kLibraryReady) {
            engine::logLine(QStringLiteral("[FileTranscription] Library handler ready, %1 pending file(s)")
                                .arg(_pendingFiles.size()));
            _libraryReady = true;
            drainPendingFiles();
            return reply.success();
        }
        if (call.method == file_transcription::kBringAppToFront) {
            bringAppToFront();
            return reply.success();
        }
        if (call.method == file_transcription::kNotify) {
            notify(call.arguments);
            return reply.success();
        }
        // prepareChunks and cleanupChunks come with the chunker.
        reply.notImplemented();
    });
    engine::logLine(QStringLiteral("[FileTranscription] Bridge initialized"));
}

void FileTranscriptionBridge::notify(const engine::EncodableValue& arguments) {
    const std::string kind = engine::stringArg(arguments, "kind").value_or("info");
    Notice notice;
    notice.kind = kind == "error" ? NoticeKind::Error : kind == "warning" ? NoticeKind::Warning : NoticeKind::Success;
    notice.title = QString::fromStdString(engine::stringArg(arguments, "title").value_or("VeskVoice"));
    notice.message = QString::fromStdString(engine::stringArg(arguments, "message").value_or(""));
    notice.duration = notice.kind == NoticeKind::Success ? std::chrono::milliseconds(3500) : std::chrono::milliseconds(5000);
    if (auto* overlay = DictationOverlayController::shared()) overlay->showNotice(std::move(notice));
}

void FileTranscriptionBridge::startTranscription(const QString& path) {
    engine::logLine(QStringLiteral("[FileTranscription] Dispatching transcribeFile: ") + path);
    bringAppToFront();
    send(path);
}

void FileTranscriptionBridge::drainPendingFiles() {
    if (_pendingFiles.isEmpty()) return;
    const QStringList files = std::exchange(_pendingFiles, {});
    for (const QString& path : files) startTranscription(path);
}

void FileTranscriptionBridge::send(const QString& path) {
    if (!_channel) return;
    _channel->invokeWithoutReply(file_transcription::kTranscribeFile, engine::EncodableMap{{"filePath", engine::EncodableValue(path)}});
}

void FileTranscriptionBridge::bringAppToFront() {
    std::weak_ptr<bool> alive = _alive;
    engine::Scheduler::instance().post([this, alive] {
        if (!alive.expired() && _bringAppToFront) _bringAppToFront();
    });
}

} // namespace vesk::host
