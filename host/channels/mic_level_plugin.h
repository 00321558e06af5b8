#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vesk::engine {
class BinaryMessenger;
class EventChannel;
class EventSink;
class MethodChannel;
class Scheduler;
} // namespace vesk::engine
namespace vesk::platform {
class AudioInputs;
class Permissions;
namespace media {
class AudioRecorder;
}
} // namespace vesk::platform

namespace vesk::host {

// The microphone's loudness for a client of the host: `com.veskvoice/mic_level` streams a
// level from 0 to 1 about 30 times a second while metering runs and someone listens;
// `com.veskvoice/mic_level_control` starts and stops metering, lists the input devices and
// makes one the default. The meter captures for itself and writes nothing.
class MicLevelPlugin {
public:
    using RecorderFactory = std::function<std::unique_ptr<platform::media::AudioRecorder>()>;

    static constexpr std::chrono::milliseconds kSampleInterval{33}; // 1/30 s on the millisecond clock
    static constexpr double kMinDb = -50.0;
    static constexpr double kMaxDb = -5.0;
    // After a change of the default input the meter is opened again once more, when the
    // sound stack has followed the change.
    static constexpr std::chrono::milliseconds kSecondRestartDelay{350};

    MicLevelPlugin(engine::BinaryMessenger& messenger, platform::Permissions& permissions,
                   platform::AudioInputs& inputs, engine::Scheduler& scheduler, RecorderFactory createRecorder);
    // Stops metering and closes both channels.
    ~MicLevelPlugin();
    MicLevelPlugin(const MicLevelPlugin&) = delete;
    MicLevelPlugin& operator=(const MicLevelPlugin&) = delete;

    // True when metering runs afterwards. Without `restart` a running meter is kept.
    bool start(bool restart);
    void stop();
    // False for an id the device list does not hold or a change the sound server refuses.
    bool setDefaultInputDevice(const QString& id);
    [[nodiscard]] bool isMetering() const { return _recorder != nullptr; }

    // Average power in dB to the level sent: -50 dB and below are 0, -5 dB and above 1.
    [[nodiscard]] static double levelFromPower(double averagePowerDb);

private:
    void sendLevel(double averagePowerDb);

    platform::Permissions& _permissions;
    platform::AudioInputs& _inputs;
    engine::Scheduler& _scheduler;
    RecorderFactory _createRecorder;
    std::unique_ptr<engine::EventSink> _eventSink; // while someone listens
    std::unique_ptr<platform::media::AudioRecorder> _recorder;
    // Tells the delayed restart whether the plug-in still exists.
    std::shared_ptr<int> _alive = std::make_shared<int>();
    std::unique_ptr<engine::EventChannel> _events;
    std::unique_ptr<engine::MethodChannel> _control;
};

} // namespace vesk::host
