/*
 * Plays sound files through one output stream that is opened for the first sound and stopped again
 * when idle. play() takes a file through decoded(), which answers from a cache where it can, calls
 * ensureStreaming() and hands the samples to the mixer as a voice. From then on the sink pulls
 * mixed audio through MixerDevice at its own pace. Each successful play() also posts a check that
 * stops the sink if no voice is left by then.
 */
#include "platform/media/audio_sink_output.h"

#include "engine/scheduler.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QFileInfo>
#include <QIODevice>
#include <QMediaDevices>

namespace vesk::platform::media {

namespace {
constexpr int kRate = 48000;
constexpr int kChannels = 2;
// Short cues are decoded once; a changed file is decoded again.
constexpr size_t kCacheSize = 16;
// The stream stays open this long after the last sound, so close cues reuse it.
constexpr qint64 kIdleCloseMs = 2000;
} // namespace

// What the sink pulls from: the mixer's output, endless, silence when idle.
class MixerDevice final : public QIODevice {
public:
    explicit MixerDevice(SoundMixer& mixer, QObject* parent) : QIODevice(parent), _mixer(mixer) {}
    [[nodiscard]] bool isSequential() const override { return true; }
    // A fixed 64 KiB on top of the base class's count, so the sink does not take the endless
    // source for an empty one.
    [[nodiscard]] qint64 bytesAvailable() const override { return (1 << 16) + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxlen) override {
        // Whole frames only: 16-bit stereo takes 4 bytes a frame, so a request for 4098 bytes
        // renders 1024 frames and returns 4096.
        const qint64 frameBytes = qint64(sizeof(qint16)) * _mixer.channels();
        const qint64 frames = maxlen / frameBytes;
        if (frames <= 0) return 0;
        _mixer.render(reinterpret_cast<qint16*>(data), frames);
        return frames * frameBytes;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    SoundMixer& _mixer;
};

AudioSinkOutput::AudioSinkOutput(engine::Scheduler& scheduler, QObject* parent)
    : QObject(parent), _scheduler(scheduler), _mixer(std::make_unique<SoundMixer>(kRate, kChannels)) {}

AudioSinkOutput::~AudioSinkOutput() {
    *_alive = false;
    // The sink goes before the mixer it pulls from. Members are destroyed before QObject deletes
    // its children, so a sink left to its parent would outlive the mixer.
    if (_sink) {
        _sink->stop();
        delete _sink;
    }
}

std::shared_ptr<const PcmBuffer> AudioSinkOutput::decoded(const QString& path, QString& error) {
    const QFileInfo info(path);
    const QString key = info.absoluteFilePath();
    auto it = _cache.find(key);
    if (it != _cache.end() && it->second.modified == info.lastModified()) return it->second.pcm;
    DecodeResult result = decodeAudioFile(key, _mixer->sampleRate(), _mixer->channels());
    if (!result.pcm) {
        error = result.error;
        return nullptr;
    }
    // The whole cache is dropped at the limit; buffers already handed out live on through their
    // shared pointers.
    if (_cache.size() >= kCacheSize) _cache.clear();
    auto pcm = std::make_shared<const PcmBuffer>(std::move(*result.pcm));
    _cache[key] = Cached{info.lastModified(), pcm};
    return pcm;
}

QString AudioSinkOutput::ensureStreaming() {
    if (_sink && _sink->state() != QAudio::StoppedState) return {};
    if (!_sink) {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) return QStringLiteral("no audio output device");
        QAudioFormat format;
        format.setSampleRate(kRate);
        format.setChannelCount(kChannels);
        format.setSampleFormat(QAudioFormat::Int16);
        _sink = new QAudioSink(device, format, this);
        // The backend's own buffer size: smaller ones stall Qt 6.4's PulseAudio sink.
        _device = new MixerDevice(*_mixer, this);
        _device->open(QIODevice::ReadOnly);
    }
    _sink->start(_device);
    if (_sink->error() != QAudio::NoError) return QStringLiteral("the audio output could not be opened");
    return {};
}

bool AudioSinkOutput::isStreaming() const { return _sink && _sink->state() != QAudio::StoppedState; }

PlayResult AudioSinkOutput::play(const QString& path, float volume) {
    QString error;
    auto pcm = decoded(path, error);
    if (!pcm) return {0, error};
    if (QString e = ensureStreaming(); !e.isEmpty()) return {0, e};
    const int voice = _mixer->add(pcm, volume);
    // A sound of 1500 ms is checked after 3500 ms. If a later sound is still playing by then, the
    // stream stays open and that sound's own check comes after it.
    scheduleIdleCheck(pcm->durationMs() + kIdleCloseMs);
    return {voice, {}};
}

void AudioSinkOutput::scheduleIdleCheck(qint64 afterMs) {
    // The weak pointer expires with the object, so a check that fires after destruction touches
    // nothing.
    _scheduler.postDelayed(std::chrono::milliseconds(afterMs), [this, alive = std::weak_ptr<bool>(_alive)] {
        if (alive.expired() || !_sink) return;
        if (_mixer->activeVoices() == 0) _sink->stop();
    });
}

void AudioSinkOutput::stop(int voice) { _mixer->stop(voice); }

bool AudioSinkOutput::isPlaying(int voice) const { return _mixer->isPlaying(voice); }

} // namespace vesk::platform::media
