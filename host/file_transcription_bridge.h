#pragma once

#include "host/dictation/notice.h"
#include "host/file_transcription_service.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace vesk::engine {
class BinaryMessenger;
class EncodableValue;
class MethodChannel;
class MethodResponder;
struct MethodCall;
} // namespace vesk::engine
namespace vesk::platform {
class FileChooser;
}

namespace vesk::host {

struct FileTranscriptionBridgeOptions {
    platform::FileChooser* fileChooser = nullptr; // null: the open panel shows nothing
    std::function<void()> activate;               // the application in front, ignoring others
    FileTranscriptionService::Options chunking;
    std::function<void(Notice)> showNotice;       // where the library's result notices go (the pill)
};

// The host side of `file_transcription`: hands files to the library with transcribeFile,
// holds files opened from the desktop back until the library sends libraryReady, cuts files
// into chunks and deletes them again, and shows the library's result notices on the pill.
class FileTranscriptionBridge {
public:
    using Options = FileTranscriptionBridgeOptions;

    // `bringAppToFront` makes the application regular and active and fronts the main window.
    explicit FileTranscriptionBridge(std::function<void()> bringAppToFront, Options options = {});
    ~FileTranscriptionBridge();

    void initialize(engine::BinaryMessenger& messenger);
    void startTranscription(const QString& path);
    // Lets the user pick one audio or video file (on the event loop) and starts its transcription.
    void presentOpenPanel();

    [[nodiscard]] bool libraryReady() const { return _libraryReady; }
    [[nodiscard]] const QStringList& pendingFiles() const { return _pendingFiles; }
    void appendPendingFile(const QString& path) { _pendingFiles.append(path); }

    // The file-name extensions the open panel names first.
    [[nodiscard]] static QStringList acceptedExtensions();
    // What the open panel offers: the accepted extensions, then those of every audio and
    // video type the system knows.
    [[nodiscard]] static QStringList allowedFilePatterns();

private:
    void handle(const engine::MethodCall& call, const engine::MethodResponder& reply);
    void prepareChunks(const engine::EncodableValue& arguments, const engine::MethodResponder& reply);
    void bringAppToFront();
    void drainPendingFiles();
    // The library's result notice on the pill, without sound or actions.
    void notify(const engine::EncodableValue& arguments);
    void send(const QString& path);

    std::function<void()> _bringAppToFront;
    Options _options;
    FileTranscriptionService _service;
    std::unique_ptr<engine::MethodChannel> _channel;
    bool _libraryReady = false;
    QStringList _pendingFiles;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace vesk::host
