/*
 * Builds a DictationOverlayController and lets a test play everyone around it: the library through
 * LibraryPeer, the user through the clock, the pointer and the permissions. A call goes out
 * encoded on the library's messenger and its answer comes back the same way, while calls the
 * controller makes itself pile up in `received`. The recorder, the paste, the sounds and both
 * messengers share one FakeScheduler, so a test decides when a timer fires. Messages move when the
 * pump turns, so expectations belong after call(), flush() or advance(), not straight after
 * send().
 */
#pragma once

// The overlay controller on the fake clock, driven by a scripted library over a real
// messenger pair, recording with the headless recorder (a sound file for a microphone) and
// pasting through the headless workspace, clipboard and keystroke.
#include "host/channels/channel_test_support.h"

#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "engine/ticker.h"
#include "host/dictation/dictation_overlay_controller.h"
#include "host/dictation/dictation_paste.h"
#include "host/dictation/dictation_recording.h"
#include "host/dictation/error_sound.h"
#include "host/pill/pill_window.h"
#include "host/pill/window_levels.h"
#include "host/plugins/sound_player_plugin.h"
#include "platform/headless/headless_platform.h"
#include "platform/media/capturing_sound_output.h"
#include "platform/media/file_fed_recorder.h"
#include "support/drain_events.h"
#include "support/qt_print.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <functional>

namespace vesk::test {

// Stands in for the pill's window and keeps the last value of each request. The counters count
// requests, not changes: setting the same frame twice makes two moves, which lets a test notice
// needless work.
class FakePanel final : public host::PillPanel {
public:
    QRect frame() const override { return placed; }
    void setFrame(const QRect& frame) override {
        placed = frame;
        ++moves;
    }
    bool isVisible() const override { return visible; }
    // None of the overrides clears `visible`, so a panel once brought to the front stays visible
    // unless the test resets the field.
    void orderFront() override {
        visible = true;
        ++fronts;
    }
    void setLevel(int value) override {
        level = value;
        ++levelChanges;
    }
    void setAlpha(double value) override {
        opacity = value;
        ++alphaChanges;
    }
    double alpha() const override { return opacity; }
    void setIgnoresMouseEvents(bool ignore) override { ignoresMouse = ignore; }

    QRect placed;
    int moves = 0;
    int fronts = 0;
    bool visible = false;
    int level = 0;
    int levelChanges = 0;
    double opacity = 1.0;
    int alphaChanges = 0;
    bool ignoresMouse = true;
};

// The library's end of `dictation_overlay`: calls the host and keeps what the host sends.
// `pump` turns the event loop (and a fake clock) once.
class LibraryPeer {
public:
    using Pump = std::function<void()>;

    LibraryPeer(engine::BinaryMessenger& library, Pump pump, int callTurns = 10)
        : _library(library), _pump(std::move(pump)), _callTurns(callTurns),
          _channel(library, QStringLiteral("dictation_overlay")) {
        // The call is noted before it is answered, and each one is answered with an empty success.
        // The handler holds `this`, so a peer has to stay where it was built.
        _channel.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder reply) {
            received.push_back(call);
            reply.success();
        });
    }

    // Sends on the messenger directly and decodes the reply itself, so the test gets the host's
    // answer as a value, errors included.
    engine::MethodResult call(const std::string& method, engine::EncodableValue arguments = {}) {
        engine::MethodResult result;
        bool answered = false;
        _library.send(QStringLiteral("dictation_overlay"),
                      engine::StandardMethodCodec::encodeMethodCall({method, std::move(arguments)}),
                      [&](const QByteArray& reply) {
                          result = engine::StandardMethodCodec::decodeEnvelope(reply);
                          answered = true;
                      });
        // Stops at the first turn that brings the answer. The limit, 10 turns unless set
        // otherwise, keeps a host that never answers from hanging the test.
        for (int i = 0; i < _callTurns && !answered; ++i) _pump();
        // One turn more for what the host sends in the wake of its answer, such as showIdle or
        // processDictation, so tests can read `received` right after the call.
        _pump();
        // A missing answer fails the test but does not stop it; the caller then gets a default
        // result.
        EXPECT_TRUE(answered) << "dictation_overlay." << method;
        return result;
    }
    // Sends without waiting for the answer; flush() delivers.
    void send(const std::string& method, engine::EncodableValue arguments = {}) {
        // Without a reply callback the answer is dropped. Two sends in a row reach the host in
        // that order, with nothing pumped in between.
        _library.send(QStringLiteral("dictation_overlay"),
                      engine::StandardMethodCodec::encodeMethodCall({method, std::move(arguments)}));
    }
    // A fixed number of turns, not a wait for quiet. It covers a message, its answer and a short
    // chain of follow-ups; a longer chain needs another flush.
    void flush() {
        for (int i = 0; i < 5; ++i) _pump();
    }
    [[nodiscard]] std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const auto& call : received) names.push_back(call.method);
        return names;
    }
    [[nodiscard]] int count(const std::string& method) const {
        return int(std::count_if(received.begin(), received.end(), [&](const auto& c) { return c.method == method; }));
    }
    // Searches from the newest back and gives null if there was no such call. The pointer leads
    // into `received`, so use it before the next call arrives, which may move the vector's
    // storage.
    [[nodiscard]] const engine::MethodCall* last(const std::string& method) const {
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (it->method == method) return &*it;
        return nullptr;
    }

    // Open to the tests so that they can clear it halfway; methods(), count() and last() then see
    // only what came afterwards.
    std::vector<engine::MethodCall> received;

private:
    engine::BinaryMessenger& _library;
    Pump _pump;
    int _callTurns;
    engine::MethodChannel _channel;
};

// Read from the environment at each use. With the variable unset the path is plain "/assets".
inline QString sourceAssetDir() { return qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets"); }

// An application with one window of the given size on screen.
inline platform::RunningApplication application(qint64 pid, const QString& name, const QString& windowClass = {}) {
    platform::RunningApplication app;
    app.processId = pid;
    // The window id follows from the process id, 4242 giving 42420, so applications with different
    // process ids never share a window.
    app.window = quint64(pid) * 10;
    app.name = name;
    // The instance name is the class in lower case, "Gedit" giving "gedit". Without a class both
    // stay empty.
    app.instanceName = windowClass.toLower();
    app.windowClass = windowClass;
    return app;
}
// Takes both ids from the application, so that the window can be matched with the one in front.
inline platform::ScreenWindow windowOf(const platform::RunningApplication& app, QSize size = {600, 400}) {
    return {app.window, app.processId, QRect(QPoint(100, 100), size)};
}

class OverlayFixture : public ::testing::Test {
protected:
    // With `pillWindow` the pill is the real window (on the headless window system), else a
    // panel that records what it was asked.
    explicit OverlayFixture(bool pillWindow = false) {
        // Pairing comes first: from then on, what one messenger sends arrives at the other.
        host.pairWith(library);
        // The starting point is a user who may dictate: both permissions given and an account
        // cached. A test takes away the one thing it is about.
        permissions.setAccessibilityTrusted(true);
        permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::Authorized);
        plugins.provide<engine::SoundPlayers>(std::make_shared<host::SoundPlayerPlugin>(sounds, sourceAssetDir()));

        host::DictationOverlayServices services;
        services.scheduler = &clock;
        services.permissions = &permissions;
        auto fileFed = std::make_unique<platform::media::FileFedRecorder>(clock);
        // The pointer is taken before the recorder is moved into the services; afterwards there is
        // no other way to reach it.
        recorder = fileFed.get();
        // The user is read through a function each time, not copied, so a test can change `user`
        // and the next check sees it.
        services.recording = std::make_unique<host::DictationRecording>(
            clock, permissions, [this] { return user; }, std::move(fileFed), recordingPath());
        auto dictationPaste = std::make_unique<host::DictationPaste>(clock, permissions, desktop.workspace(),
                                                                     desktop.pasteboard(), desktop.pasteKeystroke());
        paste = dictationPaste.get();
        services.paste = std::move(dictationPaste);
        // The system sound is only counted, apart from the sounds that go through the plugin and
        // are captured in `sounds`.
        services.errorSound = std::make_unique<host::ErrorSound>(&plugins, [this] { ++systemSounds; });
        services.createPanel = [this,
                                pillWindow](host::DictationOverlayController& c) -> std::unique_ptr<host::PillPanel> {
            if (pillWindow) {
                auto created = std::make_unique<host::PillWindow>(
                    c, host::PillWindow::Desktop{windows, appearance, sourceAssetDir() + QStringLiteral("/icons"),
                                                 clock, levels, &ticker});
                window = created.get();
                return created;
            }
            // The controller calls this when it wants its panel and owns the result. The fixture
            // keeps a plain pointer, so `panel` is null until then, and stays null when the real
            // window is used.
            auto created = std::make_unique<FakePanel>();
            panel = created.get();
            return created;
        };
        services.cachedUser = [this] { return user; };
        services.pointerPosition = [this] { return pointer; };
        services.screens = [this] { return screens; };
        controller = std::make_unique<host::DictationOverlayController>(std::move(services));
        // Connected before initialize(), so no link can be missed. The links are collected and not
        // opened.
        QObject::connect(controller.get(), &host::DictationOverlayController::openLink,
                         [this](const QString& url) { links.append(url); });
        controller->initialize(host);
        peer.flush();
    }

    [[nodiscard]] QString recordingPath() const { return dir.filePath(QStringLiteral("veskvoice_recording.m4a")); }
    host::StatusHUDModel& model() { return controller->hudModel(); }
    // Moves the pointer onto the pill's surface or well away from it, as a motion reports it.
    void pointAtPill(bool on) {
        // One pixel above the anchor lies on the pill, while (5, 5) is in the screen's far corner.
        pointer = on ? controller->anchor() - QPoint(0, 1) : QPoint(5, 5);
        // Changing `pointer` tells the controller nothing. It reads the position when it is asked
        // to update, as it would on a mouse motion.
        controller->updateMouseInteraction();
    }
    // The clock moves first and the messages are delivered after, so a test sees what a timer sent
    // to the library as soon as this returns.
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        peer.flush();
    }
    // True while the notice in view stays exactly `duration` more and then goes.
    ::testing::AssertionResult closesAfter(std::chrono::milliseconds duration) {
        advance(duration - std::chrono::milliseconds(1));
        if (model().state() != host::StatusHUDState::Notice)
            return ::testing::AssertionFailure() << "closed before " << duration.count() << " ms";
        advance(std::chrono::milliseconds(1));
        // The notice must end in idle. One that gives way to another state, as the cap's notice
        // does to transcribing, fails here even if it closes in time.
        if (model().state() != host::StatusHUDState::Idle)
            return ::testing::AssertionFailure() << "still open at " << duration.count() << " ms";
        return ::testing::AssertionSuccess();
    }
    // A recording long enough to be kept, handed to the library.
    void dictate(std::chrono::milliseconds length = std::chrono::milliseconds(600)) {
        // The ASSERT leaves only this helper, not the test that called it, which goes on after the
        // failure. The default of 600 ms is past the half second needed to keep a recording.
        ASSERT_EQ(peer.call("showRecording").value, engine::EncodableValue(true));
        advance(length);
        (void)peer.call("showProcessing");
    }
    void sendResult(const QString& text) {
        (void)peer.call("dictationResult", engine::EncodableMap{{"text", engine::EncodableValue(text)}});
    }
    // Counts since the fixture was built, so a test with several notices has to reckon with the
    // earlier ones.
    [[nodiscard]] int errorSoundsPlayed() const { return int(sounds->played().size()); }

    // The order matters from here on. Members are built from the top down and destroyed from the
    // bottom up, and nearly everything below holds a reference to this clock.
    engine::FakeScheduler clock;
    engine::AnimationTicker ticker{&clock};
    host::WindowLevels levels;
    QTemporaryDir dir;
    engine::BinaryMessenger host{clock};
    engine::BinaryMessenger library{clock};
    platform::HeadlessPlatform desktop;
    // These are references into `desktop`, which has to stay declared above them.
    platform::HeadlessPermissions& permissions = desktop.permissions();
    platform::HeadlessWorkspace& workspace = desktop.workspace();
    platform::HeadlessPasteboard& pasteboard = desktop.pasteboard();
    platform::HeadlessPasteKeystroke& keystroke = desktop.pasteKeystroke();
    platform::HeadlessWindowSystem& windows = desktop.windows();
    platform::HeadlessAppearance& appearance = desktop.appearance();
    std::optional<nlohmann::ordered_json> user = nlohmann::ordered_json{{"provider", "google"}};
    QPoint pointer{5, 5};
    // One screen. The second rectangle ends 40 pixels above the bottom of the first, so a pill
    // placed by the wrong one of the two is out by that much.
    QList<host::ScreenArea> screens{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)}};
    std::shared_ptr<platform::media::CapturingSoundOutput> sounds =
        std::make_shared<platform::media::CapturingSoundOutput>(clock);
    engine::PluginRegistry plugins;
    int systemSounds = 0;
    QStringList links;
    // Borrowed pointers to objects the controller owns, directly or through its services. They are
    // good only as long as the controller lives.
    platform::media::FileFedRecorder* recorder = nullptr;
    host::DictationPaste* paste = nullptr;
    FakePanel* panel = nullptr;
    host::PillWindow* window = nullptr;
    // Each turn of the pump drains the event loop and the fake clock together, so replies queued
    // on either are delivered.
    LibraryPeer peer{library, [this] { drainEvents(&clock); }};
    // Declared last and so destroyed first, while the messengers, the desktop and the variables
    // its services refer to still exist.
    std::unique_ptr<host::DictationOverlayController> controller;
};

} // namespace vesk::test

// The controller's tests share one fixture, whichever file of the binary they stand in.
class OverlayControllerTest : public vesk::test::OverlayFixture {};

// What the controller's tests name without their namespaces, and the editor most of them
// dictate into.
using namespace std::chrono_literals;
using namespace vesk;
using vesk::engine::EncodableList;
using vesk::engine::EncodableMap;
using vesk::engine::EncodableValue;
using vesk::engine::MethodResult;
using vesk::host::DictationPaste;
using vesk::host::NoticeKind;
using vesk::host::NoticeStyle;
using vesk::host::StatusHUDState;

// `inline` makes this one object for all files of the binary. Its window id comes out as 42420 and
// its instance name as "gedit".
inline const vesk::platform::RunningApplication editor =
    vesk::test::application(4242, QStringLiteral("Editor"), QStringLiteral("Gedit"));
