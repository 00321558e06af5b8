/*
 * Takes the first-run intro from a hidden main window to a revealed one, with the stored answers,
 * channel calls, window stacking and music around it. start() hides the main window, fills the
 * model and opens a covering window on the active screen. finish() stores the result, reports it
 * over the channel, fades the main window in above the intro and closes the intro after a longer
 * delay. Both advance a run counter that delayed steps compare with the value they captured. The
 * model is shared with the intro window, so changes made here are what that window has to draw
 * from.
 */
#include "host/voice_intro/voice_intro_controller.h"

#include "contract/channels.h"
#include "engine/curves.h"
#include "engine/encodable_value.h"
#include "engine/log.h"
#include "engine/method_channel.h"
#include "host/channels/user_sync_store.h"
#include "host/intro_music.h"
#include "host/main_window.h"
#include "host/dictation/dictation_overlay_controller.h"
#include "host/pill/window_levels.h"
#include "host/voice_intro/intro_text.h"
#include "host/voice_intro/intro_wallpaper.h"
#include "host/voice_intro/voice_intro_window.h"
#include "platform/application_shell.h"
#include "platform/desktop_picture.h"
#include "platform/key_value_store.h"
#include "platform/platform.h"
#include "platform/window_system.h"

#include <QDir>
#include <QEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace vesk::host {

using namespace contract;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

constexpr char kIntroDoneKey[] = "voice_intro_done";
constexpr char kIntroNameKey[] = "intro_name";
constexpr char kIntroLanguageKey[] = "intro_language";
constexpr char kMutedKey[] = "voice_guide_muted";
constexpr char kForceIntro[] = "VESK_FORCE_INTRO";

constexpr const engine::LogArea& voiceIntroControllerLog = voiceIntroLog;

} // namespace

// The two screen sources start as the desktop's own functions; setScreenSource() replaces them,
// and start() calls them afresh for each run.
VoiceIntroController::VoiceIntroController(platform::Platform& platform, platform::KeyValueStore& store,
                                           engine::Scheduler& scheduler,
                                           std::shared_ptr<platform::media::AudioEngine> audio, QString assetDir,
                                           WindowLevels& levels)
    : _platform(platform), _store(store), _scheduler(scheduler), _levels(levels), _audio(std::move(audio)),
      _assetDir(std::move(assetDir)), _screens(&PillPlacement::desktopScreens),
      _pointer(&PillPlacement::desktopPointer) {}

// The handler is taken off before the channel goes, and the fade is stopped so that it no longer
// drives the main window's alpha.
VoiceIntroController::~VoiceIntroController() {
    removeKeyMonitor();
    if (_channel) _channel->removeMethodCallHandler();
    _revealFade.stop();
}

void VoiceIntroController::setScreenSource(std::function<QList<ScreenArea>()> screens,
                                           std::function<QPoint()> pointer) {
    _screens = std::move(screens);
    _pointer = std::move(pointer);
}

// The mute choice is loaded here as well as in start(), so muted() is right even when no intro
// runs in this session.
void VoiceIntroController::registerWith(engine::BinaryMessenger& messenger, MainWindow& mainWindow,
                                        DictationOverlayController* pill) {
    _mainWindow = &mainWindow;
    _pill = pill;
    _model.setMuted(stored(kMutedKey) == QStringLiteral("true"));
    _channel = std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(voice_onboarding::kChannel));
    _channel->setMethodCallHandler([self = QPointer<VoiceIntroController>(this)](const engine::MethodCall& call,
                                                                                 engine::MethodResponder reply) {
        // A call that arrives after the controller is gone still gets an answer, so the library's
        // side is not left waiting.
        if (!self) return reply.notImplemented();
        self->handleCall(call, std::move(reply));
    });
}

void VoiceIntroController::handleCall(const engine::MethodCall& call, engine::MethodResponder reply) {
    const std::string& method = call.method;
    if (method == voice_onboarding::kGetIntroResult) return reply.success(introResult(false));
    if (method == voice_onboarding::kIsIntroActive) return reply.success(window() != nullptr);
    if (method == voice_onboarding::kDuckMusic) {
        // A missing or non-boolean argument counts as not ducked. The flag is kept even without
        // music, though startMusic() clears it again.
        _musicDucked = engine::boolArg(call.arguments, "ducked").value_or(false);
        if (_music) _music->ramp(currentMusicTarget(), kDuckRamp);
        return reply.success();
    }
    if (method == voice_onboarding::kEndMusic) {
        stopMusic(kEndFade);
        return reply.success();
    }
    if (method == voice_onboarding::kSetMuted) {
        // The request names a wanted state while toggleMute() flips the current one, so a request
        // for the state already in force changes nothing.
        if (engine::boolArg(call.arguments, "muted").value_or(false) != _model.muted()) toggleMute();
        return reply.success();
    }
    if (method == voice_onboarding::kReplayIntro) {
        // Only an intro window that opened counts as a replay.
        if (window() != nullptr || !_mainWindow) return reply.success(false);
        // start() opens the window before it returns, so the check on the next line tells whether
        // a screen was found.
        start(*_mainWindow);
        return reply.success(window() != nullptr);
    }
    reply.notImplemented();
}

bool VoiceIntroController::forced() { return qEnvironmentVariableIsSet(kForceIntro); }

// The forced case comes first and overrides a finished intro and a cached user. The done key is
// read through stored(), so an answer that could not be written still counts for this process.
bool VoiceIntroController::shouldShow(const UserSyncStore& users) const {
    if (forced()) return true;
    if (stored(kIntroDoneKey) == QStringLiteral("true")) return false;
    return !users.cachedUser().has_value();
}

QWidget* VoiceIntroController::window() const { return _window.get(); }

// Rounds to the nearest millisecond instead of truncating: 0.35 s gives 350 even if the product
// lands just below it.
std::chrono::milliseconds VoiceIntroController::ms(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

// The run number is captured when the step is queued and compared when it fires. A step queued in
// run 4 is dropped if start() or finish() has since moved the counter to 5, so callers need no
// handle to cancel it.
void VoiceIntroController::after(double seconds, std::function<void()> step) {
    const qint64 generation = _generation;
    (void)_scheduler.postDelayed(ms(seconds),
                                 [self = QPointer<VoiceIntroController>(this), generation, step = std::move(step)] {
                                     if (self && self->_generation == generation) step();
                                 });
}

void VoiceIntroController::store(const char* key, const QString& value) {
    const QString name = QString::fromLatin1(key);
    if (_store.write(name, value)) {
        // A successful write drops the remembered value; otherwise stored() would keep answering
        // with the older one.
        _unsaved.remove(name);
        return;
    }
    // The library is still told this run's answer.
    voiceIntroControllerLog(QStringLiteral("Could not store ") + name);
    _unsaved.insert(name, value);
}

// Unsaved values come first because the store may still hold an older answer for the same key.
std::optional<QString> VoiceIntroController::stored(const char* key) const {
    const QString name = QString::fromLatin1(key);
    if (const auto it = _unsaved.constFind(name); it != _unsaved.constEnd()) return *it;
    return _store.read(name);
}

// Name and language fall back to an empty string, so the map has the same four keys whatever has
// been stored.
EncodableValue VoiceIntroController::introResult(bool skipped) const {
    const auto text = [this](const char* key) { return stored(key).value_or(QString()); };
    return EncodableValue(EncodableMap{{EncodableValue("done"), EncodableValue(stored(kIntroDoneKey) == QStringLiteral("true"))},
                                       {EncodableValue("name"), EncodableValue(text(kIntroNameKey))},
                                       {EncodableValue("language"), EncodableValue(text(kIntroLanguageKey))},
                                       {EncodableValue("skipped"), EncodableValue(skipped)}});
}

VoiceIntroActions VoiceIntroController::actions() {
    const QPointer<VoiceIntroController> self(this);
    VoiceIntroActions a;
    a.getStarted = [self] {
        if (self) self->beginConversation();
    };
    // This callback answers false when the controller is gone, which keeps the view on the first
    // name.
    a.advanceFromFirstName = [self] { return self && self->validateNames(false); };
    a.submitName = [self] {
        if (self) self->submitName();
    };
    a.submitLanguage = [self] {
        if (self) self->submitLanguage();
    };
    a.moveLanguage = [self](int step) {
        if (self) self->moveLanguage(step);
    };
    a.toggleMute = [self] {
        if (self) self->toggleMute();
    };
    a.skip = [self] {
        if (self) self->finish(true);
    };
    return a;
}

// Matches screens by exact geometry, since a ScreenArea is used here without its QScreen. With no
// match the application's ratio is used, or 1.0 without an application object.
double VoiceIntroController::pixelRatioOf(const QRect& geometry) const {
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->geometry() == geometry) return screen->devicePixelRatio();
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

void VoiceIntroController::start(MainWindow& mainWindow) {
    if (_window) return;
    // Advanced before any state is reset, so steps queued by an earlier run cannot act on the new
    // one.
    ++_generation;
    _mainWindow = &mainWindow;
    mainWindow.setAlpha(0.0);
    mainWindow.orderOut();
    // The asset fonts were registered for the process when the host started.
    _model.reset();
    _greetings.clear();
    // The old name watcher and its rest timer must go before the new run, or they could ask for a
    // greeting for a name from the previous one.
    if (_nameWatcher) disconnect(_nameWatcher);
    _nameWatcher = {};
    _nameRest.cancel();
    _model.setMuted(stored(kMutedKey) == QStringLiteral("true"));
    _model.setLanguages(loadLanguages());
    _model.setSelectedLanguage(systemLanguage(_model.languages(), QLocale::system().uiLanguages()));

    const std::optional<ScreenArea> screen = PillPlacement::activeScreen(_screens(), _pointer());
    if (screen) {
        const double ratio = pixelRatioOf(screen->geometry);
        _model.setWallpaper(
            IntroWallpaper::wallpaper(_platform.desktopPicture().current(), screen->geometry.size(), ratio));
    } else {
        _model.setWallpaper(QImage());
        voiceIntroControllerLog(QStringLiteral("No screen to show the intro on"));
        // The main window was hidden above, so it is brought back here. No window was opened and
        // the done key is not written, so the intro can still be due next time.
        revealMainWindow(nullptr);
        return;
    }
    const QRectF frame = screen->geometry, visible = screen->available;
    // The target is measured from the screen's centre with y downwards. For a 1920 × 1080 screen
    // at the origin whose usable area is 1920 × 1040, x is 960 − 960 = 0 and y is 1040 − 17 − 540
    // = 483.
    _model.pillTarget = QPointF(visible.center().x() - frame.center().x(),
                                visible.y() + visible.height() - kPillLift - (frame.y() + frame.height() / 2.0));
    if (DictationOverlayController* pill = _pill.data()) pill->beginIntro();
    openWindow(*screen);
    voiceIntroControllerLog(QStringLiteral("Started"));
    installKeyMonitor();
    runOpening();
}

void VoiceIntroController::openWindow(const ScreenArea& screen) {
    platform::WindowSystem& windows = _platform.windows();
    QPixmap grab;
    if (!windows.hasCompositor()) {
        // Taken before the window maps, so it shows the desktop and not ourselves.
        for (QScreen* s : QGuiApplication::screens())
            if (s->geometry() == screen.geometry) grab = s->grabWindow(0);
        // When the screen was not matched or could not be grabbed, plain black stands in for the
        // desktop.
        if (grab.isNull()) {
            grab = QPixmap(screen.geometry.size());
            grab.fill(Qt::black);
        }
    }
    _window = std::make_unique<VoiceIntroWindow>(_model, actions(), _assetDir + QStringLiteral("/icons"), screen.geometry,
                                                 std::move(grab));
    // The level's flags first: changing flags later would make a new native window.
    _levels.apply(_window.get(), WindowLevel::introWindow);
    windows.prepareCoveringWindow(_window.get());
    // Installed before the window is shown, so its first activation already reaches eventFilter().
    _window->installEventFilter(this);
    _window->show();
    windows.raiseAndFocus(_window.get());
    restackAboveIntro();
}

// One filter serves the intro window and the main window. Return is consumed only while the Get
// Started step shows and no input field is in use, so it still works as usual in the name and
// language steps.
bool VoiceIntroController::eventFilter(QObject* watched, QEvent* event) {
    // The window manager raises what it activates, over the pill too: the levels go back
    // once it has.
    if (event->type() == QEvent::WindowActivate && (watched == _window.get() || watched == _mainWindow))
        restackAboveIntro();
    // The key monitor: Return or keypad Enter on the Get Started step starts the conversation.
    if (_keyMonitor && event->type() == QEvent::KeyPress && _window && _model.showGetStarted()
        && _model.input() == VoiceIntroModel::Input::None) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            beginConversation();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void VoiceIntroController::restackAboveIntro() {
    if (_window) {
        // Window managers lift a focused window that covers the screen above every layer; what
        // it owns stays above it all the same.
        for (QWidget* above : _levels.stackingOrder()) {
            // Skips the intro itself and whatever shares its level or lies below; owning those
            // would lift them above the intro.
            if (above == _window.get() || _levels.levelOf(above) <= WindowLevel::introWindow) continue;
            // This runs on repeated activations, so a window already in the list is not given its
            // owner again.
            if (std::any_of(_owned.begin(), _owned.end(), [above](const auto& w) { return w == above; })) continue;
            _platform.windows().setOwner(above, _window.get());
            _owned.append(above);
        }
    }
    _levels.restack();
}

// Ownership is released before the intro window is destroyed, so no surviving window stays tied to
// it. The list is emptied first, and windows that have died in the meantime are skipped.
void VoiceIntroController::closeWindow() {
    if (!_window) return;
    for (const QPointer<QWidget>& owned : std::exchange(_owned, {}))
        if (owned) _platform.windows().setOwner(owned, nullptr);
    _window->hide();
    _window.reset();
}

void VoiceIntroController::finish(bool skipped) {
    // A skip in the finishing second would tell the library again and re-time the close.
    if (_model.finishing() || !_window) return;
    // Drops the script's pending steps. The two tasks queued below capture the new number and
    // therefore survive.
    ++_generation;
    stopAudio();
    settleMusicIntoApp(skipped);
    // Stored before the library is told, because introResult() reads the key back and must report
    // done as true.
    store(kIntroDoneKey, QStringLiteral("true"));
    if (_channel) _channel->invokeWithoutReply(voice_onboarding::kIntroCompleted, introResult(skipped));
    _model.setInput(VoiceIntroModel::Input::None);
    _model.setLines({});
    _model.setShowGetStarted(false);
    _model.setShowTagline(false);
    _model.setWordCursor(false);
    _model.setTypedWord(0);
    MarkState mark = _model.mark();
    mark.visible = false;
    _model.setMark(mark);
    _model.setFinishing(true);
    _typingWork.cancel();
    _markWork.cancel();
    _flightWork.cancel();
    _speakingEndWork.cancel();
    if (DictationOverlayController* pill = _pill.data()) pill->setIntroSpeaking(false);
    removeKeyMonitor();
    voiceIntroControllerLog(skipped ? QStringLiteral("Finished (skipped)") : QStringLiteral("Finished"));

    // Taken as a copy now, so the greeting a second later does not depend on what the model holds
    // by then.
    const QString firstName = trimSpacesAndTabs(_model.firstName());
    const qint64 generation = _generation;
    const QPointer<VoiceIntroController> self(this);
    // The 0.55 s fade has to fit before the intro closes. Normally it runs from 0.3 s to about
    // 0.85 s with the close at 1.0 s; after a skip it runs from 0.05 s to about 0.6 s, just when
    // the intro closes.
    const QPointer<QWidget> introWindow(_window.get());
    (void)_scheduler.postDelayed(ms(skipped ? 0.05 : 0.3), [self, generation, introWindow] {
        if (self && self->_generation == generation) self->revealMainWindow(introWindow);
    });
    (void)_scheduler.postDelayed(ms(skipped ? 0.6 : 1.0), [self, generation, skipped, firstName] {
        if (!self) return;
        // Even after a newer run began, the main window must not stay above everything.
        if (self->_mainWindow) {
            // The filter goes before the level changes, so the activation this causes does not
            // trigger another restack.
            self->_mainWindow->removeEventFilter(self);
            self->_levels.apply(self->_mainWindow, WindowLevel::normal);
            self->_mainWindow->setAttribute(Qt::WA_ShowWithoutActivating, false);
            // Changing the level re-maps the window: it takes the focus back.
            if (self->_generation == generation) self->_mainWindow->makeKey();
        }
        // Past this point the intro window and the pill are touched, and those belong to the
        // current run.
        if (self->_generation != generation) return;
        DictationOverlayController* pill = self->_pill.data();
        if (!skipped && pill)
            pill->showGreeting(firstName.isEmpty() ? QStringLiteral("I live down here now")
                                                   : QStringLiteral("Hi ") + firstName + QStringLiteral(", I live down here"),
                               QStringLiteral("Finish setting up in the window above."));
        // The greeting is shown while the intro still covers the screen; then the window goes, the
        // pill leaves its intro state and the order is settled without the intro.
        self->closeWindow();
        if (pill) pill->endIntro();
        self->_levels.restack();
    });
}

void VoiceIntroController::revealMainWindow(QWidget* above) {
    MainWindow* main = _mainWindow;
    if (!main) return;
    main->setAlpha(0.0);
    if (QScreen* screen = main->screen()) {
        QRect frame = main->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        main->move(frame.topLeft());
    }
    // One level higher makes restackAboveIntro() count the main window among those above the
    // intro. Without `above` its level stays as it was.
    if (above) _levels.apply(main, _levels.levelOf(above) + 1);
    main->removeEventFilter(this);
    main->installEventFilter(this);
    // Alpha 0 keeps the window unmapped: it maps at the fade's first step, then takes the focus.
    const double first = 0.01;
    main->setAlpha(first);
    main->orderFront();
    _platform.shell().activateIgnoringOtherApps();
    main->makeKey();
    restackAboveIntro();
    // The fade can outlast the main window, so each step checks that it still exists.
    const QPointer<MainWindow> target(main);
    _revealFade.start(first, 1.0, kRevealFade, [target](double alpha) {
        if (target) target->setAlpha(alpha);
    }, engine::curves::easeOut);
}

// Muting wins over ducking. Ducked, the intro plays at min(0.03, 0.06) = 0.03; under the main
// window the bed is already quieter than that, so it goes to 0.025 × 0.6 = 0.015.
float VoiceIntroController::currentMusicTarget() const {
    if (_model.muted()) return 0.0f;
    const bool introOpen = window() != nullptr;
    const float base = introOpen ? kMusicVolume : kMusicBedVolume;
    if (!_musicDucked) return base;
    return std::min(kMusicDuckedVolume, base) * (introOpen ? 1.0f : 0.6f);
}

void VoiceIntroController::startMusic() {
    // Zero means no fade, so old and new music do not overlap.
    stopMusic(std::chrono::milliseconds(0));
    if (!_audio) return;
    const QDir voice(_assetDir + QStringLiteral("/voice"));
    const QString leadIn = voice.filePath(QStringLiteral("intro_music_intro.caf"));
    const QString loop = voice.filePath(QStringLiteral("intro_music_loop.caf"));
    // Both files are required: if either is missing the intro runs without music.
    if (!QFileInfo::exists(leadIn) || !QFileInfo::exists(loop)) return;
    _music = IntroMusic::start(*_audio, _scheduler, leadIn, loop);
    if (!_music) return;
    // Cleared before the target is read, so the swell heads for the full volume even if the last
    // run ended ducked.
    _musicDucked = false;
    _music->ramp(currentMusicTarget(), kSwell);
}

void VoiceIntroController::stopMusic(std::chrono::milliseconds fade) {
    // Cancelled even when nothing plays, so an old time limit cannot end music started later.
    _musicSafetyWork.cancel();
    if (!_music) return;
    // Moving the instance out frees _music at once, so new music can start while this one fades in
    // _fading.
    std::unique_ptr<IntroMusic> taken = std::move(_music);
    if (fade.count() <= 0) return taken->stop();
    IntroMusic* fading = taken.get();
    // The list must own the instance before the ramp begins, because the ramp's end looks it up
    // there to remove it.
    _fading.push_back(std::move(taken));
    fading->ramp(0.0f, fade, [this, fading] {
        fading->stop();
        std::erase_if(_fading, [fading](const auto& m) { return m.get() == fading; });
    });
}

void VoiceIntroController::settleMusicIntoApp(bool skipped) {
    if (skipped) return stopMusic(kSkipFade);
    _musicDucked = false;
    // The bed volume is given directly because the intro window is still open here, and
    // currentMusicTarget() would answer with the louder intro volume.
    if (_music) _music->ramp(_model.muted() ? 0.0f : kMusicBedVolume, kSettleRamp);
    _musicSafetyWork.cancel();
    // Without another stop, the bed plays for 600 s and then fades over 6 s.
    _musicSafetyWork = _scheduler.postDelayed(kBedLimit, [self = QPointer<VoiceIntroController>(this)] {
        if (self) self->stopMusic(kBedLimitFade);
    });
}


} // namespace vesk::host
