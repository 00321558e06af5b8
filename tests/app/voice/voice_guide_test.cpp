// The voice guide against a scripted host: which lines it speaks, how it ducks and ends the
// intro music, and the mute setting it shares with the host through the store.
#include "voice_fixture.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/vesk_text.h"
#include "app/view/voice/voice_speaker_button.h"
#include "app/view_model/services/voice/voice_guide.h"
#include "app/view_model/services/voice/voice_route_observer.h"

#include "engine/navigator.h"
#include "support/log_capture.h"

#include <QLabel>
#include <QLayout>
#include "support/mains/main_setup.h"

// The private temporary folder and the other standard folders point into one throw-away folder.
VESK_TEST_MAIN(.privateFolders = true);

using namespace vesk;
using vesk::test::finish;

namespace {

// Covers each case the loader has to tell apart: two captions that usually get a clip, one that no
// test gives a clip, a key starting with an underscore, and a number. Loading keeps three of the
// five entries. The note is text too, so its type is not what drops it.
constexpr const char* kLines = R"({"_note": "not a line", "hello": "Hello there.", "bye": "Goodbye.",
                                   "no_clip": "Never recorded.", "count": 5})";

// Adds a recording sound player to the voice fixture. The scripted host side (store, sent,
// sentMethods, settle) comes from the base, so a test can compare what the guide played with what
// it told the host.
class VoiceGuideTest : public vesk::test::VoiceFixture {
protected:
    // Shared between the guide and the test: the guide plays through it, while the test reads
    // calls, names broken clips and ends a clip by hand. GoogleTest builds a new fixture for each
    // test, so no calls carry over.
    std::shared_ptr<vesk::test::ScriptedSounds> sounds = std::make_shared<vesk::test::ScriptedSounds>();

    // Hands the guide out only after its ready future has completed. Without the wait, a test
    // could read lines(), clips() or muted() before loading is over.
    std::unique_ptr<VoiceGuide> makeGuide(const QString& assets) {
        auto guide = std::make_unique<VoiceGuide>(assets, sounds);
        finish(awaitReady(guide->ready()));
        return guide;
    }
    // Wraps the engine's future in the QCoro task that finish() takes. The future is passed by
    // value so that it lives in the coroutine's frame while the wait is suspended. The bool is
    // dropped: callers check what was loaded instead.
    static QCoro::Task<void> awaitReady(engine::Future<bool> ready) { co_await ready; }
};

} // namespace

TEST_F(VoiceGuideTest, LoadsTheCaptionsAndTheClipsThatExist) {
    // Must exist before the guides are made, since the messages checked at the end are written
    // while the second one loads.
    LogCapture logs;
    const auto guide = makeGuide(voiceAssets(kLines, {"hello", "bye", "extra"}));
    const std::map<QString, QString> lines{
        {"bye", "Goodbye."}, {"hello", "Hello there."}, {"no_clip", "Never recorded."}};
    EXPECT_EQ(guide->lines(), lines) << "notes and values that are not text are dropped";
    // Captions and clips are listed independently: extra has a clip but no caption, and no_clip
    // the reverse. Neither list is trimmed to the other.
    EXPECT_EQ(guide->clips(), (std::set<QString>{"bye", "extra", "hello"}));

    // A folder that holds neither file still gives a guide that becomes ready, with both lists
    // empty and one log line for the captions and one for the manifest.
    const auto empty = makeGuide(assetRoot.filePath("none"));
    EXPECT_TRUE(empty->lines().empty());
    EXPECT_TRUE(empty->clips().empty());
    const std::string out = logs.take();
    EXPECT_NE(out.find("[VoiceGuide] lines.json unavailable: "), std::string::npos) << out;
    EXPECT_NE(out.find("[VoiceGuide] asset manifest unavailable: "), std::string::npos) << out;
}

TEST_F(VoiceGuideTest, SaySpeaksOnlyAllowedLinesAndFollowsTheStoredMuteEitherWay) {
    // One call of say(). The two stored values are set at different moments, before the guide
    // loads and again before it speaks, so a row can tell a remembered setting from one read
    // afresh.
    struct Row {
        const char* what;
        bool clipsKnown;
        // No value leaves the key out of the store, which the guide takes as not muted.
        std::optional<std::string> mutedAtLoad; // "voice_guide_muted" when the guide loads
        std::optional<std::string> mutedAtSay;  // … and when say() reads it again
        bool retired;
        const char* id;
        bool speaks;
        bool mutedAfter;
    };
    const Row rows[] = {
        {"a line with its clip", true, std::nullopt, std::nullopt, false, "hello", true, false},
        {"a line without its clip while clips are known", true, std::nullopt, std::nullopt, false, "no_clip", false,
         false},
        {"an unknown line", true, std::nullopt, std::nullopt, false, "nobody", false, false},
        {"a note", true, std::nullopt, std::nullopt, false, "_note", false, false},
        {"no clips known: every known line goes through", false, std::nullopt, std::nullopt, false, "no_clip", true,
         false},
        {"muted by the intro after loading", true, "false", "true", false, "hello", false, true},
        {"unmuted by the intro after loading", true, "true", "false", false, "hello", true, false},
        {"muted at load and still", true, "true", "true", false, "hello", false, true},
        {"a retired guide", true, std::nullopt, std::nullopt, true, "hello", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The store outlives a row, so the mute left by the row before must go first.
        store.erase("voice_guide_muted");
        if (row.mutedAtLoad) store["voice_guide_muted"] = *row.mutedAtLoad;
        // An empty list stands for clips not known. The guide then lets a known caption through
        // without checking for its clip, as the no_clip row shows.
        const auto guide = makeGuide(voiceAssets(kLines, row.clipsKnown ? QStringList{"hello", "bye"} : QStringList{}));
        // Written behind the guide's back, as the intro would do it. Loaded with "false" and
        // changed to "true" here, the guide must stay silent and report muted() afterwards.
        if (row.mutedAtSay) store["voice_guide_muted"] = *row.mutedAtSay;
        if (row.retired) guide->retire();
        // Lets messages caused by loading or retire() arrive before the lists are cleared.
        // Retiring sends endMusic, which would otherwise be counted against say().
        settle();
        sent.clear();
        sounds->calls.clear();

        finish(guide->say(QString::fromLatin1(row.id)));
        settle();
        const std::string clip = std::string("voice/") + row.id + ".mp3";
        if (row.speaks) {
            // The stop comes before the play, so a line still running is cut off rather than
            // talked over.
            EXPECT_EQ(sounds->calls, (std::vector<std::string>{"stop", "play " + clip}));
            EXPECT_EQ(sentMethods(), std::vector<std::string>{"duckMusic ducked"});
            EXPECT_TRUE(guide->speaking());
            // The scripted player never ends a clip by itself. Until this call the guide counts as
            // speaking and the music stays ducked.
            sounds->finishClip();
            settle();
            EXPECT_FALSE(guide->speaking()) << "the clip's end";
            EXPECT_EQ(sentMethods(), (std::vector<std::string>{"duckMusic ducked", "duckMusic unducked"}));
        } else {
            EXPECT_TRUE(sounds->calls.empty());
            // A refused line must not touch the music either: a duck without a clip would have no
            // clip's end to undo it.
            EXPECT_TRUE(sent.empty());
            EXPECT_FALSE(guide->speaking());
        }
        EXPECT_EQ(guide->muted(), row.mutedAfter);
    }
}

// Checks that sayOnce() uses up a line when it is asked for, not when it is heard, and that a clip
// that fails to play leaves only a log line.
TEST_F(VoiceGuideTest, SayOnceCountsEvenAMutedAskAndAFailedClipIsSoft) {
    const auto guide = makeGuide(voiceAssets(kLines, {"hello", "bye"}));
    // Set after loading, so sayOnce() has to read the stored mute again, as say() does.
    store["voice_guide_muted"] = "true";
    finish(guide->sayOnce("hello"));
    store["voice_guide_muted"] = "false";
    finish(guide->sayOnce("hello"));
    EXPECT_TRUE(sounds->calls.empty()) << "asked once already, while muted";
    finish(guide->sayOnce("bye"));
    finish(guide->sayOnce("bye"));
    EXPECT_EQ(sounds->calls, (std::vector<std::string>{"stop", "play voice/bye.mp3"}));

    LogCapture logs;
    // Makes the player fail for this clip although the manifest lists it, so the failure comes at
    // playing and not at the check for the clip.
    sounds->broken = {"voice/hello.mp3"};
    sent.clear();
    // Uses say(), because sayOnce() has already spent hello above.
    finish(guide->say("hello"));
    settle();
    EXPECT_NE(logs.take().find("[VoiceGuide] could not play hello: cannot play voice/hello.mp3: damaged"),
              std::string::npos);
    EXPECT_FALSE(guide->speaking());
    // The music is ducked before the clip is tried, so the failure has to unduck it, or the intro
    // music would stay low.
    EXPECT_EQ(sentMethods(), (std::vector<std::string>{"duckMusic ducked", "duckMusic unducked"}));
}

// Follows one guide through mute, unmute, microphone and retirement. The lists are cleared between
// the steps so that each check sees only its own messages.
TEST_F(VoiceGuideTest, MuteStopAndRetireTellTheHost) {
    const auto guide = makeGuide(voiceAssets(kLines, {"hello", "bye"}));
    int notified = 0;
    QObject::connect(guide.get(), &VoiceGuide::changed, [&] { ++notified; });
    finish(guide->say("hello"));
    settle();
    // Drops the duck and the play of the line just begun. It is still speaking, which is what
    // muting has to interrupt.
    sent.clear();
    sounds->calls.clear();

    guide->toggleMute();
    settle();
    EXPECT_TRUE(guide->muted());
    EXPECT_EQ(stored("voice_guide_muted"), "true");
    // Muting tells the host the new setting first, then gives the music back its volume, because
    // the line that had ducked it is cut off.
    EXPECT_EQ(sentMethods(), (std::vector<std::string>{"setMuted muted", "duckMusic unducked"}));
    EXPECT_EQ(sounds->calls, std::vector<std::string>{"stop"}) << "muting cuts the line off";
    EXPECT_FALSE(guide->speaking());
    guide->toggleMute();
    settle();
    EXPECT_EQ(stored("voice_guide_muted"), "false");
    EXPECT_EQ(sentMethods().back(), "setMuted unmuted");

    sent.clear();
    guide->quietForMic();
    settle();
    EXPECT_EQ(sentMethods(), std::vector<std::string>{"endMusic"}) << "nothing playing: only the music ends";
    sent.clear();
    guide->retire();
    // The second call must send nothing: one endMusic is expected for both.
    guide->retire();
    settle();
    EXPECT_FALSE(guide->active());
    EXPECT_EQ(sentMethods(), std::vector<std::string>{"endMusic"}) << "once";
    guide->activate();
    EXPECT_TRUE(guide->active());
    EXPECT_GT(notified, 0);
}

// VoiceRouteObserver::current() is static and is updated only once a page is drawn, so the test
// waits for the name after a push instead of reading it at once.
TEST_F(VoiceGuideTest, TheRouteObserverNamesTheVisiblePageOnceItIsDrawn) {
    engine::Navigator navigator([](const engine::RouteSettings& s) -> engine::Route* {
        return new engine::Route(s, new QLabel(s.name), engine::RouteTransition::Instant);
    });
    VoiceRouteObserver observer;
    // Added before the first push, or the observer would miss that route.
    navigator.addObserver(&observer);
    navigator.resize(200, 100);
    navigator.show();
    const auto route = [](const char* name) {
        return new engine::Route({name, {}}, new QLabel(name), engine::RouteTransition::Instant);
    };
    navigator.push(route("auth_view"));
    ASSERT_TRUE(vesk::test::settleUntil([] { return VoiceRouteObserver::current() == QStringLiteral("auth_view"); }));
    navigator.push(route("dashboard_view"));
    ASSERT_TRUE(
        vesk::test::settleUntil([] { return VoiceRouteObserver::current() == QStringLiteral("dashboard_view"); }));
    // The stack is now auth_view, dashboard_view and a route without a name. Two pops with no wait
    // between them remove the upper two, so only the name of the page finally visible has to
    // appear.
    navigator.push(route(""));
    navigator.pop();
    navigator.pop();
    ASSERT_TRUE(vesk::test::settleUntil([] { return VoiceRouteObserver::current() == QStringLiteral("auth_view"); }))
        << "popping back shows the sign-in route's name again";
}

// A window sized and shown only after the guide and the sign-in route are in place: the button is
// in its corner at the first frame, not where it stood in the hidden window.
TEST_F(VoiceGuideTest, TheSpeakerButtonIsInItsCornerFromTheWindowsFirstFrame) {
    // Declared before root, so it is destroyed after it: the button is a child of root and was
    // given the guide's raw pointer.
    const auto guide = makeGuide(voiceAssets(kLines, {"hello"}));
    QWidget root;
    auto* navigator = new engine::Navigator(
        [](const engine::RouteSettings& s) -> engine::Route* {
            return new engine::Route(s, new QLabel(s.name), engine::RouteTransition::Instant);
        },
        &root);
    VoiceRouteObserver observer;
    navigator->addObserver(&observer);
    // Created after the navigator under the same parent, which in Qt stacks it above the pages.
    auto* speaker = new VoiceSpeakerButton(guide.get(), &root);
    navigator->push(new engine::Route({"auth_view", {}}, new QLabel("auth"), engine::RouteTransition::Instant));
    ASSERT_TRUE(vesk::test::settleUntil([] { return VoiceRouteObserver::current() == QLatin1String("auth_view"); }));
    guide->activate();
    // Keeps the geometry at the first paint only: once at is set it is no longer null, and later
    // paints do not overwrite it. Returning false lets the event go on to the widget.
    struct FirstPaint : QObject {
        QRect at;
        bool eventFilter(QObject* object, QEvent* event) override {
            if (event->type() == QEvent::Paint && at.isNull()) at = static_cast<QWidget*>(object)->geometry();
            return false;
        }
    } firstPaint;
    // Installed while the window is still hidden, as the first paint comes with show().
    speaker->installEventFilter(&firstPaint);
    root.resize(1120, 760);
    navigator->resize(root.size());
    root.show();
    settle();
    // The widget holds the 40 px button and the room its glass rim takes around it.
    const QRect button(1120 - 16 - 40, 760 - 16 - 40, 40, 40);
    const QMargins rim = speaker->layout()->contentsMargins();
    EXPECT_GT(rim.left(), 0) << "no room for the rim";
    // The button's square starts at x = 1120 - 16 - 40 = 1064 and y = 760 - 16 - 40 = 704. The
    // widget is larger by the rim on each side, so its own corner lies further out than the
    // button's.
    EXPECT_EQ(firstPaint.at, button.marginsAdded(rim));
    EXPECT_EQ(speaker->geometry(), button.marginsAdded(rim));
    EXPECT_EQ(QRect(speaker->button()->mapTo(&root, QPoint()), speaker->button()->size()), button);
}

// The mute button stands over the pages of the sign-in only, 16 px in from the corner, while the
// guide may speak; elsewhere it is hidden and takes no room.
TEST_F(VoiceGuideTest, TheSpeakerButtonMutesTheGuideOnTheSignInPage) {
    const auto guide = makeGuide(voiceAssets(kLines, {"hello"}));
    QWidget root;
    root.resize(800, 600);
    auto* navigator = new engine::Navigator(
        [](const engine::RouteSettings& s) -> engine::Route* {
            return new engine::Route(s, new QLabel(s.name), engine::RouteTransition::Instant);
        },
        &root);
    navigator->resize(root.size());
    VoiceRouteObserver observer;
    navigator->addObserver(&observer);
    auto* speaker = new VoiceSpeakerButton(guide.get(), &root);
    root.show();
    // Pushes a page and waits until the observer reports it, since the button goes by the visible
    // route and not by the push.
    const auto showRoute = [&](const char* name) {
        navigator->push(new engine::Route({name, {}}, new QLabel(name), engine::RouteTransition::Instant));
        ASSERT_TRUE(vesk::test::settleUntil([name] { return VoiceRouteObserver::current() == QLatin1String(name); }));
    };

    showRoute("splash_view");
    EXPECT_FALSE(speaker->isVisible());
    showRoute("auth_view");
    ASSERT_TRUE(speaker->isVisible());
    EXPECT_EQ(QRect(speaker->button()->mapTo(&root, QPoint()), speaker->button()->size()),
              QRect(800 - 16 - 40, 600 - 16 - 40, 40, 40))
        << "a medium round button";
    // childAt() gives the topmost widget at that point, so a page covering the button would be
    // found here instead.
    EXPECT_EQ(root.childAt(speaker->geometry().center()), speaker->button()) << "above the pages";
    EXPECT_EQ(speaker->button()->accessibleName(), QStringLiteral("Mute"));
    EXPECT_EQ(speaker->icon(), QStringLiteral("icons/volume-up.svg"));

    // The guide's news that change nothing of the button's (a line begun, the guide woken again)
    // leave it unpainted.
    struct Paints : QObject {
        QWidget* watched = nullptr;
        int count = 0;
        // Installed on the application, this sees the events of objects that are not widgets as
        // well. The isWidgetType() test therefore has to come before the cast.
        bool eventFilter(QObject* object, QEvent* event) override {
            if (event->type() == QEvent::Paint && object->isWidgetType() &&
                (object == watched || watched->isAncestorOf(static_cast<QWidget*>(object))))
                ++count;
            return false;
        }
    } paints;
    paints.watched = speaker;
    // Paints still pending from the route change must be over before counting starts.
    settle();
    qApp->installEventFilter(&paints);
    // The guide is already active and nothing is playing, so neither call changes the mute, the
    // icon or the visibility.
    guide->activate();
    guide->stop();
    settle();
    // Taken off before the click, which changes the icon.
    qApp->removeEventFilter(&paints);
    EXPECT_EQ(paints.count, 0);

    speaker->button()->click();
    settle();
    EXPECT_TRUE(guide->muted());
    EXPECT_EQ(stored("voice_guide_muted"), "true");
    EXPECT_EQ(sentMethods().back(), "setMuted muted");
    EXPECT_EQ(speaker->button()->accessibleName(), QStringLiteral("Unmute"));
    EXPECT_EQ(speaker->icon(), QStringLiteral("icons/volume-off.svg"));
    EXPECT_EQ(speaker->button()->iconView()->path(), QStringLiteral("icons/volume-off.svg"));

    // Pixel 39 is the last of a 40 px button, so it must land on 900 - 16 - 1 = 883 and 700 - 16 -
    // 1 = 683.
    root.resize(900, 700);
    EXPECT_EQ(speaker->button()->mapTo(&root, QPoint(39, 39)), QPoint(900 - 16 - 1, 700 - 16 - 1))
        << "follows the window";
    // Checked without settling: the button has to hide within the call itself.
    guide->retire();
    EXPECT_FALSE(speaker->isVisible()) << "the dashboard retired the guide";
    guide->activate();
    EXPECT_TRUE(speaker->isVisible());
    showRoute("dashboard_view");
    EXPECT_FALSE(speaker->isVisible());
}
