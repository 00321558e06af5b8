#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace vesk::engine {
class BinaryMessenger;
class EncodableValue;
class MethodChannel;
} // namespace vesk::engine

namespace vesk::host {

// The host side of `file_transcription`: hands files to the library with transcribeFile
// and holds files opened from the desktop back until the library sends libraryReady.
class FileTranscriptionBridge {
public:
    // `bringAppToFront` makes the application regular and active and fronts the main window.
    explicit FileTranscriptionBridge(std::function<void()> bringAppToFront);
    ~FileTranscriptionBridge();

    void initialize(engine::BinaryMessenger& messenger);
    void startTranscription(const QString& path);

    [[nodiscard]] bool libraryReady() const { return _libraryReady; }
    [[nodiscard]] const QStringList& pendingFiles() const { return _pendingFiles; }
    void appendPendingFile(const QString& path) { _pendingFiles.append(path); }

private:
    void bringAppToFront();
    void drainPendingFiles();
    // The library's result notice on the pill, without sound or actions.
    void notify(const engine::EncodableValue& arguments);
    void send(const QString& path);

    std::function<void()> _bringAppToFront;
    std::unique_ptr<engine::MethodChannel> _channel;
    bool _libraryReady = false;
    QStringList _pendingFiles;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace vesk::host
