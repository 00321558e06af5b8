/*
 * Streams the mixer's output to the default audio device. start() builds a QAudioSink and the
 * MixerStream it pulls from, or restarts the pair it already has. The sink then asks for data at
 * its own pace, and readData() renders that much and converts it to 16 bits. stop() keeps both
 * objects, so a later start() with the same mixer reuses them.
 */
#include "platform/media/device_audio_sink.h"

#include "platform/media/audio_mixer.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::platform::media {

// What the sink pulls from: the mixer's output, endless, silence when idle.
class MixerStream final : public QIODevice {
public:
    MixerStream(AudioMixer& mixer, QObject* parent) : QIODevice(parent), _mixer(mixer) {}
    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] qint64 bytesAvailable() const override { return (1 << 16) + QIODevice::bytesAvailable(); }
    [[nodiscard]] AudioMixer& mixer() const { return _mixer; }

protected:
    qint64 readData(char* data, qint64 maxlen) override {
        const int channels = _mixer.channels();
        const qint64 frameBytes = qint64(sizeof(qint16)) * channels;
        const qint64 frames = maxlen / frameBytes;
        if (frames <= 0) return 0;
        _mix.resize(size_t(frames * channels));
        _mixer.render(_mix.data(), frames);
        auto* out = reinterpret_cast<qint16*>(data);
        // Clamped before scaling, since a mix of loud voices can pass full scale: 1.5 becomes
        // 32767, where unclamped it would not fit 16 bits, and 0.5 becomes 16384.
        for (size_t i = 0; i < _mix.size(); ++i)
            out[i] = qint16(std::lround(std::clamp(_mix[i], -1.0f, 1.0f) * 32767.0f));
        return frames * frameBytes;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioMixer& _mixer;
    std::vector<float> _mix;
};

DeviceAudioSink::DeviceAudioSink(QObject* parent) : QObject(parent) {}

DeviceAudioSink::~DeviceAudioSink() {
    // Stopped and deleted here, before QObject deletes the stream it pulls from.
    if (_sink) {
        _sink->stop();
        delete _sink;
    }
}

MediaStatus DeviceAudioSink::start(AudioMixer& mixer) {
    // A stream is bound to its mixer by reference, so another mixer needs a new pair. The sink
    // goes first because it reads from the stream; deleting it clears the QPointer, and the code
    // below then builds both anew.
    if (_sink && _stream && &_stream->mixer() != &mixer) {
        _sink->stop();
        delete _sink;
        delete _stream;
        _stream = nullptr;
    }
    if (_sink && _sink->state() != QAudio::StoppedState) return {};
    if (!_sink) {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) return MediaStatus::failure(QStringLiteral("no audio output device"));
        QAudioFormat format;
        format.setSampleRate(mixer.sampleRate());
        format.setChannelCount(mixer.channels());
        format.setSampleFormat(QAudioFormat::Int16);
        // The backend's own buffer size: smaller ones stall Qt 6.4's PulseAudio sink.
        _sink = new QAudioSink(device, format, this);
        _stream = new MixerStream(mixer, this);
        _stream->open(QIODevice::ReadOnly);
    }
    _sink->start(_stream);
    if (_sink->error() != QAudio::NoError)
        return MediaStatus::failure(QStringLiteral("the audio output could not be opened"));
    return {};
}

void DeviceAudioSink::stop() {
    if (_sink) _sink->stop();
}

bool DeviceAudioSink::isRunning() const { return _sink && _sink->state() != QAudio::StoppedState; }

} // namespace vesk::platform::media
