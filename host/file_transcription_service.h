#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <deque>

#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::host {

// Cuts an audio or video file into chunk files the library uploads one by one: the file's
// first audio stream between two times as mono 16 kHz AAC at 32 kbit/s in M4A, each chunk's
// timeline starting at 0, named "veskvoice_chunk_<request uuid>_<seq>.m4a" in the private
// temporary folder (mode 0600). The work runs on a worker thread; the answer comes back once,
// on the main thread.
class FileTranscriptionService {
public:
    static constexpr double maxChunkSeconds = 4800.0;
    static constexpr double minPartSeconds = 300.0;
    static constexpr qint64 maxChunkBytes = 23'068'672; // 22 MiB
    // Beyond this a file's stated length is not believed, nor one its size cannot hold.
    static constexpr double maxFileSeconds = 48 * 3600.0;
    // Below any codec's rate for sound (and below the rate the file must be resampled from).
    static constexpr double minBytesPerSecond = 100;
    static constexpr int minSampleRate = 1000;

    struct ChunkInfo {
        int seq = 0;
        QString filePath;
        double durationSeconds = 0; // planned: end minus start
    };

    class PrepareError {
    public:
        enum class Kind {
            ReaderSetupFailed,
            WriterSetupFailed,
            ExportFailed,
            FileNotFound,
            NoAudioTrack,
            ZeroDuration,
            NotAFile,
            TooLong,
            NoSpace,
            Platform
        };

        static PrepareError readerSetupFailed(QString detail) { return {Kind::ReaderSetupFailed, std::move(detail)}; }
        static PrepareError writerSetupFailed(QString detail) { return {Kind::WriterSetupFailed, std::move(detail)}; }
        static PrepareError exportFailed(QString detail) { return {Kind::ExportFailed, std::move(detail)}; }
        static PrepareError fileNotFound() { return {Kind::FileNotFound, {}}; }
        static PrepareError noAudioTrack() { return {Kind::NoAudioTrack, {}}; }
        static PrepareError zeroDuration() { return {Kind::ZeroDuration, {}}; }
        // A folder, pipe or device: reading one could wait for ever.
        static PrepareError notAFile() { return {Kind::NotAFile, {}}; }
        // Longer than any recording someone transcribes, even by the stream's own packets.
        static PrepareError tooLong() { return {Kind::TooLong, {}}; }
        static PrepareError noSpace() { return {Kind::NoSpace, {}}; }
        // An error of the decoder, encoder or file system, whose own text is the description.
        static PrepareError platform(QString text) { return {Kind::Platform, std::move(text)}; }

        [[nodiscard]] Kind kind() const { return _kind; }
        // The text that reaches the library.
        [[nodiscard]] QString description() const;

    private:
        PrepareError(Kind kind, QString detail) : _kind(kind), _detail(std::move(detail)) {}
        Kind _kind;
        QString _detail;
    };

    struct Outcome {
        std::vector<ChunkInfo> chunks; // in ascending seq, covering the file without gaps
        std::optional<PrepareError> error;
    };

    // Writes the range [start, end) of `source` as the file `fileName` in `folder`; on failure
    // nothing of it is left.
    using ExportChunk = std::function<std::optional<PrepareError>(const QString& source, const QString& folder,
                                                                  const QString& fileName, double start, double end)>;

    struct Options {
        double maxChunkSeconds = FileTranscriptionService::maxChunkSeconds;
        // A chunk at least twice this long is encoded in parts at once, with the built-in encoder.
        double minPartSeconds = FileTranscriptionService::minPartSeconds;
        qint64 maxChunkBytes = FileTranscriptionService::maxChunkBytes;
        ExportChunk exportChunk; // empty: decode and encode with FFmpeg
        // The bytes free in a folder; empty: asked of the file system.
        std::function<qint64(const QString& folder)> freeBytes;
        // Chunks written at once. 0: one a core up to maxParallelChunks with the built-in
        // encoder, and one at a time with a given exportChunk, which need not be thread-safe.
        // With more than one, freeBytes is still asked from one thread at a time.
        int parallelChunks = 0;
    };

    static constexpr int maxParallelChunks = 4;

    FileTranscriptionService();
    explicit FileTranscriptionService(Options options);

    // Returns at once; `completion` runs exactly once, on the main thread.
    void prepareChunks(const QString& path, std::function<void(Outcome)> completion) const;
    // The same work on the caller's thread. On failure every file of the request is gone.
    [[nodiscard]] Outcome prepareChunksSync(const QString& path) const;
    // Deletes the files that are chunks directly inside the private temporary folder; any
    // other path is refused and logged. Failures are ignored.
    void cleanup(const QStringList& paths) const;

    // Equal ranges of at most `maxSeconds` covering [0, duration]; the last ends at duration.
    [[nodiscard]] static std::vector<std::pair<double, double>> planRanges(double duration, double maxSeconds);
    [[nodiscard]] static QString chunkFileName(const QString& requestId, int seq);
    [[nodiscard]] static bool isChunkFileName(const QString& fileName);
    // Encodes a long range in as many parts at once as the built-in exporter writes chunks.
    [[nodiscard]] static std::optional<PrepareError>
    exportWithFfmpeg(const QString& source, const QString& folder, const QString& fileName, double start, double end);

private:
    // Deletes without the log line; the paths are this request's own.
    static void removeFiles(const std::vector<ChunkInfo>& chunks);
    // The length to plan by, or why the file cannot be cut.
    [[nodiscard]] static std::variant<double, PrepareError> plannedDuration(const QString& path);
    [[nodiscard]] Outcome cut(const QString& path, double duration, const QString& folder) const;
    [[nodiscard]] static int builtInParallelism();
    // Up to `maxParts` parts of at least `minPartSeconds`, encoded at once.
    [[nodiscard]] static std::optional<PrepareError> exportInParts(const QString& source, const QString& folder,
                                                                   const QString& fileName, double start, double end,
                                                                   double minPartSeconds, int maxParts);
    [[nodiscard]] int chunksAtOnce() const;
    [[nodiscard]] qint64 freeBytes(const QString& folder) const;
    // Writes all of `plan` at once; see the definition.
    [[nodiscard]] std::optional<PrepareError> writeAtOnce(const QString& path, const QString& folder,
                                                          const QString& requestId,
                                                          std::deque<std::pair<double, double>>& plan,
                                                          std::vector<ChunkInfo>& chunks, int atOnce,
                                                          const ExportChunk& exportChunk) const;

    Options _options;
    bool _builtInExporter = false;
};

} // namespace vesk::host
