/*
 * Turns one audio or video file into a series of small audio files in a private temporary folder
 * and later deletes them on request. A job runs on a pool thread: the length is checked and
 * divided into equal ranges, each range is exported to a file, and the outcome is posted back to
 * the application's thread. Chunks are first written side by side where that is allowed; once one
 * comes out too large, the rest go one by one, with halving. On an error the chunks already
 * written for that request are removed. Names built by chunkFileName must keep matching
 * isChunkFileName, or cleanup refuses them.
 */
#include "host/file_transcription_service.h"

#include "engine/log.h"
#include "host/chunk_parts.h"
#include "platform/media/aac_encoder.h"
#include "platform/media/audio_track_reader.h"
#include "platform/media/m4a_muxer.h"
#include "private_files/private_temp_dir.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUuid>

#include <QThread>

#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::host {

namespace {

using Error = FileTranscriptionService::PrepareError;

// What an exception says names a class or library: the log keeps it, the user reads a plain detail.
Error unexpectedExportFailure(const std::exception& e) {
    engine::logLine(QStringLiteral("[FileTranscription] chunk export error: ") + QString::fromLocal8Bit(e.what()));
    return Error::exportFailed(QStringLiteral("unexpected error"));
}

constexpr int kChunkSampleRate = platform::media::AudioTrackReader::kSampleRate;
constexpr int kChunkBitRate = 32000;

const char* describe(private_files::ExclusiveFileError error) {
    switch (error) {
    case private_files::ExclusiveFileError::None: return "ok";
    case private_files::ExclusiveFileError::NoFolder: return "no private temporary folder";
    case private_files::ExclusiveFileError::BadName: return "bad file name";
    case private_files::ExclusiveFileError::Exists: return "the file exists";
    case private_files::ExclusiveFileError::CannotCreate: return "cannot create the file";
    }
    return "unknown";
}

// The bytes an unprivileged writer may still use in the folder, or -1 when unknown.
qint64 freeBytesIn(const QString& folder) {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0) return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// What a chunk of the range may take on disk: its bit rate with room for the encoder's
// overshoot, and the container.
double expectedBytes(double start, double end) { return (end - start) * (kChunkBitRate / 8.0) * 1.25 + 1024.0 * 1024.0; }

} // namespace

QString FileTranscriptionService::PrepareError::description() const {
    switch (_kind) {
    case Kind::ReaderSetupFailed: return QStringLiteral("Audio reader failed to start: ") + _detail;
    case Kind::WriterSetupFailed: return QStringLiteral("Audio writer failed to start: ") + _detail;
    case Kind::ExportFailed: return QStringLiteral("Audio export failed: ") + _detail;
    case Kind::FileNotFound: return QStringLiteral("File not found.");
    case Kind::NoAudioTrack: return QStringLiteral("The selected file does not contain an audio track.");
    case Kind::ZeroDuration: return QStringLiteral("The selected file has zero duration.");
    case Kind::NotAFile: return QStringLiteral("The selected item is not a regular file.");
    case Kind::TooLong: return QStringLiteral("The selected file is longer than 48 hours and cannot be transcribed.");
    case Kind::NoSpace: return QStringLiteral("There is not enough free disk space to prepare the file for transcription.");
    case Kind::Platform: return _detail;
    }
    return _detail;
}

FileTranscriptionService::FileTranscriptionService() : FileTranscriptionService(Options{}) {}

FileTranscriptionService::FileTranscriptionService(Options options) : _options(std::move(options)) {
    // An empty exporter selects the built-in one. The flag matters later: cut then calls
    // exportInParts with a thread share of its own choosing, whereas a supplied exporter is called
    // as it is.
    if (!_options.exportChunk) {
        _options.exportChunk = &FileTranscriptionService::exportWithFfmpeg;
        _builtInExporter = true;
    }
}

int FileTranscriptionService::builtInParallelism() { return std::clamp(QThread::idealThreadCount(), 1, maxParallelChunks); }

int FileTranscriptionService::chunksAtOnce() const {
    // A positive setting wins. Without one, a supplied exporter runs one chunk at a time, and the
    // built-in one as many as there are threads, up to maxParallelChunks.
    if (_options.parallelChunks > 0) return _options.parallelChunks;
    if (!_builtInExporter) return 1;
    return builtInParallelism();
}

qint64 FileTranscriptionService::freeBytes(const QString& folder) const {
    return _options.freeBytes ? _options.freeBytes(folder) : freeBytesIn(folder);
}

void FileTranscriptionService::prepareChunks(const QString& path, std::function<void(Outcome)> completion) const {
    auto done = std::make_shared<std::function<void(Outcome)>>(std::move(completion));
    // The job works on a copy of the service, so the caller may destroy its own while the pool is
    // busy.
    QThreadPool::globalInstance()->start([service = *this, path, done] {
        auto outcome = std::make_shared<Outcome>();
        // Nothing may leave the pool thread: the completion runs whatever happened.
        try {
            *outcome = service.prepareChunksSync(path);
        } catch (...) {
            *outcome = Outcome{{}, Error::exportFailed(QStringLiteral("unexpected error"))};
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done, outcome] { (*done)(std::move(*outcome)); }, Qt::QueuedConnection);
    });
}

std::vector<std::pair<double, double>> FileTranscriptionService::planRanges(double duration, double maxSeconds) {
    // The count is rounded up and the length shared equally: 1500 s with a limit of 600 gives 3
    // ranges of 500 s, not two full ones and a short rest. The caller must pass a finite duration
    // and a positive limit.
    const auto count = std::max<long long>(1, static_cast<long long>(std::ceil(duration / maxSeconds)));
    const double slice = duration / double(count);
    std::vector<std::pair<double, double>> ranges;
    ranges.reserve(std::size_t(count));
    for (long long i = 0; i < count; ++i) {
        const double start = double(i) * slice;
        // The last range ends at the duration itself, so rounding in the slices cannot cut off the
        // tail.
        ranges.emplace_back(start, i + 1 == count ? duration : start + slice);
    }
    return ranges;
}

QString FileTranscriptionService::chunkFileName(const QString& requestId, int seq) {
    return QStringLiteral("veskvoice_chunk_") + requestId + QLatin1Char('_') + QString::number(seq)
           + QStringLiteral(".m4a");
}

bool FileTranscriptionService::isChunkFileName(const QString& fileName) {
    // Hex digits must be upper case and the number has no leading zero: names ending in `_0.m4a`
    // or `_12.m4a` pass, `_012.m4a` does not. A change to chunkFileName has to be made here too.
    static const QRegularExpression pattern(QStringLiteral(
        "^veskvoice_chunk_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}_(0|[1-9][0-9]*)\\.m4a$"));
    return pattern.match(fileName).hasMatch();
}

std::variant<double, FileTranscriptionService::PrepareError>
FileTranscriptionService::plannedDuration(const QString& path) {
    const QFileInfo info(path);
    // Existence is tested first, because a missing path is not a regular file either and would get
    // the wrong message.
    if (!info.exists()) return Error::fileNotFound();
    if (!info.isFile()) return Error::notAFile();
    platform::media::AudioTrackReader probe;
    // What cannot be read as media has no length either.
    if (!probe.open(path)) return Error::zeroDuration();
    double duration = probe.durationSeconds();
    if (!std::isfinite(duration) || duration <= 0) return Error::zeroDuration();
    if (!probe.hasAudio()) return Error::noAudioTrack();
    if (probe.sampleRate() < minSampleRate)
        return Error::readerSetupFailed(QStringLiteral("a sample rate of %1 Hz is too low").arg(probe.sampleRate()));
    // A header may claim any length; one longer than a day or two, or than the file's size can
    // hold, is checked against the stream's own packets.
    if (duration > maxFileSeconds || double(info.size()) / duration < minBytesPerSecond) {
        // The measured length replaces the claimed one, and the limit below is applied to it: a
        // short file with an inflated header passes, one that really runs too long does not.
        duration = probe.measureAudioSeconds();
        if (!std::isfinite(duration) || duration <= 0) return Error::zeroDuration();
    }
    if (duration > maxFileSeconds) return Error::tooLong();
    return duration;
}

FileTranscriptionService::Outcome FileTranscriptionService::prepareChunksSync(const QString& path) const {
    const auto duration = plannedDuration(path);
    if (const auto* error = std::get_if<Error>(&duration)) return {{}, *error};
    const private_files::TempDirCheck folder = private_files::PrivateTempDir::locate();
    if (!folder.ok())
        return {{},
                Error::writerSetupFailed(QStringLiteral("the private temporary folder is unusable: ")
                                         + QString::fromLatin1(private_files::PrivateTempDir::describe(folder.error)))};
    return cut(path, std::get<double>(duration), folder.path);
}

FileTranscriptionService::Outcome FileTranscriptionService::cut(const QString& path, double duration,
                                                                const QString& folder) const {
    const auto planned = planRanges(duration, _options.maxChunkSeconds);
    std::deque<std::pair<double, double>> plan(planned.begin(), planned.end());
    // One identifier serves all chunks of the request. It is made upper case to fit
    // isChunkFileName.
    const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::vector<ChunkInfo> chunks;
    // The built-in encoder splits the pool between the chunks written at the same time: a long
    // chunk alone is encoded in as many parts at once as the pool has threads.
    const auto exporter = [&](int chunksAtATime) -> ExportChunk {
        if (!_builtInExporter) return _options.exportChunk;
        // With 8 threads and 4 chunks at a time each chunk gets up to 2 parts; a chunk written
        // alone gets up to 8. The division rounds down but is kept at 1 or more. Both values are
        // captured by copy, so the returned function does not lean on this call's locals.
        return [minPart = _options.minPartSeconds, parts = std::max(1, chunksAtOnce() / chunksAtATime)](
                   const QString& source, const QString& into, const QString& name, double from, double to) {
            return exportInParts(source, into, name, from, to, minPart, parts);
        };
    };
    if (const int atOnce = std::min(chunksAtOnce(), int(plan.size())); atOnce > 1) {
        // On failure writeAtOnce has removed its own files and added nothing to `chunks`, so there
        // is nothing left to delete here.
        if (std::optional<Error> error = writeAtOnce(path, folder, requestId, plan, chunks, atOnce, exporter(atOnce)))
            return {{}, std::move(error)};
    }
    const ExportChunk exportChunk = exporter(1);
    // Chunk by chunk: what is left once a chunk had to be halved, or everything.
    int seq = int(chunks.size());
    // Declared outside the try block so that the handler can delete the chunk that was being
    // written when something threw.
    QString output;
    try {
        while (!plan.empty()) {
            const auto [start, end] = plan.front();
            plan.pop_front();
            const QString name = chunkFileName(requestId, seq);
            output = folder + QLatin1Char('/') + name;
            // A file already under this name would make the exclusive creation in exportInParts
            // fail.
            QFile::remove(output);
            // The temporary folder is often small and in memory: a chunk that cannot fit is not begun.
            const qint64 free = freeBytes(folder);
            // An unknown amount, -1, skips the test. A 600 s range counts as 600 * 4000 * 1.25 +
            // 1048576 = 4048576 bytes.
            if (free >= 0 && double(free) < expectedBytes(start, end)) {
                removeFiles(chunks);
                return {{}, Error::noSpace()};
            }
            if (std::optional<Error> error = exportChunk(path, folder, name, start, end)) {
                QFile::remove(output);
                removeFiles(chunks);
                return {{}, std::move(error)};
            }
            const QFileInfo written(output);
            // A file whose size cannot be read is taken as written.
            if (written.exists() && written.size() > _options.maxChunkBytes && end - start > 1.0) {
                // The number is not advanced, so the first half takes over the name of the chunk
                // just deleted. A range of one second or less is kept whatever its size, which
                // ends the halving.
                QFile::remove(output);
                const double mid = start + (end - start) * 0.5;
                // The later half goes in first, leaving the earlier one in front: 600 to 1200
                // becomes 600 to 900, then 900 to 1200, and the chunks stay in time order.
                plan.emplace_front(mid, end);
                plan.emplace_front(start, mid);
                continue;
            }
            chunks.push_back(ChunkInfo{seq, output, end - start});
            ++seq;
        }
    } catch (const std::exception& e) {
        if (!output.isEmpty()) QFile::remove(output);
        removeFiles(chunks);
        return {{}, unexpectedExportFailure(e)};
    }
    return {std::move(chunks), std::nullopt};
}

// Every planned range is written at once, up to `atOnce` at a time, under the number it has
// when no chunk needs halving, which is nearly always. The chunks are then taken in order up to
// the first one that came out too large: it and those after it are deleted and stay in `plan`
// for the chunk-by-chunk loop, which numbers the halves. On an error nothing of the request is
// left and the first failing chunk's error is the answer.
std::optional<FileTranscriptionService::PrepareError>
FileTranscriptionService::writeAtOnce(const QString& path, const QString& folder, const QString& requestId,
                                      std::deque<std::pair<double, double>>& plan, std::vector<ChunkInfo>& chunks,
                                      int atOnce, const ExportChunk& exportChunk) const {
    const std::vector<std::pair<double, double>> ranges(plan.begin(), plan.end());
    const std::size_t count = ranges.size();
    const auto output = [&](std::size_t i) {
        return folder + QLatin1Char('/') + chunkFileName(requestId, int(i));
    };
    // Each slot is written by the one worker that claimed its index, and the others' slots are
    // read only after the joins, so the results need no lock.
    std::vector<std::optional<Error>> results(count);
    // char rather than bool: vector<bool> packs its flags into shared words, and workers setting
    // neighbouring ones would race.
    std::vector<char> begun(count, 0);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex spaceLock;
    double spaceClaimed = 0; // by the chunks being written
    const auto work = [&] {
        while (!stop) {
            // The counter hands out each index once, in order. It can run past count, which is why
            // the bound is tested after taking a number.
            const std::size_t i = next++;
            if (i >= count) return;
            const auto [start, end] = ranges[i];
            const double expected = expectedBytes(start, end);
            {
                const std::lock_guard lock(spaceLock);
                // A worker that took its range while another was being refused begins nothing.
                if (stop) return;
                // Space is tested and claimed under one lock, or two workers could both count on
                // the same free bytes. With three claims of 4048576 bytes open, a fourth such
                // chunk needs 16194304 bytes free. What running chunks have written is gone from
                // the free figure yet still claimed, so the test leans towards refusing.
                const qint64 free = freeBytes(folder);
                if (free >= 0 && double(free) < spaceClaimed + expected) {
                    results[i] = Error::noSpace();
                    stop = true;
                    return;
                }
                spaceClaimed += expected;
            }
            // Set before the file is touched, so that removeFrom later deletes just the names this
            // call may have written.
            begun[i] = 1;
            QFile::remove(output(i));
            try {
                results[i] = exportChunk(path, folder, chunkFileName(requestId, int(i)), start, end);
            } catch (const std::exception& e) {
                results[i] = unexpectedExportFailure(e);
            } catch (...) {
                results[i] = Error::exportFailed(QStringLiteral("unexpected error"));
            }
            {
                const std::lock_guard lock(spaceLock);
                spaceClaimed -= expected;
            }
            // Chunks under way are not interrupted; the other workers see the flag before they
            // begin their next range.
            if (results[i]) stop = true;
        }
    };
    std::vector<std::thread> workers;
    // The calling thread is a worker too, so atOnce - 1 threads are added. They are joined before
    // results or files are looked at.
    for (int w = 1; w < atOnce; ++w) workers.emplace_back(work);
    work();
    for (std::thread& worker : workers) worker.join();

    const auto removeFrom = [&](std::size_t first) {
        for (std::size_t i = first; i < count; ++i)
            if (begun[i]) QFile::remove(output(i));
    };
    // Ranges are begun in order, so one never begun lies after every error.
    for (std::size_t i = 0; i < count; ++i) {
        // The lowest-numbered error is returned, not the one that came first in time, and the
        // files of ranges that succeeded go as well.
        if (results[i]) {
            removeFrom(0);
            return results[i];
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto [start, end] = ranges[i];
        const QFileInfo written(output(i));
        if (written.exists() && written.size() > _options.maxChunkBytes && end - start > 1.0) {
            // With 5 ranges and range 2 too large, chunks 0 and 1 are kept, files 2 to 4 are
            // deleted, and the plan keeps ranges 2 to 4. cut then goes on numbering at 2.
            removeFrom(i);
            plan.erase(plan.begin(), plan.begin() + qsizetype(i));
            return std::nullopt;
        }
        chunks.push_back(ChunkInfo{int(i), output(i), end - start});
    }
    plan.clear();
    return std::nullopt;
}

std::optional<FileTranscriptionService::PrepareError>
FileTranscriptionService::exportWithFfmpeg(const QString& source, const QString& folder, const QString& fileName,
                                           double start, double end) {
    return exportInParts(source, folder, fileName, start, end, minPartSeconds, builtInParallelism());
}

// A long chunk is encoded in parts at once, each read by a reader and coded by an encoder of its
// own on threads of its own, their packets joined in order into the one file; see planChunkParts.
std::optional<FileTranscriptionService::PrepareError>
FileTranscriptionService::exportInParts(const QString& source, const QString& folder, const QString& fileName,
                                        double start, double end, double minPartSeconds, int maxParts) {
    using namespace platform::media;
    // The source is opened and made ready before the output is created, so a source that fails
    // here leaves no file to delete.
    auto firstReader = std::make_unique<AudioTrackReader>();
    if (MediaStatus e = firstReader->open(source); !e) return Error::readerSetupFailed(e.message());
    if (!firstReader->hasAudio()) return Error::noAudioTrack();
    if (MediaStatus e = firstReader->prepareDecoding(); !e) return Error::readerSetupFailed(e.message());

    private_files::ExclusiveFile created = private_files::createExclusiveFile(folder, fileName);
    if (!created.ok()) return Error::writerSetupFailed(QString::fromLatin1(describe(created.error)));
    const QString output = folder + QLatin1Char('/') + fileName;
    std::vector<std::unique_ptr<AacEncoder>> encoders;
    std::unique_ptr<M4aMuxer> muxer;
    // The muxer goes first because it was opened on this file; then the file is closed and deleted
    // by name. An error return after the creation has to pass through here, or a partial chunk
    // stays behind.
    const auto failed = [&](Error error) {
        muxer.reset();
        created.file->close();
        QFile::remove(output);
        return error;
    };
    const auto openEncoder = [&]() -> std::optional<Error> {
        auto opened = AacEncoder::open({kChunkSampleRate, 1, kChunkBitRate});
        if (!opened) return Error::writerSetupFailed(opened.message());
        encoders.push_back(std::move(opened.value()));
        return std::nullopt;
    };
    // One encoder is needed before the plan, since the parts are laid out by its frame size and
    // priming.
    if (std::optional<Error> error = openEncoder()) return failed(*error);
    // Encoders are held by pointer, so adding more to the vector does not move the one this track
    // belongs to.
    const AacTrack& track = encoders.front()->track();
    const std::vector<ChunkPart> parts =
        planChunkParts(AudioTrackReader::sampleCount(start, end), encoders.front()->frameSize(), track.priming,
                       qint64(minPartSeconds * kChunkSampleRate), maxParts);
    while (encoders.size() < parts.size())
        if (std::optional<Error> error = openEncoder()) return failed(*error);
    // The file is opened with the first encoder's track for the packets of all parts, so the
    // encoders have to share the same settings.
    auto muxed = M4aMuxer::open(*created.file, track);
    if (!muxed) return failed(Error::writerSetupFailed(muxed.message()));
    muxer = std::move(muxed.value());

    // The parts after the first begin their resampler in step with the first part's.
    std::optional<AudioTrackReader::InputSample> firstFrame;
    if (parts.size() > 1) {
        AudioTrackReader probe;
        // A probe that fails is not an error: firstFrame stays empty and the later parts go ahead
        // without it.
        if (probe.open(source)) {
            if (auto at = probe.firstFrameFrom(start)) firstFrame = at.value();
        }
    }
    PacketJoiner joiner(*muxer, parts.size());
    const qint64 first = AudioTrackReader::sampleIndex(start);
    std::atomic<bool> stop{false};
    std::optional<Error> firstError;
    // The exchange lets one thread through to write firstError, which is read after the joins, so
    // no lock is needed. The same flag is passed to pumpRange for the parts still running.
    const auto fail = [&](Error error) {
        // Only the first failure is told; the others stopped because of it.
        if (bool expected = false; stop.compare_exchange_strong(expected, true)) firstError = std::move(error);
    };
    const auto runPartOf = [&](std::size_t i) {
        if (stop) return;
        const ChunkPart& part = parts[i];
        const bool last = i + 1 == parts.size();
        // Part 0 takes over the reader opened above; each other part needs its own to read
        // elsewhere in the source at the same time.
        std::unique_ptr<AudioTrackReader> reader = i == 0 ? std::move(firstReader) : std::make_unique<AudioTrackReader>();
        if (i > 0) {
            MediaStatus opened = reader->open(source);
            if (opened) opened = reader->prepareDecoding();
            if (!opened) return fail(Error::readerSetupFailed(opened.message()));
        }
        // Part positions are sample counts from the start of the chunk; adding `first` and
        // dividing by the rate gives seconds in the source. The outer edges use start and end
        // themselves, so no rounding is added there.
        const double from = i == 0 ? start : double(first + part.readFrom) / kChunkSampleRate;
        const double to = last ? end : double(first + part.readTo) / kChunkSampleRate;
        AacEncoder& encoder = *encoders[i];
        qint64 index = 0;
        const AacEncoder::PacketSink sink = [&](AacPacket&& packet) -> MediaStatus {
            const qint64 n = index++;
            // With 2 packets to skip and 100 to keep, packets 2 to 101 reach the joiner and the
            // rest are dropped; a negative keepPackets keeps everything after the skipped ones. A
            // dropped packet reports success, as the encoder has to carry on.
            if (n < part.skipPackets || (part.keepPackets >= 0 && n >= part.skipPackets + part.keepPackets)) return {};
            return joiner.add(i, std::move(packet));
        };
        MediaStatus done = pumpRange(
            *reader, from, to, i == 0 ? std::nullopt : firstFrame,
            [&](const float* samples, qint64 frames) { return encoder.write(samples, frames, sink); }, stop);
        // Packets that come out while the encoder is finishing go through the same sink, so the
        // part can be declared complete only afterwards.
        if (done) done = encoder.finish(sink);
        if (done) done = joiner.finishPart(i);
        if (!done) fail(Error::platform(done.message()));
    };
    // Nothing may leave a part's thread.
    const auto runPart = [&](std::size_t i) noexcept {
        try {
            runPartOf(i);
        } catch (const std::exception& e) {
            fail(unexpectedExportFailure(e));
        } catch (...) {
            fail(Error::exportFailed(QStringLiteral("unexpected error")));
        }
    };
    std::vector<std::thread> others;
    // If a thread cannot be started, those already running must still be joined, as destroying a
    // joinable thread ends the process. fail sets the flag, so part 0 returns at once and the
    // joins follow.
    try {
        for (std::size_t i = 1; i < parts.size(); ++i) others.emplace_back(runPart, i);
    } catch (const std::exception& e) {
        fail(unexpectedExportFailure(e));
    }
    runPart(0);
    for (std::thread& t : others) t.join();
    if (firstError) return failed(*firstError);
    // The muxer has to finish before the flush, and the flush is checked because a write held in
    // the buffer can fail as late as that.
    if (const MediaStatus finished = muxer->finish(); !finished) return failed(Error::platform(finished.message()));
    if (!created.file->flush()) return failed(Error::platform(created.file->errorString()));
    created.file->close();
    return std::nullopt;
}

void FileTranscriptionService::removeFiles(const std::vector<ChunkInfo>& chunks) {
    for (const ChunkInfo& chunk : chunks) QFile::remove(chunk.filePath);
}

void FileTranscriptionService::cleanup(const QStringList& paths) const {
    // canonicalFilePath is empty for a folder that does not exist, and then no path is accepted.
    const QString folder = QFileInfo(private_files::PrivateTempDir::path()).canonicalFilePath();
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // The folder is compared after resolving links and "..", the name as it stands.
        const bool ours = !folder.isEmpty() && info.isAbsolute() && isChunkFileName(info.fileName())
                          && QFileInfo(info.absolutePath()).canonicalFilePath() == folder;
        if (!ours) {
            engine::logLine(QStringLiteral("[FileTranscription] Refusing to delete a file that is not a chunk: ")
                            + path);
            continue;
        }
        // The path is removed as given, so a symbolic link in the folder is itself deleted and not
        // what it points to.
        QFile::remove(path);
    }
}

} // namespace vesk::host
