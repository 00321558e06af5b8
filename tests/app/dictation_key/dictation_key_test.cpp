// The dictation key's logic on the fake clock: presses and releases at given times → the
// modes; the key's routing; the bridge's calls on dictation_overlay; the labels.
#include "app/services/channel_fixture.h"
#include "support/hot_keys_double.h"
#include "support/log_capture.h"
#include "support/scripted_dictation.h"

#include "app/models/hot_key_settings.h"
#include "app/utils/hot_key_formatter.h"
#include "app/view_model/controllers/dictation/dictation_hotkey_bridge.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/services/modifier_key_service.h"

#include "engine/event_channel.h"

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::HotKeyCode;

namespace {

HotKeySettings key(const char* name) { return HotKeySettings{QString::fromLatin1(name)}; }

// Drops the 14 characters of "RecordingMode.", so "RecordingMode.handsFree" becomes "handsFree"
// and the expected timelines stay short.
std::string modeName(RecordingMode mode) { return toString(mode).mid(14).toStdString(); }

// A controller watching F5 as a hot key, its cool-down over; times in the tests count from `base`.
class DictationKeyTest : public ChannelFixture {
protected:
    std::shared_ptr<test::HotKeysDouble> hotKeys = std::make_shared<test::HotKeysDouble>();
    // One instance for the whole process, unlike the double and the controller, which are new for
    // each test.
    ModifierKeyService& modifierKeys = ModifierKeyService::instance();
    // Built from hotKeys and modifierKeys, so it has to be declared after them.
    std::unique_ptr<HotKeyController> controller = std::make_unique<HotKeyController>(hotKeys, modifierKeys, scheduler);
    std::chrono::milliseconds base{};
    std::string modes; // "<ms>:<mode>" per change

    // Setting a key starts the cool-down, so the clock is moved past it before base is taken. The
    // signal is connected last, which keeps the set-up out of modes.
    DictationKeyTest() {
        controller->updateHotKeys(key("f5"));
        scheduler.advance(HotKeyController::kKeyChangeCooldown);
        base = scheduler.now();
        QObject::connect(controller.get(), &HotKeyController::changed, [this] {
            if (!modes.empty()) modes += ' ';
            modes += std::to_string((scheduler.now() - base).count()) + ':' + modeName(controller->mode());
        });
    }
    // The controller goes first, while the scheduler it uses still exists; whatever it left queued
    // is then run off before the base fixture is torn down.
    ~DictationKeyTest() override {
        controller.reset();
        scheduler.runUntilIdle();
    }

    // Turns a time counted from base into the distance still to go. With the clock at base + 120,
    // at(2000) advances 1880 ms, and a timer due on the way fires at its own time. Times within a
    // test must therefore not go backwards.
    void at(int ms) { scheduler.advance(base + std::chrono::milliseconds(ms) - scheduler.now()); }
    void down(int ms) {
        at(ms);
        hotKeys->press(HotKeyCode::F5);
    }
    void up(int ms) {
        at(ms);
        hotKeys->release(HotKeyCode::F5);
    }
};

// One scenario: its steps in rising time order, and the text that modes must hold at the end.
struct TimelineRow {
    const char* what;
    const char* steps; // "D0 U120": down at 0 ms, up at 120 ms
    const char* modes;
};

// Three limits explain the rows. A release up to 400 ms after the press is a tap and stops 300 ms
// later, so U120 gives 420; a longer hold stops at its release. A second press less than 350 ms
// after the previous one goes hands-free. That gap is measured between presses even when the later
// one started nothing: D500 is 140 ms after D360, so it goes hands-free from idle.
TEST_F(DictationKeyTest, PressesAndReleasesOverTimeGiveTheModes) {
    const TimelineRow rows[] = {
        {"a tap stops 300 ms after its release", "D0 U120", "0:recording 420:idle"},
        {"a hold stops at the release", "D0 U2000", "0:recording 2000:idle"},
        {"a release at 400 ms is still a tap", "D0 U400", "0:recording 700:idle"},
        {"a release at 401 ms stops at once", "D0 U401", "0:recording 401:idle"},
        {"a double press goes hands-free; its release changes nothing; the next press ends it",
         "D0 U100 D250 U300 D1500 U1600", "0:recording 250:handsFree 1500:idle"},
        {"a press while hands-free ends it, also within 350 ms", "D0 U50 D100 U150 D200 U250",
         "0:recording 100:handsFree 200:idle"},
        {"a second press at 350 ms is a first press again", "D0 U100 D350 U500", "0:recording 400:idle"},
        {"a second press at 360 ms starts nothing; the stop still comes at 400", "D0 U100 D360 U420",
         "0:recording 400:idle"},
        {"a press soon after that late one goes hands-free from idle", "D0 U100 D360 U420 D500 U550 D900 U950",
         "0:recording 400:idle 500:handsFree 900:idle"},
        {"repeated downs while held count once", "D0 D100 D200 U250", "0:recording 550:idle"},
        {"a release with nothing pressed changes nothing", "U0 D100 U2100", "100:recording 2100:idle"},
    };
    for (const TimelineRow& row : rows) {
        SCOPED_TRACE(row.what);
        // The first letter is the direction and the rest the milliseconds: "D250" is a press at
        // 250. Whatever does not start with D counts as a release.
        for (const QString& step : QString::fromLatin1(row.steps).split(' ')) {
            const int ms = step.mid(1).toInt();
            step.startsWith('D') ? down(ms) : up(ms);
        }
        // The last step in the table is at 2100 ms, so by 5000 a pending tap stop has fired and is
        // part of modes.
        at(5000);
        EXPECT_EQ(modes, row.modes);
        // The next row starts from rest: well past every window.
        scheduler.advance(10s);
        // The controller is kept from row to row, so only the origin of time and the collected
        // text start afresh.
        base = scheduler.now();
        modes.clear();
    }
}

// Two quick taps and a third press: recording, hands-free, stop. The tap stop that the release at
// 100 ms would bring at 400 must not show up, because the press at 200 has already turned the
// recording hands-free. The stop line names the mode that ended, not the new one.
TEST_F(DictationKeyTest, StartAndStopAreLogged) {
    LogCapture capture;
    // Only the first pair spells out its type; the list's element type is deduced from it and the
    // others convert to it.
    for (const auto& [ms, press] : {std::pair{0, true}, {100, false}, {200, true}, {300, false}, {1000, true}})
        press ? down(ms) : up(ms);
    EXPECT_EQ(capture.take(), ">> HOTKEY START: RecordingMode.recording\n"
                              ">> HOTKEY START: RecordingMode.handsFree\n"
                              ">> HOTKEY STOP: RecordingMode.handsFree\n");
}

// The key changes while F5 is held and recording. Presses of F6 at 100 and 599 ms start nothing,
// the release at 610 has no press to end, and the press at 700 is the first to record.
TEST_F(DictationKeyTest, AKeyChangeResetsSilentlyNotifiesOnceAndCoolsDown) {
    down(0);
    LogCapture capture;
    controller->updateHotKeys(key("f6"));
    for (const auto& [ms, press] : {std::pair{100, true}, {200, false}, {599, true}, {610, false}, {600 + 100, true}}) {
        at(ms);
        press ? hotKeys->press(HotKeyCode::F6) : hotKeys->release(HotKeyCode::F6);
    }
    // The capture begins after the F5 press, so its start line is absent. There is no stop line
    // either: the reset changes the mode without logging a stop.
    EXPECT_EQ(capture.take(), "HotKeyController: Updating keys -> Dictation: f6\n"
                              "HotKeyController: Ignoring event during cooldown\n"
                              "HotKeyController: Ignoring event during cooldown\n"
                              ">> HOTKEY START: RecordingMode.recording\n");
    // The idle at 0 ms is the reset itself, announced once at the moment of the key change.
    EXPECT_EQ(modes, "0:recording 0:idle 700:recording");
    EXPECT_EQ(hotKeys->keys(), std::vector<HotKeyCode>{HotKeyCode::F6});

    // The same name again changes nothing: no reset, no cool-down.
    const int clears = hotKeys->clears;
    controller->updateHotKeys(key("f6"));
    EXPECT_EQ(hotKeys->clears, clears);
    // The recording begun at 700 ms is still running, so a reset would show here as idle.
    EXPECT_EQ(controller->mode(), RecordingMode::recording);
}

// Suspensions are counted: two suspends need two resumes before the key is grabbed again. The key
// is looked up at that last resume, so f6, set in between, is grabbed and f5 is not.
TEST_F(DictationKeyTest, ASuspendedGrabIsTakenBackAtTheLastResumeWithTheKeyOfThatMoment) {
    using Keys = std::vector<HotKeyCode>;
    ASSERT_EQ(hotKeys->keys(), Keys{HotKeyCode::F5});
    controller->suspendGrab();
    controller->suspendGrab();
    EXPECT_TRUE(hotKeys->keys().empty()) << "a recording screen must see the key";
    controller->resumeGrab();
    EXPECT_TRUE(hotKeys->keys().empty()) << "another suspension still holds";
    controller->updateHotKeys(key("f6"));
    EXPECT_TRUE(hotKeys->keys().empty()) << "a key stored meanwhile waits for the resume";
    controller->resumeGrab();
    EXPECT_EQ(hotKeys->keys(), Keys{HotKeyCode::F6});
    controller->resumeGrab(); // unmatched: changes nothing
    EXPECT_EQ(hotKeys->keys(), Keys{HotKeyCode::F6});
    EXPECT_FALSE(controller->isGrabSuspended());

    // A modifier key is watched through the host's events and needs no grab to come back.
    controller->suspendGrab();
    controller->updateHotKeys(key("alt_right"));
    controller->resumeGrab();
    EXPECT_TRUE(hotKeys->keys().empty());
}

// The release at 100 ms would stop the recording at 400. After the reset the mode is idle at once,
// and passing 400 ms on the way to 1000 adds no further change.
TEST_F(DictationKeyTest, ResetForgetsThePressInProgress) {
    down(0);
    up(100);
    controller->resetPressState();
    at(1000);
    EXPECT_EQ(modes, "0:recording 100:idle") << "the tap timer went with the reset";
    // The key is not taken for still held, and no double press is made of the earlier one.
    down(1100);
    EXPECT_EQ(controller->mode(), RecordingMode::recording);
}

// What one key name leads to: a grabbed hot key, the host's modifier events, or neither, in which
// case failure holds the reason.
struct RouteRow {
    const char* name;
    HotKeyCode hotKey; // Unidentified: no hot key
    bool throughModifierKeys;
    const char* failure; // the log line's reason, or null
};

// The sided names and fn are watched through the host's event stream, while plain cmd and CTRL
// become ordinary hot keys for the left-hand key. Names are matched without regard to case. One
// controller takes all the rows in turn, so each row also checks that the previous key was let go.
TEST_F(DictationKeyTest, ModifierNamesGoThroughTheHostsEventsAndOthersBecomeHotKeys) {
    engine::EventChannel hostStream(host, "com.veskvoice/modifier_key_events");
    int listens = 0, cancels = 0;
    hostStream.setStreamHandler(
        [&](const EncodableValue&, engine::EventSink) -> std::optional<engine::MethodResult> {
            ++listens;
            return std::nullopt;
        },
        [&](const EncodableValue&) { ++cancels; });
    // The double refuses F7 with this text, which has to appear unchanged in the controller's log
    // line.
    hotKeys->refusals[HotKeyCode::F7] = "another program holds the key (BadAccess)";

    const RouteRow rows[] = {
        {"cmd_left", HotKeyCode::Unidentified, true, nullptr},
        {"cmd", HotKeyCode::MetaLeft, false, nullptr},
        {"fn", HotKeyCode::Unidentified, true, nullptr},
        {"CTRL", HotKeyCode::ControlLeft, false, nullptr},
        {"ctrl_right", HotKeyCode::Unidentified, true, nullptr},
        {"F12", HotKeyCode::F12, false, nullptr},
        {"z", HotKeyCode::KeyZ, false, nullptr},
        {"9", HotKeyCode::Digit9, false, nullptr},
        {"quote", HotKeyCode::Quote, false, nullptr},
        {"page_down", HotKeyCode::PageDown, false, nullptr},
        {"mic", HotKeyCode::MicrophoneToggle, false, nullptr},
        {"f13", HotKeyCode::Unidentified, false, "unidentified key"},
        {"f7", HotKeyCode::Unidentified, false, "another program holds the key (BadAccess)"},
    };
    for (const RouteRow& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture capture;
        controller->updateHotKeys(key(row.name));
        // Listening and cancelling travel over the channel, so the queue is run before the state
        // is compared.
        scheduler.runUntilIdle();
        const std::string log = capture.take();
        EXPECT_EQ(modifierKeys.isListening(), row.throughModifierKeys);
        if (row.throughModifierKeys) {
            EXPECT_EQ(modifierKeys.targetKey, QString::fromLatin1(row.name));
            EXPECT_NE(log.find(std::string("HotKeyController: Using native modifier key listener for ") + row.name),
                      std::string::npos);
        }
        const std::vector<HotKeyCode> expected =
            row.hotKey == HotKeyCode::Unidentified ? std::vector<HotKeyCode>{} : std::vector<HotKeyCode>{row.hotKey};
        EXPECT_EQ(hotKeys->keys(), expected);
        const std::string failure = std::string("HotKeyController: Registration failed for '") + row.name + "': ";
        // Both directions in one check: with a reason, the full line must be in the log; without
        // one, the search is for the bare prefix, which must be absent.
        EXPECT_EQ(log.find(failure + (row.failure ? row.failure : "")) != std::string::npos, row.failure != nullptr)
            << log;
    }
    // Each run of modifier names opens one stream; the hot key after it closes it.
    EXPECT_EQ(listens, 3);
    EXPECT_EQ(cancels, 3);
}

// The test plays the host: it keeps the sink that the stream handler receives and sends key events
// through it.
TEST_F(DictationKeyTest, TheTargetModifierKeysEventsReachTheLogic) {
    engine::EventChannel hostStream(host, "com.veskvoice/modifier_key_events");
    std::optional<engine::EventSink> sink;
    hostStream.setStreamHandler([&](const EncodableValue&, engine::EventSink s) -> std::optional<engine::MethodResult> {
        sink = s;
        return std::nullopt;
    });
    controller->updateHotKeys(key("ctrl_right"));
    // The handler gets its sink only once the listen call has been delivered.
    scheduler.runUntilIdle();
    ASSERT_TRUE(sink);
    // Setting the key began a new cool-down, so time 0 is placed at its end and the first send
    // moves the clock there.
    base = scheduler.now() + HotKeyController::kKeyChangeCooldown;
    const auto send = [&](int ms, const char* type, const char* name) {
        at(ms);
        sink->success(EncodableMap{{"type", type}, {"key", name}});
        scheduler.runUntilIdle();
    };
    modes.clear();
    LogCapture capture;
    // Not the target key: it leaves neither a log line nor a mode change.
    send(0, "down", "ctrl_left");
    send(0, "down", "ctrl_right");
    // Held for 900 ms, more than the 400 ms of a tap, so the stop comes with the release just as
    // for a hot key.
    send(900, "up", "ctrl_right");
    EXPECT_EQ(capture.take(), "ModifierKeyService: Modifier key event -> ctrl_right down\n"
                              "HotKeyController: Native modifier key DOWN\n"
                              ">> HOTKEY START: RecordingMode.recording\n"
                              "ModifierKeyService: Modifier key event -> ctrl_right up\n"
                              "HotKeyController: Native modifier key UP\n"
                              ">> HOTKEY STOP: RecordingMode.recording\n");
    EXPECT_EQ(modes, "0:recording 900:idle");
}

// The bridge with a dictation that speaks to a scripted pill.
class BridgeTest : public DictationKeyTest {
protected:
    FakeHostChannel pill{host, "dictation_overlay"};
    test::ScriptedDictation dictation{library};
    // Declared last, so it is destroyed before the dictation and the pill, and also before the
    // base class lets go of the controller.
    DictationHotkeyBridge bridge;

    BridgeTest() {
        // The pill answers showRecording with true and the other methods with an empty success.
        for (const char* method : {"showRecording", "showProcessing", "setHandsFree", "setHotkeyLabel"})
            pill.answers[method] = engine::MethodResult::success(
                std::string(method) == "showRecording" ? EncodableValue(true) : EncodableValue());
        // The function supplies the key's stored name; the bridge sends the formatted label, F5,
        // as soon as it is attached. That is why a label call leads the list unless a test clears
        // it.
        bridge.attach(&dictation, controller.get(), [] { return QStringLiteral("f5"); });
        scheduler.runUntilIdle();
    }
    // method(arguments) per call, in the order the pill got them.
    std::vector<std::string> pillCalls() {
        // Calls still queued for the pill are delivered first, so tests need not wait themselves.
        scheduler.runUntilIdle();
        std::vector<std::string> out;
        for (const auto& call : pill.calls) {
            std::string text = call.method;
            if (const auto* args = call.arguments.getIf<EncodableMap>()) {
                // Booleans and strings are written out; a value of another type would leave only
                // its name and the equals sign.
                for (const auto& [k, v] : *args) {
                    text += ' ' + *k.getIf<std::string>() + '=';
                    if (const auto* b = v.getIf<bool>()) text += *b ? "true" : "false";
                    if (const auto* s = v.getIf<std::string>()) text += *s;
                }
            }
            out.push_back(text);
        }
        return out;
    }
};

// The press at 0 shows the recording and then reports hands-free off, the press at 200 reports it
// on, and the press at 2000 moves on to processing. The releases cause no call.
TEST_F(BridgeTest, HandsFreeReachesThePillAfterShowRecordingAndTheNextPressStops) {
    down(0);
    up(100);
    down(200);
    up(300);
    down(2000);
    EXPECT_EQ(pillCalls(), (std::vector<std::string>{
                               "setHotkeyLabel hotkeyLabel=F5",
                               "showRecording",
                               "setHandsFree enabled=false hotkeyLabel=F5",
                               "setHandsFree enabled=true hotkeyLabel=F5",
                               "showProcessing mode=dictation",
                           }));
    EXPECT_EQ(dictation.state, test::ScriptedDictation::State::processing);
}

// A full press and release of 1000 ms must neither show a recording nor ask for processing again.
TEST_F(BridgeTest, APressWhileProcessingOnlyTellsThePillItIsNotHandsFree) {
    dictation.state = test::ScriptedDictation::State::processing;
    pill.calls.clear();
    down(0);
    up(1000);
    EXPECT_EQ(pillCalls(), std::vector<std::string>{"setHandsFree enabled=false hotkeyLabel=F5"});
}

// Detaching twice is harmless. Attaching twice sends the label twice, but the following press
// yields a single showRecording, so the bridge does not react twice to one change. The grabbed key
// is still F5; only the label follows the supplied name.
TEST_F(BridgeTest, DetachedItSendsNothingAndAttachesAgain) {
    bridge.detach();
    bridge.detach();
    pill.calls.clear();
    down(0);
    up(1000);
    EXPECT_TRUE(pillCalls().empty());

    bridge.attach(&dictation, controller.get(), [] { return QStringLiteral("ctrl_right"); });
    bridge.attach(&dictation, controller.get(), [] { return QStringLiteral("ctrl_right"); });
    down(2000);
    up(3000);
    EXPECT_EQ(pillCalls(), (std::vector<std::string>{"setHotkeyLabel hotkeyLabel=Ctrl Right",
                                                     "setHotkeyLabel hotkeyLabel=Ctrl Right", "showRecording",
                                                     "setHandsFree enabled=false hotkeyLabel=Ctrl Right",
                                                     "showProcessing mode=dictation"}));
}

// An empty name gives SET, and upper or lower case in the name makes no difference. The last rows
// show names without wording of their own, which appear in capitals: "period" becomes "PERIOD".
TEST(HotKeyFormatter, LabelsUseTheWordsOnPcKeyboards) {
    const std::pair<const char*, const char*> rows[] = {
        {"", "SET"},
        {"fn", "Fn / Globe"},
        {"ctrl_right", "Ctrl Right"},
        {"ctrl_left", "Ctrl Left"},
        {"ALT_RIGHT", "Alt Right"},
        {"shift_left", "Shift Left"},
        {"cmd_left", "Super Left"},
        {"cmd_right", "Super Right"},
        {"cmd", "Super"},
        {"meta", "Super"},
        {"alt", "Alt"},
        {"ctrl", "Control"},
        {"shift", "Shift"},
        {"caps_lock", "Caps Lock"},
        {"escape", "Esc"},
        {"up", "↑ Up"},
        {"right", "→ Right"},
        {"page_down", "Page Down"},
        {"backspace", "Backspace"},
        {"volume_down", "Vol Down"},
        {"mic", "Mic Key"},
        {"space", "Space"},
        {"f5", "F5"},
        {"F5", "F5"},
        {"period", "PERIOD"},
    };
    for (const auto& [name, label] : rows)
        EXPECT_EQ(HotKeyFormatter::format(QString::fromUtf8(name)), QString::fromUtf8(label)) << name;
}

} // namespace
