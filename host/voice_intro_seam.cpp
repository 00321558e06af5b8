/*
 * Answers the `voice_onboarding` channel from the stored intro result and mute setting, and keeps
 * the music bed at its right volume. registerWith() comes first: it loads the stored mute and
 * installs the handler. Muting, ducking and starting change the state, then ramp the current music
 * to currentMusicTarget(), so the level is decided in one place. Music that ends with a fade moves
 * from _music to _fading, where later mute or duck changes no longer reach it and a new run can
 * start beside it.
 */
#include "host/voice_intro_seam.h"

#include "contract/channels.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "host/intro_music.h"
#include "host/main_window.h"
#include "platform/key_value_store.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace vesk::host {

using namespace contract;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

constexpr char kIntroDoneKey[] = "voice_intro_done";
constexpr char kIntroNameKey[] = "intro_name";
constexpr char kIntroLanguageKey[] = "intro_language";
constexpr char kMutedKey[] = "voice_guide_muted";

bool storedTrue(const platform::KeyValueStore& store, const char* key) {
    // The match is exact: a missing key or other text such as "True" counts as false.
    return store.read(QString::fromLatin1(key)) == QStringLiteral("true");
}

} // namespace

VoiceIntroSeam::VoiceIntroSeam(platform::KeyValueStore& store, engine::Scheduler& scheduler,
                               std::shared_ptr<platform::media::AudioEngine> audio, QString assetDir)
    : _store(store), _scheduler(scheduler), _audio(std::move(audio)), _assetDir(std::move(assetDir)) {}

VoiceIntroSeam::~VoiceIntroSeam() {
    // The handler captures `this`, so it must not outlive the object. Without registerWith() there
    // is no channel to clear.
    if (_channel) _channel->removeMethodCallHandler();
}

void VoiceIntroSeam::registerWith(engine::BinaryMessenger& messenger, MainWindow& mainWindow) {
    _mainWindow = &mainWindow;
    _muted = storedTrue(_store, kMutedKey);
    _channel = std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(voice_onboarding::kChannel));
    _channel->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder reply) {
        const std::string& method = call.method;
        if (method == voice_onboarding::kGetIntroResult) return reply.success(introResult(false));
        if (method == voice_onboarding::kIsIntroActive) return reply.success(window() != nullptr);
        if (method == voice_onboarding::kDuckMusic) {
            _musicDucked = engine::boolArg(call.arguments, "ducked").value_or(false);
            if (_music) _music->ramp(currentMusicTarget(), kDuckRamp);
            return reply.success();
        }
        if (method == voice_onboarding::kEndMusic) {
            stopMusic(kEndFade);
            return reply.success();
        }
        if (method == voice_onboarding::kSetMuted) {
            // The call names the wanted state but toggleMute() flips it, so a repeated request has
            // to be dropped here or it would undo the first.
            if (engine::boolArg(call.arguments, "muted").value_or(false) != _muted) toggleMute();
            return reply.success();
        }
        if (method == voice_onboarding::kReplayIntro) {
            // Only an intro window that opened counts as a replay.
            if (window() == nullptr && _mainWindow) start(*_mainWindow);
            return reply.success(window() != nullptr);
        }
        reply.notImplemented();
    });
}

EncodableValue VoiceIntroSeam::introResult(bool skipped) const {
    const auto text = [this](const char* key) { return _store.read(QString::fromLatin1(key)).value_or(QString()); };
    return EncodableValue(EncodableMap{{EncodableValue("done"), EncodableValue(storedTrue(_store, kIntroDoneKey))},
                                       {EncodableValue("name"), EncodableValue(text(kIntroNameKey))},
                                       {EncodableValue("language"), EncodableValue(text(kIntroLanguageKey))},
                                       {EncodableValue("skipped"), EncodableValue(skipped)}});
}

// Mute wins over ducking. With no intro window the base is 0.025, and ducking gives min(0.03,
// 0.025) * 0.6 = 0.015: the factor is needed because the bed already lies below the ducked volume.
// With one open, ducking would take 0.06 to 0.03.
float VoiceIntroSeam::currentMusicTarget() const {
    if (_muted) return 0.0f;
    const bool introOpen = window() != nullptr;
    const float base = introOpen ? kMusicVolume : kMusicBedVolume;
    if (!_musicDucked) return base;
    return std::min(kMusicDuckedVolume, base) * (introOpen ? 1.0f : 0.6f);
}

void VoiceIntroSeam::startMusic() {
    stopMusic(std::chrono::milliseconds(0));
    if (!_audio) return;
    const QDir voice(_assetDir + QStringLiteral("/voice"));
    const QString leadIn = voice.filePath(QStringLiteral("intro_music_intro.caf"));
    const QString loop = voice.filePath(QStringLiteral("intro_music_loop.caf"));
    // Both parts are required; if either is missing, _music stays null and the other calls skip
    // their ramps.
    if (!QFileInfo::exists(leadIn) || !QFileInfo::exists(loop)) return;
    _music = IntroMusic::start(*_audio, _scheduler, leadIn, loop);
    if (!_music) return;
    // A duck left from an earlier run must not lower this one, so it is cleared before the target
    // is computed. When muted the target is 0, and the music runs silently until toggleMute()
    // raises it.
    _musicDucked = false;
    _music->ramp(currentMusicTarget(), kSwell);
}

void VoiceIntroSeam::stopMusic(std::chrono::milliseconds fade) {
    if (!_music) return;
    std::unique_ptr<IntroMusic> taken = std::move(_music);
    if (fade.count() <= 0) return taken->stop();
    // Moving the owner into _fading leaves the object at the same address, so the raw pointer
    // stays valid for the ramp and later finds its own entry. _music is already null by then, so
    // music() reports none during the fade.
    IntroMusic* fading = taken.get();
    _fading.push_back(std::move(taken));
    fading->ramp(0.0f, fade, [this, fading] {
        fading->stop();
        std::erase_if(_fading, [fading](const auto& m) { return m.get() == fading; });
    });
}

void VoiceIntroSeam::toggleMute() {
    _muted = !_muted;
    (void)_store.write(QString::fromLatin1(kMutedKey), _muted ? QStringLiteral("true") : QStringLiteral("false"));
    if (_music) _music->ramp(currentMusicTarget(), kMuteRamp);
}

} // namespace vesk::host
