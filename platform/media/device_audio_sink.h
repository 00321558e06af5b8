#pragma once

#include "platform/media/audio_sink.h"

#include <QObject>
#include <QPointer>

class QAudioSink;

namespace vesk::platform::media {

class MixerStream;

// The desktop's default output device through one QAudioSink, 16-bit at the mixer's rate.
class DeviceAudioSink final : public QObject, public AudioSink {
    Q_OBJECT
public:
    explicit DeviceAudioSink(QObject* parent = nullptr);
    ~DeviceAudioSink() override;

    [[nodiscard]] MediaStatus start(AudioMixer& mixer) override;
    void stop() override;
    [[nodiscard]] bool isRunning() const override;

private:
    QPointer<QAudioSink> _sink;
    MixerStream* _stream = nullptr;
};

} // namespace vesk::platform::media
