#pragma once

#include "platform/media/audio_mixer.h"
#include "platform/media/sound_output.h"

#include <QDateTime>
#include <QObject>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace vesk::engine {
class Scheduler;
}

namespace vesk::platform::media {

class AudioSink;

// The process's sound: FFmpeg decode (resampled to the output's rate), the mixer with its
// voice, effect and music buses, and one sink. While anything plays it meters each bus 30
// times a second on the scheduler and reports finished sounds there; the sink closes once
// nothing has played for a while.
class AudioEngine final : public QObject, public SoundOutput {
    Q_OBJECT
public:
    static constexpr int kMeterHz = 30;
    // The sink stays open this long after the last sound, so cues close together reuse it.
    static constexpr std::chrono::milliseconds kIdleClose{2000};
    // Level of silence in dBFS.
    static constexpr double kSilenceDb = -160.0;

    AudioEngine(engine::Scheduler& scheduler, std::unique_ptr<AudioSink> sink, int sampleRate = 48000, int channels = 2,
                QObject* parent = nullptr);
    ~AudioEngine() override;

    using SoundOutput::play;
    [[nodiscard]] PlayResult play(const QString& path, const PlayOptions& options) override;
    // Plays `leadIn` once (none when empty), then `loop` again and again without a gap until
    // stopped; `onFinished` never runs.
    [[nodiscard]] PlayResult playLoop(const QString& leadIn, const QString& loop, const PlayOptions& options);
    void stop(int voice) override;
    [[nodiscard]] bool isPlaying(int voice) const override;
    void setGain(int voice, float gain);
    void setChannelGain(AudioChannel channel, float gain);

    // Root mean square (0 to 1) of the bus over the last metering period; 0 while quiet.
    [[nodiscard]] double rms(AudioChannel channel) const { return _rms[size_t(channel)]; }
    // The same in dBFS, kSilenceDb for silence.
    [[nodiscard]] double averagePowerDb(AudioChannel channel) const { return decibels(rms(channel)); }
    [[nodiscard]] static double decibels(double rms);

    [[nodiscard]] const AudioMixer& mixer() const { return _mixer; }
    [[nodiscard]] AudioSink& sink() const { return *_sink; }
    [[nodiscard]] int sampleRate() const { return _mixer.sampleRate(); }

signals:
    // After each metering period while anything plays, and once more when all went quiet.
    void levelsMeasured();

private:
    MediaResult<std::shared_ptr<const PcmBuffer>> decoded(const QString& path);
    PlayResult start(std::shared_ptr<const PcmBuffer> once, std::shared_ptr<const PcmBuffer> loop,
                     const PlayOptions& options);
    void ensureTicking();
    void tick();
    void scheduleIdleClose();

    engine::Scheduler& _scheduler;
    std::unique_ptr<AudioSink> _sink;
    AudioMixer _mixer;
    struct Cached {
        QDateTime modified;
        std::shared_ptr<const PcmBuffer> pcm;
    };
    std::map<QString, Cached> _cache;
    std::map<int, std::function<void()>> _onFinished;
    std::array<double, kAudioChannelCount> _rms{};
    bool _ticking = false;
    std::chrono::milliseconds _tickBase{0};
    qint64 _tickCount = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The engine with the device's output, or with the clock-driven headless sink.
[[nodiscard]] std::shared_ptr<AudioEngine> createAudioEngine(bool headless, engine::Scheduler& scheduler);

} // namespace vesk::platform::media
