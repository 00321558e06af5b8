#pragma once

#include "engine/scheduler.h"
#include "engine/log.h"
#include "engine/ticker.h"
#include "host/pill/pill_placement.h"
#include "host/voice_intro/voice_intro_model.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace QCoro {
template <typename T>
class Task;
}
namespace vesk::engine {
struct MethodResult;
class BinaryMessenger;
class EncodableValue;
class MethodChannel;
class MethodResponder;
struct MethodCall;
} // namespace vesk::engine
namespace vesk::platform {
class KeyValueStore;
class Platform;
} // namespace vesk::platform
namespace vesk::platform::media {
class AudioEngine;
}

namespace vesk::host {

// The intro's one area: the controller and the script it plays write under it.
inline constexpr engine::LogArea voiceIntroLog{"VoiceIntro", engine::LogArea::Form::Bracketed};

class DictationOverlayController;
class IntroMusic;
class MainWindow;
class UserSyncStore;
class VoiceIntroWindow;
class WindowLevels;

// The callbacks the intro's views call; each does nothing once the controller is gone.
struct VoiceIntroActions {
    std::function<void()> getStarted;
    std::function<bool()> advanceFromFirstName;
    std::function<void()> submitName;
    std::function<void()> submitLanguage;
    std::function<void(int step)> moveLanguage;
    std::function<void()> toggleMute;
    std::function<void()> skip;
};

// The voice-guided first run: whether it is due, the window over the whole screen while the
// main window stays hidden, the scripted steps, the host's side of `voice_onboarding`, and at
// the end the stored answers, the library told, the main window revealed and the brand handed
// to the pill. Every delayed step belongs to one run (`generation`) and is dropped once
// another run started or the run finished.
class VoiceIntroController final : public QObject {
    Q_OBJECT
public:
    // Volumes of the music bed.
    static constexpr float kMusicVolume = 0.06f; // while the intro window is open
    static constexpr float kMusicDuckedVolume = 0.03f; // under a voice line
    static constexpr float kMusicBedVolume = 0.025f; // under the main window
    static constexpr std::chrono::milliseconds kDuckRamp{400};
    static constexpr std::chrono::milliseconds kEndFade{2500};
    static constexpr std::chrono::milliseconds kMuteRamp{500};
    static constexpr std::chrono::milliseconds kSwell{2000};
    static constexpr std::chrono::milliseconds kSkipFade{1200};
    static constexpr std::chrono::milliseconds kSettleRamp{1500};
    static constexpr std::chrono::milliseconds kBedLimit{600'000};
    static constexpr std::chrono::milliseconds kBedLimitFade{6000};
    static constexpr std::chrono::milliseconds kRevealFade{550};
    // The pill's centre sits this far above the bottom of the usable area.
    static constexpr int kPillLift = 17;

    // `audio` may be null: there is no sound then.
    VoiceIntroController(platform::Platform& platform, platform::KeyValueStore& store, engine::Scheduler& scheduler,
                         std::shared_ptr<platform::media::AudioEngine> audio, QString assetDir, WindowLevels& levels);
    ~VoiceIntroController() override;

    // Opens `voice_onboarding` on the messenger and remembers the main window.
    // `pill` (may be null) is the pill the intro lands in.
    void registerWith(engine::BinaryMessenger& messenger, MainWindow& window, DictationOverlayController* pill);
    // VESK_FORCE_INTRO set (any value), else neither done ("true" exactly) nor a user cached.
    [[nodiscard]] bool shouldShow(const UserSyncStore& users) const;
    [[nodiscard]] static bool forced();
    // Opens the intro over `window` and runs it; nothing while an intro window is open.
    void start(MainWindow& window);
    // The open intro window; none while no intro shows.
    [[nodiscard]] QWidget* window() const;
    [[nodiscard]] VoiceIntroModel& model() { return _model; }
    [[nodiscard]] VoiceIntroActions actions();
    // The run counter: every start and finish moves it.
    [[nodiscard]] qint64 generation() const { return _generation; }

    // {"done", "name", "language", "skipped"} as stored (a value this run could not store
    // stands in for the stored one).
    [[nodiscard]] engine::EncodableValue introResult(bool skipped) const;
    // Ends the run; ignored while it is already finishing.
    void finish(bool skipped);
    // Fades the main window in, one level above `above` when given.
    void revealMainWindow(QWidget* above);

    [[nodiscard]] bool muted() const { return _model.muted(); }
    [[nodiscard]] bool musicDucked() const { return _musicDucked; }
    // The music of the run, none before startMusic() and after stopMusic().
    [[nodiscard]] IntroMusic* music() const { return _music.get(); }
    // The volume the music should have now.
    [[nodiscard]] float currentMusicTarget() const;
    // The lead-in and loop of the voice folder, swelling in from silence; ends music already playing.
    void startMusic();
    // Ends the music at once (0) or after a fade.
    void stopMusic(std::chrono::milliseconds fade);
    // The music's path when the intro ends: a skip fades it out, else it settles into the bed.
    void settleMusicIntoApp(bool skipped);
    void toggleMute();

    // Voice lines. A line is a clip of the voice folder ("<id>.mp3") or a greeting file, its
    // caption typed in step; muted, or without a playable file, it is timed from its words.
    // `then` runs 0.35 s after the line ended, unless another line or run came first.
    static constexpr std::chrono::milliseconds kLineTail{350};
    static constexpr std::chrono::milliseconds kSpeakingTail{600};
    static constexpr std::chrono::milliseconds kLostEndGrace{1000};
    static constexpr std::chrono::milliseconds kTypingStep{1000 / 60};
    static constexpr std::chrono::milliseconds kNameRest{900};
    static constexpr std::chrono::milliseconds kGreetingWait{3500};
    // `caption`: none takes the clip's own from lines.json (or nothing).
    bool say(const QString& clipId, const std::optional<QString>& caption, bool clear, std::function<void()> then);
    // Whether the file started playing (a timed line answers false).
    bool play(const std::optional<QString>& path, const QString& caption, bool clear, std::function<void()> then);
    // Ends the line in progress without its continuation.
    void stopAudio();
    void playSfx(const QString& effectId, float volume);
    // Captions by clip id from lines.json, read once.
    [[nodiscard]] const QHash<QString, QString>& captions();
    // The clip's file in the voice folder, when it exists.
    [[nodiscard]] std::optional<QString> clipPath(const QString& id, const QString& extension) const;

    // Greetings: while the name is typed, a resting first name (0.9 s) is asked for once per run.
    void watchNameForPrefetch();
    void fetchGreeting(const QString& firstName);
    // Calls back once: the greeting file's path, or none (muted, no channel, no answer in 3.5 s).
    void requestGreeting(const QString& firstName, std::function<void(std::optional<QString>)> completion);

    // The opening and the conversation.
    enum class MarkTarget { Drawn, Speaking, Folded };
    void runOpening();
    void typeWordmark();
    void animateMark(MarkTarget target, double seconds);
    void installKeyMonitor();
    void removeKeyMonitor();
    void beginConversation();
    void flyIntoPill(double seconds);

    // The name step. A problem's message, or none.
    [[nodiscard]] static std::optional<QString> nameProblem(const QString& text, bool first);
    bool validateNames(bool checkLast);
    // Each space-separated word with its first character upper-cased, the rest as typed.
    [[nodiscard]] static QString capitalized(const QString& text);
    void submitName();

    // The language step.
    [[nodiscard]] QList<IntroLanguage> loadLanguages() const;
    // The list's code of the first preferred language's primary subtag, else "auto".
    [[nodiscard]] static QString systemLanguage(const QList<IntroLanguage>& languages, const QStringList& preferred);
    // The language's name in itself, first letter upper-cased; none when the system has none.
    [[nodiscard]] static std::optional<QString> nativeName(const QString& code);
    void moveLanguage(int step);
    void submitLanguage();

    // The screens the intro may open on, the primary first, and the pointer; the desktop's by
    // default.
    void setScreenSource(std::function<QList<ScreenArea>()> screens, std::function<QPoint()> pointer);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleCall(const engine::MethodCall& call, engine::MethodResponder reply);
    // Runs `step` after `seconds` on the scheduler, unless the run changed meanwhile.
    void after(double seconds, std::function<void()> step);
    static std::chrono::milliseconds ms(double seconds);
    // Writes a store key; a failed write is logged and remembered for this process.
    void store(const char* key, const QString& value);
    [[nodiscard]] std::optional<QString> stored(const char* key) const;
    [[nodiscard]] double pixelRatioOf(const QRect& geometry) const;
    void openWindow(const ScreenArea& screen);
    void closeWindow();
    // Puts the windows with a level above the intro's back above it, after an activation.
    void restackAboveIntro();
    void markTick(qint64 step);
    void flightTick(qint64 step);
    void typeCaption(const QString& text, double seconds);
    void typingStep(qint64 step);
    void typingTick(qint64 step);
    void startLevelMetering();
    void stopLevelMetering();
    void pillStoppedSpeakingSoon();
    void playerFinished(int voice);
    void nameChanged();
    void greetingAnswered(const QString& key, std::optional<QString> path);
    static QCoro::Task<void> awaitGreeting(QPointer<VoiceIntroController> self, QCoro::Task<engine::MethodResult> call,
                                           QString key);

    platform::Platform& _platform;
    platform::KeyValueStore& _store;
    engine::Scheduler& _scheduler;
    WindowLevels& _levels;
    std::shared_ptr<platform::media::AudioEngine> _audio;
    QString _assetDir;
    std::unique_ptr<engine::MethodChannel> _channel;
    QPointer<MainWindow> _mainWindow;
    QPointer<DictationOverlayController> _pill;
    std::unique_ptr<VoiceIntroWindow> _window;
    VoiceIntroModel _model;
    std::unique_ptr<IntroMusic> _music;
    // Instances taken by stopMusic, alive until their fade has ended.
    std::vector<std::unique_ptr<IntroMusic>> _fading;
    engine::TaskHandle _musicSafetyWork;
    bool _musicDucked = false;
    qint64 _generation = 0;
    QHash<QString, QString> _unsaved;
    engine::Animation _revealFade;
    // The line being played: its voice on the engine, continuation, length and start.
    int _playerVoice = 0;
    std::function<void()> _playerCompletion;
    std::chrono::milliseconds _playerDuration{0};
    std::chrono::milliseconds _playerStartedAt{0};
    engine::TaskHandle _playerLostEnd;
    engine::TaskHandle _fallbackWork;
    engine::TaskHandle _speakingEndWork;
    QMetaObject::Connection _levelMeter;
    int _sfxVoice = 0;
    std::optional<QHash<QString, QString>> _captions;
    // The caption being typed: its clusters, the typing time and its start.
    struct Typing {
        qint64 clusters = 0;
        std::chrono::milliseconds duration{0};
        std::chrono::milliseconds startedAt{0};
    };
    Typing _typing;
    engine::TaskHandle _typingWork;
    struct GreetingState {
        bool done = false;
        std::optional<QString> path;
        std::vector<std::function<void(std::optional<QString>)>> waiting;
    };
    QHash<QString, GreetingState> _greetings;
    QMetaObject::Connection _nameWatcher;
    std::optional<QString> _watchedName;
    engine::TaskHandle _nameRest;
    struct MarkAnimation {
        MarkTarget target = MarkTarget::Drawn;
        MarkState start;
        std::chrono::milliseconds startedAt{0};
        double seconds = 0;
    };
    MarkAnimation _markAnimation;
    engine::TaskHandle _markWork;
    std::chrono::milliseconds _flightStartedAt{0};
    double _flightSeconds = 0;
    engine::TaskHandle _flightWork;
    bool _keyMonitor = false;
    // The windows kept above the intro window while it is open.
    QList<QPointer<QWidget>> _owned;
    std::function<QList<ScreenArea>()> _screens;
    std::function<QPoint()> _pointer;
};

} // namespace vesk::host
