/*
 * Meters the microphone and streams its level, with a control channel to start, stop and choose
 * the input. start builds a new recorder, whose measurements pass through levelFromPower to the
 * event sink. Metering and listening are independent: a level without a sink is dropped, and a
 * sink without a recorder gets nothing. `_recorder` is set only after metering has started, so
 * isMetering and the device change can go by it.
 */
#include "host/channels/mic_level_plugin.h"

#include "contract/channels.h"
#include "engine/event_channel.h"
#include "engine/log.h"
#include "engine/method_channel.h"
#include "engine/scheduler.h"
#include "platform/audio_inputs.h"
#include "platform/media/audio_recorder.h"
#include "platform/permissions.h"

#include <QObject>

#include <algorithm>

namespace vesk::host {

namespace {

constexpr engine::LogArea micLevelPluginLog{"MicLevel", engine::LogArea::Form::Bracketed};

} // namespace

MicLevelPlugin::MicLevelPlugin(engine::BinaryMessenger& messenger, platform::Permissions& permissions,
                               platform::AudioInputs& inputs, engine::Scheduler& scheduler,
                               RecorderFactory createRecorder)
    : _permissions(permissions), _inputs(inputs), _scheduler(scheduler), _createRecorder(std::move(createRecorder)),
      _events(std::make_unique<engine::EventChannel>(messenger, QString::fromLatin1(contract::mic_level::kChannel))),
      _control(std::make_unique<engine::MethodChannel>(messenger,
                                                       QString::fromLatin1(contract::mic_level_control::kChannel))) {
    // Listening neither starts nor stops metering.
    _events->setStreamHandler(
        [this](const engine::EncodableValue&, engine::EventSink sink) -> std::optional<engine::MethodResult> {
            // A new listener's sink replaces the one before it.
            _eventSink = std::make_unique<engine::EventSink>(std::move(sink));
            return std::nullopt;
        },
        [this](const engine::EncodableValue&) { _eventSink.reset(); });

    _control->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder reply) {
        namespace control = contract::mic_level_control;
        if (call.method == control::kStart) {
            // A missing restart argument counts as false, which keeps a meter that is still
            // recording.
            reply.success(start(engine::boolArg(call.arguments, control::kRestart).value_or(false)));
        } else if (call.method == control::kStop) {
            stop();
            reply.success(true);
        } else if (call.method == control::kListInputDevices) {
            engine::EncodableList devices;
            for (const platform::AudioInputDevice& device : _inputs.list()) {
                devices.push_back(engine::EncodableMap{
                    {control::kId, device.id}, {control::kName, device.name}, {control::kIsDefault, device.isDefault}});
            }
            reply.success(std::move(devices));
        } else if (call.method == control::kSetInputDevice) {
            const auto id = engine::stringArg(call.arguments, control::kId);
            // Without an id the reply is false and the inputs are not touched.
            reply.success(id && setDefaultInputDevice(QString::fromStdString(*id)));
        } else {
            reply.notImplemented();
        }
    });
}

// The channel handlers hold `this`, so they are removed before the members go. A restart still
// waiting in the scheduler finds `_alive` expired and does nothing.
MicLevelPlugin::~MicLevelPlugin() {
    _events->setStreamHandler(nullptr);
    _control->removeMethodCallHandler();
    stop();
}

double MicLevelPlugin::levelFromPower(double averagePowerDb) {
    if (averagePowerDb >= kMaxDb) return 1.0;
    // Linear over the 45 dB between the limits: -27.5 dB gives 22.5 / 45 = 0.5. Raising quieter
    // values to kMinDb first keeps the result from going below 0.
    return (std::max(averagePowerDb, kMinDb) - kMinDb) / (kMaxDb - kMinDb);
}

bool MicLevelPlugin::start(bool restart) {
    if (_permissions.microphoneAuthorization() != platform::MicrophoneAuthorization::Authorized) {
        micLevelPluginLog(QStringLiteral("Not starting — microphone not authorized"));
        return false;
    }
    // A recorder that exists but no longer records is replaced even without `restart`.
    if (!restart && _recorder && _recorder->isRecording()) return true;
    // The old recorder goes before the new one is made, so the two never capture side by side. If
    // a later step fails, no meter is left.
    stop();

    auto recorder = _createRecorder ? _createRecorder() : nullptr;
    if (!recorder) {
        micLevelPluginLog(QStringLiteral("Failed to start: no recorder on this platform"));
        return false;
    }
    // Its levels are the sampling timer: each one read is sent while someone listens.
    QObject::connect(recorder.get(), &platform::media::AudioRecorder::levelMeasured, recorder.get(),
                     [this](double averagePowerDb) { sendLevel(averagePowerDb); });
    // Started after the connection is made, so no early level is missed. On failure the local
    // recorder is destroyed and `_recorder` stays null.
    const platform::media::MediaStatus started = recorder->startMetering(kSampleInterval);
    if (!started) {
        micLevelPluginLog(QStringLiteral("Failed to start: ") + started.message());
        return false;
    }
    _recorder = std::move(recorder);
    micLevelPluginLog(QStringLiteral("✅ Started metering"));
    return true;
}

void MicLevelPlugin::stop() {
    if (!_recorder) return;
    // Moved out first, so isMetering is already false while the recorder shuts down. Disconnecting
    // before stop keeps a last measurement from reaching the sink.
    auto recorder = std::move(_recorder);
    recorder->disconnect();
    recorder->stop();
}

void MicLevelPlugin::sendLevel(double averagePowerDb) {
    if (_eventSink) _eventSink->success(levelFromPower(averagePowerDb));
}

bool MicLevelPlugin::setDefaultInputDevice(const QString& id) {
    const platform::DefaultInputChange change = _inputs.setDefault(id);
    if (change.outcome == platform::DefaultInputChange::Outcome::Refused)
        micLevelPluginLog(QStringLiteral("Failed to set default input: ") + QString::number(change.status));
    if (!change.changed()) return false;
    // Only a meter that was running is reopened. The restart's result is ignored because the
    // return value speaks for the device change alone.
    if (_recorder) {
        (void)start(true);
        _scheduler.postDelayed(kSecondRestartDelay, [this, alive = std::weak_ptr<int>(_alive)] {
            // `alive` must be tested first: once the plug-in is gone, `_recorder` may not be read.
            // The second test keeps a meter that was stopped during the delay from coming back.
            if (alive.lock() && _recorder) (void)start(true);
        });
    }
    return true;
}

} // namespace vesk::host
