/*
 * Feeds the recorder a decoded file or silence at the pace of the scheduler's clock. openCapture()
 * marks the start, and pump() hands consume() the frames due since the last call.
 */
#include "platform/media/file_fed_recorder.h"

#include <QtGlobal>

#include <algorithm>

namespace vesk::platform::media {

FileFedRecorder::FileFedRecorder(engine::Scheduler& scheduler, QObject* parent) : AudioRecorder(scheduler, parent) {
    const QString path = qEnvironmentVariable("VESK_HEADLESS_MICROPHONE");
    if (!path.isEmpty()) (void)setInputFile(path);
}

// The base destructor could no longer reach this class's closeCapture().
FileFedRecorder::~FileFedRecorder() { stop(); }

MediaStatus FileFedRecorder::setInputFile(const QString& path) {
    if (path.isEmpty()) {
        _input.reset();
        return {};
    }
    DecodeResult decoded = decodeAudioFile(path, kSampleRate, kChannels);
    if (!decoded.pcm) return decoded.status;
    _input = std::make_shared<const PcmBuffer>(std::move(*decoded.pcm));
    return {};
}

MediaStatus FileFedRecorder::openCapture() {
    // A failure is used up by the start it fails.
    if (_failure) {
        MediaStatus failed = MediaStatus::failure(std::move(*_failure));
        _failure.reset();
        return failed;
    }
    _startedAt = scheduler().now();
    _fed = 0;
    return {};
}

void FileFedRecorder::pump() {
    // Counted from the start so rounding never adds up: at 44100 Hz, 5 ms gives 220 frames and 10
    // ms gives 441.
    const qint64 due = (scheduler().now() - _startedAt).count() * kSampleRate / 1000;
    const qint64 frames = due - _fed;
    if (frames <= 0) return;
    // Zeroed first, so frames past the file's end stay silent.
    _chunk.assign(size_t(frames * kChannels), 0.0f);
    if (_input && _fed < _input->frames()) {
        const qint64 available = std::min(frames, _input->frames() - _fed);
        std::copy_n(_input->samples.begin() + _fed * kChannels, available * kChannels, _chunk.begin());
    }
    _fed = due;
    consume(_chunk.data(), frames);
}

} // namespace vesk::platform::media
