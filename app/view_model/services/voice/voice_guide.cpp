/*
 * Plays spoken lines by id and keeps the intro music low while one is heard. The constructor
 * starts load(), which reads the captions, the clip names and the stored mute setting; say() waits
 * for that, checks whether the line may play and then starts the player. `_speaking` and the duck
 * message to the host change together, whether a line ends by itself, is stopped or fails to
 * start. Coroutines watch the guide through a QPointer, as it can be destroyed while they wait.
 */
#include "app/view_model/services/voice/voice_guide.h"

#include "app/utils/local_storage.h"
#include "app/view_model/services/voice/voice_onboarding_service.h"

#include "contract/channels.h"
#include "engine/async.h"
#include "engine/log.h"
#include "engine/plugins/sound_player.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>

#include <nlohmann/json.hpp>

namespace vesk {

namespace channel = contract::voice_onboarding;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

constexpr engine::LogArea voiceGuideLog{"VoiceGuide", engine::LogArea::Form::Bracketed};

void duckMusic(bool ducked) {
    VoiceOnboardingService::sendToHost(channel::kDuckMusic, EncodableMap{{"ducked", ducked}});
}

const QString kMutedKey = QString::fromLatin1(StorageKeys::voiceGuideMuted);

} // namespace

VoiceGuide::VoiceGuide(QString assetDir, std::shared_ptr<engine::SoundPlayers> sounds, QObject* parent)
    : engine::ChangeNotifier(parent), _voiceDir(assetDir + QStringLiteral("/voice")), _sounds(std::move(sounds)) {
    engine::fireAndForget(load(), "VoiceGuide: loading");
}

VoiceGuide::~VoiceGuide() {
    if (_player) {
        // The callback is removed before stopping, so no end-of-clip report can reach an object
        // that is being destroyed.
        _player->setOnFinished(nullptr);
        _player->stop();
    }
}

QCoro::Task<void> VoiceGuide::load() {
    // After each await the guide may be gone; the pointer is tested before any member is touched.
    QPointer<VoiceGuide> self(this);
    loadLines();
    loadClips();
    const LocalStorage storage;
    auto read = storage.readValue(kMutedKey);
    const std::optional<QString> stored = co_await read;
    if (!self) co_return;
    _muted = LocalStorage::isTrue(stored);
    notifyListeners();
    // Completed last, so a say() that was waiting finds lines, clips and the mute setting all in
    // place.
    _ready.complete(true);
}

void VoiceGuide::loadLines() {
    QFile file(_voiceDir + QStringLiteral("/lines.json"));
    if (!file.open(QIODevice::ReadOnly))
        return voiceGuideLog(QStringLiteral("lines.json unavailable: ") + file.errorString());
    // With exceptions turned off, broken JSON gives a discarded value, which fails the object test
    // below and leaves the captions empty.
    const auto json = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    if (!json.is_object()) return voiceGuideLog(QStringLiteral("lines.json unavailable: not a JSON object"));
    for (const auto& [key, value] : json.items()) {
        // Keys that start with an underscore, such as "_note", are not lines and are left out, as
        // are values other than strings.
        if (key.empty() || key.front() == '_' || !value.is_string()) continue;
        _lines[QString::fromStdString(key)] = QString::fromStdString(value.get<std::string>());
    }
}

void VoiceGuide::loadClips() {
    const QDir dir(_voiceDir);
    if (!dir.exists()) return voiceGuideLog(QStringLiteral("asset manifest unavailable: no folder ") + _voiceDir);
    QDirIterator it(_voiceDir, {QStringLiteral("*.mp3")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = dir.relativeFilePath(it.next());
        // The id is the path below the voice folder without its ".mp3": "intro/hello.mp3" becomes
        // "intro/hello", the form say() turns back into a path.
        _clips.insert(relative.chopped(4));
    }
}

engine::SoundPlayer* VoiceGuide::player() {
    // Created at the first line that plays and then reused; after a failed creation the next line
    // tries again.
    if (!_player && _sounds) {
        _player = _sounds->createVoicePlayer();
        if (_player) {
            QPointer<VoiceGuide> self(this);
            _player->setOnFinished([self] {
                if (self) self->clipEnded();
            });
        }
    }
    return _player.get();
}

QCoro::Task<void> VoiceGuide::say(QString id) {
    QPointer<VoiceGuide> self(this);
    const engine::Future<bool> loaded = ready();
    co_await loaded;
    // An empty clip set means the folder could not be listed or held none, so the clip test is
    // skipped and the player itself decides.
    if (!self || !_active || !_lines.count(id) || (!_clips.empty() && !_clips.count(id))) co_return;
    // The intro may have changed the setting since loading, either way.
    const LocalStorage storage;
    auto read = storage.readValue(kMutedKey);
    const std::optional<QString> stored = co_await read;
    if (!self) co_return;
    const bool muted = LocalStorage::isTrue(stored);
    if (muted != _muted) {
        _muted = muted;
        notifyListeners();
    }
    // Tested again because retire() may have run while the setting was being read.
    if (_muted || !_active) co_return;

    // The state and the ducking are set before playback starts and are taken back below if the
    // player is missing or reports an error.
    _speaking = true;
    notifyListeners();
    duckMusic(true);
    engine::SoundPlayer* clips = player();
    std::optional<QString> error = QStringLiteral("no sound playback");
    if (clips) {
        clips->stop();
        error = clips->play(QStringLiteral("voice/") + id + QStringLiteral(".mp3"));
    }
    // No error means the clip is running; clipEnded() or stop() resets the state later.
    if (!error) co_return;
    voiceGuideLog(QStringLiteral("could not play %1: %2").arg(id, *error));
    _speaking = false;
    duckMusic(false);
    notifyListeners();
}

QCoro::Task<void> VoiceGuide::sayOnce(QString id) {
    // The id is marked before say() runs, so a line held back by mute or by an inactive guide also
    // counts as said.
    if (!_said.insert(id).second) co_return;
    auto saying = say(std::move(id));
    co_await saying;
}

void VoiceGuide::clipEnded() {
    _speaking = false;
    duckMusic(false);
    notifyListeners();
}

void VoiceGuide::stop() {
    if (!_speaking) return;
    // The state is cleared before the player stops, so a listener notified here already sees a
    // silent guide.
    _speaking = false;
    duckMusic(false);
    notifyListeners();
    if (_player) _player->stop();
}

void VoiceGuide::quietForMic() {
    stop();
    // Sent even when no line was playing, since the music can run without one.
    VoiceOnboardingService::sendToHost(channel::kEndMusic);
}

void VoiceGuide::activate() {
    if (_active) return;
    _active = true;
    notifyListeners();
}

void VoiceGuide::retire() {
    if (!_active) return;
    _active = false;
    stop();
    VoiceOnboardingService::sendToHost(channel::kEndMusic);
    notifyListeners();
}

void VoiceGuide::toggleMute() {
    _muted = !_muted;
    // The value goes in as a parameter, not a capture: the lambda object is gone after this
    // statement, whereas parameters live on in the coroutine frame.
    engine::fireAndForget(
        [](QString value) -> QCoro::Task<void> {
            const LocalStorage storage;
            auto write = storage.setValue(kMutedKey, value);
            (void)co_await write;
        }(_muted ? QStringLiteral("true") : QStringLiteral("false")),
        "VoiceGuide: storing the mute setting");
    VoiceOnboardingService::sendToHost(channel::kSetMuted, EncodableMap{{"muted", _muted}});
    if (_muted) stop();
    notifyListeners();
}

} // namespace vesk
