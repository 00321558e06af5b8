#include "platform/media/audio_recorder.h"

#include "platform/media/aac_file_writer.h"
#include "platform/media/file_fed_recorder.h"
#include "platform/media/microphone_recorder.h"
#include "private_files/private_temp_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

namespace vesk::platform::media {

namespace {

// Every recording replaces the last one at the same name. Only a file or a link is
// removed (a link itself, never what it points to); anything else makes the exclusive
// creation fail.
private_files::ExclusiveFile createFresh(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        ::unlink(native.constData());
    const QFileInfo info(path);
    return private_files::createExclusiveFile(info.absolutePath(), info.fileName());
}

} // namespace

AudioRecorder::AudioRecorder(engine::Scheduler& scheduler, QObject* parent) : QObject(parent), _scheduler(scheduler) {}

// A backend stops its own recording in its destructor, while its source still exists;
// this only closes the file of one that did not.
AudioRecorder::~AudioRecorder() {
    _levelTask.cancel();
    if (_writer) (void)_writer->finish();
}

MediaStatus AudioRecorder::start(const QString& path, std::chrono::milliseconds limit) {
    if (isRecording()) stop();
    _limitFrames = limit.count() > 0 ? limit.count() * kSampleRate / 1000 : 0;

    private_files::ExclusiveFile file = createFresh(path);
    if (!file.ok()) return MediaStatus::failure(QStringLiteral("the recording file could not be created"));
    auto writer = AacFileWriter::open(std::move(file.file), {kSampleRate, kChannels});
    const QByteArray native = QFile::encodeName(path);
    if (!writer) {
        ::unlink(native.constData());
        return MediaStatus::failure(QStringLiteral("the encoder could not be opened: ") + writer.message());
    }
    _writer = std::move(writer.value());
    _path = path;
    MediaStatus opened = openWithMeter(kLevelInterval);
    if (!opened) {
        _writer.reset();
        ::unlink(native.constData());
    }
    return opened;
}

MediaStatus AudioRecorder::startMetering(std::chrono::milliseconds interval) {
    if (isRecording()) stop();
    _limitFrames = 0;
    return openWithMeter(interval);
}

MediaStatus AudioRecorder::openWithMeter(std::chrono::milliseconds interval) {
    ++_generation;
    _frames = 0;
    _ending = false;
    _sumSquares = 0;
    _meteredFrames = 0;
    _levelDb = kSilenceDb;
    _levelInterval = interval;
    MediaStatus opened = openCapture();
    if (!opened) return opened;
    _capturing = true;
    scheduleLevel();
    return {};
}

bool AudioRecorder::stop() {
    if (!_capturing) return true;
    return finishRecording();
}

bool AudioRecorder::finishRecording() {
    _levelTask.cancel();
    ++_generation;
    // The source's last samples still go into the file.
    closeCapture();
    _capturing = false;
    auto writer = std::move(_writer);
    return !writer || writer->finish().ok();
}

std::chrono::milliseconds AudioRecorder::recordedDuration() const {
    return std::chrono::milliseconds(_frames * 1000 / kSampleRate);
}

void AudioRecorder::consume(const float* samples, qint64 frames) {
    if (!_capturing || _ending || frames <= 0) return;
    qint64 take = frames;
    bool atLimit = false;
    if (_limitFrames > 0 && _frames + take >= _limitFrames) {
        take = _limitFrames - _frames;
        atLimit = true;
    }
    if (take > 0) {
        const bool first = _frames == 0;
        for (qint64 i = 0; i < take * kChannels; ++i) _sumSquares += double(samples[i]) * samples[i];
        _meteredFrames += take;
        if (_writer) {
            if (const MediaStatus written = _writer->write(samples, take); !written) {
                _ending = true;
                postEnd(false, QStringLiteral("the recording file could not be written: ") + written.message());
                return;
            }
        }
        _frames += take;
        // Told from the event loop: the samples may come in while stop() takes the last ones.
        if (first) {
            _scheduler.post([self = QPointer<AudioRecorder>(this), generation = _generation] {
                if (self && self->_generation == generation) emit self->firstFrameCaptured();
            });
        }
    }
    if (atLimit) {
        _ending = true;
        postEnd(true, {});
    }
}

void AudioRecorder::captureFailed(const QString& reason) {
    if (_capturing) postEnd(false, reason);
}

// Ending from inside the source's own callbacks could pull the source away under them;
// the end runs from the event loop instead, unless a stop() or a new start() came first.
void AudioRecorder::postEnd(bool atLimit, const QString& reason) {
    _scheduler.post([self = QPointer<AudioRecorder>(this), generation = _generation, atLimit, reason] {
        if (!self || self->_generation != generation || !self->_capturing) return;
        self->finishRecording();
        if (atLimit) emit self->limitReached();
        else emit self->failed(reason);
    });
}

void AudioRecorder::scheduleLevel() {
    _levelTask =
        _scheduler.postDelayed(_levelInterval, [self = QPointer<AudioRecorder>(this), generation = _generation] {
            if (!self || self->_generation != generation || !self->_capturing) return;
            self->pump();
            if (self->_meteredFrames > 0) {
                const double meanSquare = self->_sumSquares / double(self->_meteredFrames * kChannels);
                self->_levelDb = meanSquare > 0 ? std::max(kSilenceDb, 10.0 * std::log10(meanSquare)) : kSilenceDb;
                self->_sumSquares = 0;
                self->_meteredFrames = 0;
            }
            self->scheduleLevel();
            emit self->levelMeasured(self->_levelDb);
        });
}

std::unique_ptr<AudioRecorder> createAudioRecorder(BackendKind kind, engine::Scheduler& scheduler) {
    if (kind == BackendKind::Headless) return std::make_unique<FileFedRecorder>(scheduler);
    return std::make_unique<MicrophoneRecorder>(scheduler);
}

} // namespace vesk::platform::media
