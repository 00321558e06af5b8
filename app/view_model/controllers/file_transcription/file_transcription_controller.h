#pragma once

#include "app/models/api_response.h"
#include "app/repositories/ai/ai_repository.h"
#include "app/repositories/dictionary_repository.h"
#include "app/repositories/snippets_repository.h"

#include "engine/change_notifier.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

namespace engine {
class BinaryMessenger;
class EncodableValue;
class MethodChannel;
} // namespace engine

class AiConfigSource;
class AudioService;
class SessionController;
class TranscriptionController;

// Transcribes an audio or video file the host sends with "transcribeFile": the host cuts it
// into chunks, up to four workers transcribe them (three attempts each), the joined text is
// formatted once, copied to the clipboard and kept in the history, and the pill shows the
// progress and the result. One file at a time; a second one is refused with a notice.
class FileTranscriptionController : public engine::ChangeNotifier {
    Q_OBJECT
public:
    static constexpr int kMaxWorkers = 4;
    static constexpr int kAttempts = 3;
    static constexpr const char* kUnrecoverableSegment = "[unrecoverable segment]";

    struct Services {
        engine::BinaryMessenger* messenger = nullptr; // null: NativeService::messenger()
        SessionController* session = nullptr;
        TranscriptionController* transcriptions = nullptr;
        AiConfigSource* aiConfig = nullptr; // null: the configuration controller
        std::shared_ptr<AudioService> sounds; // the end and error cues; null: none (each logs why)
        SpeechRepository::Options speech;
        FormattingRepository::Options formatting;
        // Where the user's vocabulary is read; null: the process's database and client.
        std::optional<DictionaryRepository> dictionary;
        std::optional<SnippetsRepository> snippets;
        // Whether the root navigator shows a page; null: it does.
        std::function<bool()> hasMountedContext;
        // Spends the wait before a chunk's next attempt; null: the scheduler's delay.
        std::function<QCoro::Task<void>(std::chrono::milliseconds)> wait;
    };

    // Installs the handler of `file_transcription` and sends "libraryReady".
    explicit FileTranscriptionController(Services services, QObject* parent = nullptr);
    ~FileTranscriptionController() override;

    [[nodiscard]] const ApiResponse<std::monostate>& status() const { return _status; }
    // What "transcribeFile" starts; never throws.
    QCoro::Task<void> transcribeFile(QString path);

signals:
    // After a file was transcribed.
    void onCompleted();

private:
    struct FileRun;
    QCoro::Task<void> process(QString path, std::shared_ptr<FileRun> run);
    QCoro::Task<void> transcribeChunks(std::shared_ptr<FileRun> run);
    QCoro::Task<void> worker(std::shared_ptr<FileRun> run);
    QCoro::Task<void> finishFile(std::shared_ptr<FileRun> run, QString text, bool partial);
    QCoro::Task<void> failFile(std::vector<QString> paths, QString message, QString title);
    QCoro::Task<void> notify(QString kind, QString title, QString message);
    // Calls a host method and logs "[FileTranscription] <what> error: <e>" when it fails.
    QCoro::Task<void> callHost(const engine::MethodChannel* channel, std::string method,
                               engine::EncodableValue arguments, const char* what);
    QCoro::Task<void> syncStats(QString uid, qint64 seconds, qint64 savedSeconds, qint64 words);
    [[nodiscard]] bool hasMountedContext() const;
    void setStatus(ApiResponse<std::monostate> status);

    Services _services;
    AiRepository _ai;
    std::unique_ptr<engine::MethodChannel> _files;
    std::unique_ptr<engine::MethodChannel> _overlay;
    ApiResponse<std::monostate> _status;
    // From a file's arrival until its transcription is loading (or the start ended).
    bool _starting = false;
};

} // namespace vesk
