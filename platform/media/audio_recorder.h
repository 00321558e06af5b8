#pragma once

#include "platform/backend.h"
#include "platform/media/media_error.h"

#include "engine/scheduler.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace vesk::platform::media {

class AacFileWriter;

// Records the microphone as AAC, 16 kHz mono, into an M4A file, with level metering, or
// meters it alone. The backends differ only in where the samples come from; the file, the
// meter and the limit are handled here. Everything runs on the thread that owns the recorder.
class AudioRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kChannels = 1;
    static constexpr std::chrono::milliseconds kLevelInterval{50};
    // What the meter reports for silence.
    static constexpr double kSilenceDb = -160.0;

    ~AudioRecorder() override;

    // Creates the file at `path` exclusively with mode 0600 (a file left at that name by an
    // earlier recording is removed first) and records into it for at most `limit`. A running
    // recording is completed first. On failure nothing is left at the path.
    [[nodiscard]] MediaStatus start(const QString& path, std::chrono::milliseconds limit);
    // Captures for the meter alone, writing nothing anywhere, with a level every `interval`
    // until stop(). A running recording is completed first.
    [[nodiscard]] MediaStatus startMetering(std::chrono::milliseconds interval);
    // Stops capturing, encodes what was captured, writes the file's trailer and closes the
    // file, all before it returns. False when the file could not be completed; true and
    // nothing else when no recording runs (and for metering alone).
    bool stop();

    // Capturing, into a file or for the meter alone.
    [[nodiscard]] bool isRecording() const { return _capturing; }
    // Audio in the file so far.
    [[nodiscard]] std::chrono::milliseconds recordedDuration() const;
    // Average power of the last metering interval in dB of full scale (0 dB is a full-scale
    // square wave); kSilenceDb before any sound.
    [[nodiscard]] double averagePowerDb() const { return _levelDb; }

signals:
    // Every kLevelInterval while recording (or the metering interval), from the scheduler.
    void levelMeasured(double averagePowerDb);
    // The first captured audio of a recording reached the encoder (not told when the
    // recording ended meanwhile).
    void firstFrameCaptured();
    // The limit was reached: the file is complete and the recording has ended.
    void limitReached();
    // Capture broke off; what was recorded is kept in the completed file.
    void failed(const QString& reason);

protected:
    explicit AudioRecorder(engine::Scheduler& scheduler, QObject* parent = nullptr);

    // Opens the source of samples.
    virtual MediaStatus openCapture() = 0;
    // Hands everything captured so far to consume().
    virtual void pump() = 0;
    // Takes the last samples (through consume()) and closes the source.
    virtual void closeCapture() = 0;

    // Interleaved frames at kSampleRate and kChannels; frames past the limit are dropped
    // and end the recording.
    void consume(const float* samples, qint64 frames);
    // The source failed mid-recording: the file is completed and failed() follows.
    void captureFailed(const QString& reason);

    [[nodiscard]] engine::Scheduler& scheduler() const { return _scheduler; }
    [[nodiscard]] qint64 framesInFile() const { return _frames; }

private:
    [[nodiscard]] MediaStatus openWithMeter(std::chrono::milliseconds interval);
    bool finishRecording();
    void scheduleLevel();
    void postEnd(bool atLimit, const QString& reason);

    engine::Scheduler& _scheduler;
    bool _capturing = false;
    std::unique_ptr<AacFileWriter> _writer; // none while metering alone
    QString _path;
    qint64 _limitFrames = 0;
    qint64 _frames = 0;
    bool _ending = false;
    double _sumSquares = 0;
    qint64 _meteredFrames = 0;
    double _levelDb = kSilenceDb;
    std::chrono::milliseconds _levelInterval = kLevelInterval;
    engine::TaskHandle _levelTask;
    // Tells posted work of an earlier recording from the current one.
    quint64 _generation = 0;
};

// The recorder of a backend: the default microphone for x11, a sound file for headless.
[[nodiscard]] std::unique_ptr<AudioRecorder> createAudioRecorder(BackendKind kind, engine::Scheduler& scheduler);

} // namespace vesk::platform::media
