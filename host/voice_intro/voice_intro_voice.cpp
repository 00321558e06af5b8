// The intro's voice: captioned lines, effects, the level on the pill and the spoken greeting.
#include "host/voice_intro/voice_intro_controller.h"

#include "contract/channels.h"
#include "engine/async.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "engine/standard_codec.h"
#include "host/intro_music.h"
#include "host/dictation/dictation_overlay_controller.h"
#include "host/voice_intro/intro_text.h"
#include "platform/media/audio_engine.h"
#include "private_files/private_temp_dir.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace vesk::host {

using platform::media::AudioChannel;
using namespace std::chrono_literals;

namespace {

// Only a regular file directly in the private folder, where the library writes greetings.
bool isPrivateGreeting(const QString& path) {
    const QString folder = private_files::PrivateTempDir::path();
    if (folder.isEmpty() || path.isEmpty()) return false;
    const QFileInfo file(path);
    if (!file.isFile() || file.isSymLink()) return false;
    // absolutePath() is the folder holding the file, so a file in a subfolder of the private
    // folder is refused. Both sides are made canonical, so a folder reached through a link or
    // spelled differently still compares equal.
    return QFileInfo(file.absolutePath()).canonicalFilePath() == QFileInfo(folder).canonicalFilePath();
}

} // namespace

// An absent clip is an ordinary result: play() then times the line by its caption, and playSfx()
// makes no sound.
std::optional<QString> VoiceIntroController::clipPath(const QString& id, const QString& extension) const {
    const QString path = _assetDir + QStringLiteral("/voice/") + id + QLatin1Char('.') + extension;
    if (!QFileInfo(path).isFile()) return std::nullopt;
    return path;
}

const QHash<QString, QString>& VoiceIntroController::captions() {
    if (_captions) return *_captions;
    // The table exists before the file is opened, so a missing or malformed file leaves an empty
    // table that later calls return without reading again.
    _captions.emplace();
    // Read as the library's voice guide reads it: notes ("_" keys) and values that are no text
    // are skipped, so one bad entry does not silence every caption.
    QFile file(_assetDir + QStringLiteral("/voice/lines.json"));
    if (!file.open(QIODevice::ReadOnly)) return *_captions;
    const QJsonDocument json = QJsonDocument::fromJson(file.readAll());
    const QJsonObject table = json.object();
    for (auto it = table.begin(); it != table.end(); ++it)
        if (!it.key().startsWith(QLatin1Char('_')) && it.value().isString()) _captions->insert(it.key(), it.value().toString());
    return *_captions;
}

// A caption passed in wins over the table, even an empty one. An id with no entry gives an empty
// text, which adds no line to the screen.
bool VoiceIntroController::say(const QString& clipId, const std::optional<QString>& caption, bool clear,
                               std::function<void()> then) {
    const QString text = caption ? *caption : captions().value(clipId);
    return play(clipPath(clipId, QStringLiteral("mp3")), text, clear, std::move(then));
}

// Returns true when a clip started and false when the line is silent and timed by its caption.
// Both ways share one completion, so the script goes on with or without sound.
bool VoiceIntroController::play(const std::optional<QString>& path, const QString& caption, bool clear,
                                std::function<void()> then) {
    // Stopping drops the completion of a line still being spoken, so its follow-up does not run
    // after this one has begun.
    stopAudio();
    if (clear) _model.setLines({});
    if (!caption.isEmpty()) {
        QList<VoiceIntroModel::Line> lines = _model.lines();
        lines.append({QUuid::createUuid(), caption});
        // The column keeps the newest two lines: with A and B shown, adding C leaves B and C.
        if (lines.size() >= 3) lines = lines.mid(lines.size() - 2);
        _model.setLines(lines);
        _model.setTypedChars(0);
    }
    const QPointer<VoiceIntroController> self(this);
    // Remembered so that a follow-up still waiting out the line tail is dropped when the
    // generation has changed by then.
    const qint64 generation = _generation;
    std::function<void()> completion = [self, generation, then = std::move(then)] {
        if (!self) return;
        self->pillStoppedSpeakingSoon();
        (void)self->_scheduler.postDelayed(kLineTail, [self, generation, then] {
            if (!self || self->_generation != generation) return;
            self->_model.setTypedChars(VoiceIntroModel::allTyped);
            if (then) then();
        });
    };
    // The previous line may have left a timer that ends the pill's speaking state. Left running,
    // it would fire in the middle of this line.
    _speakingEndWork.cancel();
    if (DictationOverlayController* pill = _pill.data()) pill->setIntroSpeaking(true);

    // Begins as a failure, so a muted intro, a missing clip and an absent audio engine take the
    // same timed path below as a play() that fails.
    platform::media::PlayResult started;
    started.status = platform::media::MediaStatus::failure(QStringLiteral("muted"));
    if (!_model.muted() && path && _audio) {
        platform::media::PlayOptions options;
        options.volume = 1.0f;
        options.channel = AudioChannel::Voice;
        // The voice is known only once play() answered: the finish looks it up then.
        auto voice = std::make_shared<int>(0);
        options.onFinished = [self, voice] {
            if (self) self->playerFinished(*voice);
        };
        started = _audio->play(*path, options);
        *voice = started.voice;
    }
    if (started.ok()) {
        _playerVoice = started.voice;
        _playerCompletion = std::move(completion);
        _playerDuration = std::chrono::milliseconds(started.durationMs);
        _playerStartedAt = _scheduler.now();
        // An output that stopped never reports the end: the line ends a moment after its length.
        const int voice = started.voice;
        // The engine's finish and this timer both end in playerFinished(). Whichever comes first
        // clears _playerVoice, and the other is then ignored.
        _playerLostEnd =
            _scheduler.postDelayed(this, _playerDuration + kLostEndGrace, [this, voice] { playerFinished(voice); });
        _musicDucked = true;
        if (_music) _music->ramp(currentMusicTarget(), kDuckRamp);
        startLevelMetering();
        typeCaption(caption, double(started.durationMs) / 1000.0);
        return true;
    }
    // A silent line lasts 0.3 s a word and at least 1.4 s: ten words take 3 s, four words take 1.4
    // s rather than 1.2 s. An empty caption also waits 1.4 s before the completion.
    const qsizetype words = caption.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    const double seconds = std::max(double(words) * 0.3, 1.4);
    typeCaption(caption, seconds);
    _fallbackWork.cancel();
    _fallbackWork = _scheduler.postDelayed(ms(seconds), std::move(completion));
    return false;
}

// A late report from a voice that was stopped or replaced no longer matches _playerVoice, so it
// cannot end the line now playing.
void VoiceIntroController::playerFinished(int voice) {
    if (_playerVoice == 0 || _playerVoice != voice) return;
    _musicDucked = false;
    if (_music) _music->ramp(currentMusicTarget(), kDuckRamp);
    stopLevelMetering();
    // The completion is taken out and the voice cleared before the call, so the completion finds
    // no line in play.
    std::function<void()> completion = std::exchange(_playerCompletion, nullptr);
    _playerVoice = 0;
    _playerLostEnd.cancel();
    if (completion) completion();
}

void VoiceIntroController::stopAudio() {
    _fallbackWork.cancel();
    // Cleared before stop(), so a finish reported while stopping would find nothing to run.
    _playerCompletion = nullptr;
    if (_playerVoice != 0 && _audio) _audio->stop(_playerVoice);
    _playerVoice = 0;
    _playerLostEnd.cancel();
    stopLevelMetering();
}

void VoiceIntroController::typeCaption(const QString& text, double seconds) {
    _typingWork.cancel();
    const qint64 clusters = graphemeClusters(text);
    if (clusters < 1) return;
    // Typing ends a little before the voice: a 5 s clip is typed in 4.3 s. The 0.4 s floor also
    // keeps the duration that typingTick() divides by above zero.
    _typing = Typing{clusters, ms(std::max(seconds * 0.86, 0.4)), _scheduler.now()};
    typingStep(1);
}

// Sixty steps a second, rounded to whole milliseconds: steps 1, 2 and 3 fall due 17, 33 and 50 ms
// after the start.
void VoiceIntroController::typingStep(qint64 step) {
    // Steps are counted from the start, so typing keeps its pace on a millisecond clock.
    const auto due = _typing.startedAt + std::chrono::milliseconds((step * 1000 + 30) / 60);
    // A step already overdue is posted with no delay, so a stall is caught up rather than added to
    // the typing time.
    _typingWork = _scheduler.postDelayed(std::max(0ms, due - _scheduler.now()),
                                         [self = QPointer<VoiceIntroController>(this), step] {
        if (self) self->typingTick(step);
    });
}

void VoiceIntroController::typingTick(qint64 step) {
    {
        // Progress comes from the clock, not the step number, so late ticks lose no text: 2150 ms
        // into 4300 ms, a caption of 20 clusters shows 10.
        const double p = std::min(1.0, double((_scheduler.now() - _typing.startedAt).count())
                                           / double(_typing.duration.count()));
        const qint64 shown = std::llround(double(_typing.clusters) * p);
        // Several ticks in a row can round to the same count; the model is written when the count
        // moves.
        if (shown != _model.typedChars()) _model.setTypedChars(shown);
        if (p < 1.0) typingStep(step + 1);
    }
}

void VoiceIntroController::startLevelMetering() {
    stopLevelMetering();
    if (!_audio) return;
    _levelMeter = connect(_audio.get(), &platform::media::AudioEngine::levelsMeasured, this, [this] {
        if (_playerVoice == 0 || !_audio->isPlaying(_playerVoice)) return;
        const double power = _audio->averagePowerDb(AudioChannel::Voice);
        // Maps −21 dB and below to 0 and −5 dB and above to 0.65; −13 dB gives 0.325.
        const double x = std::clamp((power + 21.0) / 16.0, 0.0, 1.0) * 0.65;
        // Part of the last level is carried over to smooth the movement. Steady loud speech climbs
        // 0.65, 0.8775 and on towards 1, and silence fades by a factor of 0.35 a measurement.
        _model.setLevel(x + 0.35 * _model.level());
        if (DictationOverlayController* pill = _pill.data()) pill->pushIntroLevel(_model.level());
    });
}

void VoiceIntroController::stopLevelMetering() {
    if (_levelMeter) disconnect(_levelMeter);
    _levelMeter = {};
    if (_model.level() != 0) _model.setLevel(0);
}

void VoiceIntroController::pillStoppedSpeakingSoon() {
    // Restarting the timer makes the speaking state end a full tail after the latest line end.
    _speakingEndWork.cancel();
    _speakingEndWork = _scheduler.postDelayed(this, kSpeakingTail, [this] {
        if (DictationOverlayController* pill = _pill.data()) pill->setIntroSpeaking(false);
    });
}

void VoiceIntroController::playSfx(const QString& effectId, float volume) {
    if (_model.muted() || !_audio) return;
    const std::optional<QString> path = clipPath(effectId, QStringLiteral("caf"));
    // Returning here leaves the last effect playing, as it is cut once a new clip is known to
    // exist.
    if (!path) return;
    // A new effect cuts the last one.
    if (_sfxVoice != 0) _audio->stop(_sfxVoice);
    // Cleared before playing, so a failed start does not leave the number of a stopped voice
    // behind.
    _sfxVoice = 0;
    platform::media::PlayOptions options;
    options.volume = volume;
    options.channel = AudioChannel::Effect;
    const auto started = _audio->play(*path, options);
    if (started.ok()) _sfxVoice = started.voice;
}

// Muting in mid-line hands the line's completion from the player to the fallback timer; the
// caption goes on typing. Unmuting does not bring the clip back.
void VoiceIntroController::toggleMute() {
    _model.setMuted(!_model.muted());
    store("voice_guide_muted", _model.muted() ? QStringLiteral("true") : QStringLiteral("false"));
    if (_music) _music->ramp(currentMusicTarget(), kMuteRamp);
    if (!_model.muted()) return;
    if (_sfxVoice != 0 && _audio) _audio->stop(_sfxVoice);
    _sfxVoice = 0;
    // A line already running on the fallback timer has no player voice and keeps its own timing.
    if (_playerVoice == 0 || !_playerCompletion) return;
    // The script goes on when the clip would have ended, at least a moment later.
    const auto played = _scheduler.now() - _playerStartedAt;
    // A 5 s clip muted after 2 s goes on 3 s later; muted after 4.8 s, it waits 600 ms instead of
    // 200.
    const auto rest = std::max(_playerDuration - played, std::chrono::milliseconds(600));
    // Taken before the stop, so a finish reported by stop() cannot run it as well as the timer.
    std::function<void()> completion = std::exchange(_playerCompletion, nullptr);
    if (_audio) _audio->stop(_playerVoice);
    _playerVoice = 0;
    _playerLostEnd.cancel();
    stopLevelMetering();
    _fallbackWork.cancel();
    _fallbackWork = _scheduler.postDelayed(rest, std::move(completion));
}

void VoiceIntroController::watchNameForPrefetch() {
    if (_nameWatcher) disconnect(_nameWatcher);
    _nameRest.cancel();
    // Forgetting the last name makes the call below consider a name that is already filled in.
    _watchedName.reset();
    _nameWatcher = connect(&_model, &VoiceIntroModel::changed, this, &VoiceIntroController::nameChanged);
    nameChanged();
}

void VoiceIntroController::nameChanged() {
    const QString name = _model.firstName().trimmed();
    // Other model changes arrive here too. Without this check they would keep restarting the rest
    // timer and put off the fetch.
    if (_watchedName == name) return;
    _watchedName = name;
    _nameRest.cancel();
    _nameRest = _scheduler.postDelayed(this, kNameRest, [this, name] {
        // Checked when the rest is over, since the name panel may have gone meanwhile. One-letter
        // names are not fetched ahead.
        if (graphemeClusters(name) >= 2 && _model.input() == VoiceIntroModel::Input::Name) fetchGreeting(name);
    });
}

void VoiceIntroController::fetchGreeting(const QString& firstName) {
    const QString key = firstName.toLower();
    if (_greetings.contains(key) || _model.muted() || !_channel) return;
    // Entered before the call, so a prefetch and a later request for the same name share one call.
    // The lower-case key makes "Anna" and "anna" the same name.
    _greetings.insert(key, GreetingState{});
    QCoro::Task<engine::MethodResult> call = _channel->invoke(
        contract::voice_onboarding::kGreetingAudio,
        engine::EncodableValue(engine::EncodableMap{{engine::EncodableValue("name"), engine::EncodableValue(firstName)}}));
    engine::fireAndForget(awaitGreeting(this, std::move(call), key), "[VoiceIntro] greetingAudio");
}

QCoro::Task<void> VoiceIntroController::awaitGreeting(QPointer<VoiceIntroController> self,
                                                      QCoro::Task<engine::MethodResult> call, QString key) {
    const engine::MethodResult result = co_await call;
    // The controller may be destroyed while the call is pending, hence the guarded pointer in
    // place of this.
    if (!self) co_return;
    std::optional<QString> path;
    if (result.ok())
        if (const auto* text = result.value.getIf<std::string>()) path = QString::fromStdString(*text);
    self->greetingAnswered(key, std::move(path));
}

void VoiceIntroController::greetingAnswered(const QString& key, std::optional<QString> path) {
    const auto it = _greetings.find(key);
    // Done already, or a newer run emptied the table.
    if (it == _greetings.end() || it->done) return;
    // A path that fails the check counts as no greeting, and the waiting callers are still
    // answered.
    if (path && !isPrivateGreeting(*path)) path.reset();
    it->done = true;
    it->path = path;
    // The list is moved out first, so a callback that changes the table does not disturb the loop.
    const auto waiting = std::exchange(it->waiting, {});
    for (const auto& callback : waiting) callback(path);
}

// The completion gets a path, or nothing when muted, without a channel, after a failed call or
// once kGreetingWait has passed. It can run before this method returns, for instance when the
// prefetch is already done.
void VoiceIntroController::requestGreeting(const QString& firstName,
                                           std::function<void(std::optional<QString>)> completion) {
    if (_nameWatcher) disconnect(_nameWatcher);
    _nameWatcher = {};
    _nameRest.cancel();
    if (_model.muted()) return completion(std::nullopt);
    fetchGreeting(firstName);
    // The answer and the timeout hold copies of the same callback, so they share this flag and the
    // first one wins. An answer after the timeout is still stored in the table.
    auto called = std::make_shared<bool>(false);
    auto once = [called, completion = std::move(completion)](std::optional<QString> path) {
        if (std::exchange(*called, true)) return;
        completion(std::move(path));
    };
    const auto it = _greetings.find(firstName.toLower());
    if (it == _greetings.end()) return once(std::nullopt);
    if (it->done) return once(it->path);
    it->waiting.push_back(once);
    (void)_scheduler.postDelayed(kGreetingWait, [once] { once(std::nullopt); });
}

} // namespace vesk::host
