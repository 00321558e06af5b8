#pragma once

#include "platform/media/sound_mixer.h"
#include "platform/media/sound_output.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>

class QAudioSink;

namespace vesk::engine {
class Scheduler;
}

namespace vesk::platform::media {

class MixerDevice;

// The real output: FFmpeg decode, the mixer, and one QAudioSink on the default output
// device, started when a sound starts and stopped once nothing has played for a while.
class AudioSinkOutput final : public QObject, public SoundOutput {
    Q_OBJECT
public:
    explicit AudioSinkOutput(engine::Scheduler& scheduler, QObject* parent = nullptr);
    ~AudioSinkOutput() override;

    [[nodiscard]] PlayResult play(const QString& path, float volume = 1.0f) override;
    void stop(int voice) override;
    [[nodiscard]] bool isPlaying(int voice) const override;

    [[nodiscard]] const SoundMixer& mixer() const { return *_mixer; }
    // Whether the device stream is open.
    [[nodiscard]] bool isStreaming() const;

private:
    std::shared_ptr<const PcmBuffer> decoded(const QString& path, QString& error);
    QString ensureStreaming();
    void scheduleIdleCheck(qint64 afterMs);

    engine::Scheduler& _scheduler;
    std::unique_ptr<SoundMixer> _mixer;
    QPointer<QAudioSink> _sink;
    MixerDevice* _device = nullptr;
    struct Cached {
        QDateTime modified;
        std::shared_ptr<const PcmBuffer> pcm;
    };
    std::map<QString, Cached> _cache;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace vesk::platform::media
