// The voice intro of a first start on the desktop: the real veskvoice and its library on an
// empty store, the backend speaking the greeting, keys through XTest into the intro's own
// fields, clicks where the intro's layout puts its controls; what is stored, told to the
// analytics service, and that a second start shows no intro.
#include "e2e/desktop_fixture.h"

#include "host/glass/glass_button.h"
#include "host/voice_intro/voice_intro_model.h"
#include "host/voice_intro/voice_intro_view.h"
#include "support/analytics/analytics_double.h"
#include "support/audio/audio_fixture.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QResizeEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

// Last: Xlib's macros clash with the names above.
#include "support/x_keyboard.h"
#include "support/x_pointer.h"
#include "support/x_window_properties.h"

namespace vesk::e2e {
namespace {

QString voiceClip(const char* id) {
    return qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/voice/") + QLatin1String(id) +
           QStringLiteral(".mp3");
}

qint64 clipMs(const char* id) { return std::max<qint64>(0, test::probeAudioFile(voiceClip(id)).durationMs); }

// Lets the event loop (and the program's output) run for a while.
void idle(Process& app, qint64 ms) { (void)app.waitForLine(QStringLiteral("\x01never\x01"), app.lineCount(), int(ms)); }

// The next line after `from` that holds `text`, waited for; -1 when it never came.
int lineAfter(Process& app, const QString& text, int from, int boundMs = 30000) { return app.waitForLine(text, from, boundMs); }

qint64 sinceLine(Process& app, int line) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - app.lineTime(line))
        .count();
}

// Waits until `ms` after the arrival of `line`.
void untilAfter(Process& app, int line, qint64 ms) {
    const qint64 left = ms - sinceLine(app, line);
    if (left > 0) idle(app, left);
}

class VoiceIntroDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyboard.display());
        ASSERT_GT(clipMs("intro_welcome"), 500) << "scripts/make-voice speaks the intro's lines";
        (void)Services::shared();
    }
    std::map<QString, QString> env() const {
        return {{QStringLiteral("VESK_ANALYTICS_HOST"), QString::fromStdString(analytics.url())},
                {QStringLiteral("VESK_ANALYTICS_KEY"), QStringLiteral("e2e-analytics-key")}};
    }
    void typeText(const char* text) {
        for (const char* c = text; *c; ++c) keyboard.tap(XStringToKeysym(std::string(1, *c).c_str()));
    }
    // Read as a file only: opening the store would tidy away the program's write in progress.
    std::optional<QString> stored(App& app, const char* key) {
        QFile file(app.home() + QStringLiteral("/.config/VeskVoice/store.json"));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        const QJsonValue value = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(key));
        return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    }
    // The first "voice_intro_completed" event the library sent.
    std::optional<nlohmann::json> completedEvent() {
        std::optional<nlohmann::json> found;
        test::waitFor([&] {
            for (const nlohmann::json& e : analytics.events())
                if (e.value("event", "") == "voice_intro_completed") found = e;
            return found.has_value();
        }, 40000);
        return found;
    }
    bool mainWindowActive(App& app) {
        const Window active = test::activeWindow();
        if (!active) return false;
        const QList<unsigned long> pid = test::windowProperty(active, "_NET_WM_PID");
        return !pid.isEmpty() && qint64(pid.first()) == app.process().pid();
    }
    // Where the intro's view lays out a control on this screen.
    QPoint controlCentre(bool mute) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        host::VoiceIntroModel model;
        host::VoiceIntroView view(model, {}, qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/icons"));
        view.resize(screen.size());
        // Never shown: the resize reaches the view's layout only when sent.
        QResizeEvent resized(screen.size(), QSize());
        QApplication::sendEvent(&view, &resized);
        return screen.topLeft() + (mute ? view.muteButton() : view.skipButton())->geometry().center();
    }

    AnalyticsDouble analytics;
    test::XKeyboard keyboard;
    test::XPointer pointer;
};

TEST_F(VoiceIntroDesktop, AFirstStartGreetsByNameAndStoresTheLanguage) {
    auto app = std::make_unique<App>(QString(), env());
    Process& p = app->process();
    const int started = lineAfter(p, QStringLiteral("[VoiceIntro] Started"), 0);
    ASSERT_GE(started, 0) << p.output().toStdString();

    // Get Started is offered 5.9 s into the opening: Return takes it.
    untilAfter(p, started, 7000);
    keyboard.tap(XK_Return);
    const auto returned = std::chrono::steady_clock::now();
    // The flight and two lines, then the name fields take the focus.
    const qint64 nameReady = 3000 + clipMs("intro_welcome") + clipMs("intro_ask_name") + 700 + 250;
    idle(p, nameReady + 2500);
    const int beforeName = p.lineCount();
    typeText("sam");
    // Resting 0.9 s, the first name is asked of the library for its greeting.
    const int fetched = p.waitForAnyLine({QStringLiteral("Greeting for sam"), QStringLiteral("greeting unavailable")},
                                         beforeName, 15000).first;
    ASSERT_GE(fetched, 0) << "the first-name field had the focus "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - returned).count()
                          << " ms after Return\n" << p.output().toStdString();
    EXPECT_TRUE(p.line(fetched).contains(QStringLiteral("Greeting for sam"))) << p.line(fetched).toStdString();
    keyboard.tap(XK_Tab);
    typeText("lee");
    keyboard.tap(XK_Return);
    const int greeted = lineAfter(p, QStringLiteral("[VoiceIntro] Greeting: "), fetched);
    ASSERT_GE(greeted, 0) << p.output().toStdString();
    EXPECT_TRUE(p.line(greeted).endsWith(QStringLiteral("personal"))) << p.line(greeted).toStdString();

    // The greeting and the language question, then the card's search takes the focus.
    QTemporaryDir scratch;
    const qint64 greetingMs = speakInto(scratch.filePath(QStringLiteral("g.wav")), QStringLiteral("Hi sam! Welcome to VeskVoice."));
    untilAfter(p, greeted, greetingMs + clipMs("intro_ask_language") + 700 + 250 + 3000);
    typeText("germ");
    keyboard.tap(XK_Return);
    const int language = lineAfter(p, QStringLiteral("[VoiceIntro] Language: "), greeted);
    ASSERT_GE(language, 0) << p.output().toStdString();
    EXPECT_TRUE(p.line(language).endsWith(QStringLiteral("Language: de"))) << p.line(language).toStdString();
    const int finished = lineAfter(p, QStringLiteral("[VoiceIntro] Finished"), language, 40000);
    ASSERT_GE(finished, 0) << p.output().toStdString();
    EXPECT_FALSE(p.line(finished).contains(QStringLiteral("skipped")));
    // The pill's brand notice, and the main window in front with the focus.
    EXPECT_GE(lineAfter(p, QStringLiteral("[DictationOverlay] Notice: vesk"), finished, 10000), 0) << p.output().toStdString();
    EXPECT_TRUE(test::waitFor([&] { return mainWindowActive(*app); }, 10000)) << "the main window has the focus";

    EXPECT_EQ(stored(*app, "intro_name"), QStringLiteral("Sam Lee"));
    EXPECT_EQ(stored(*app, "intro_language"), QStringLiteral("de"));
    EXPECT_EQ(stored(*app, "voice_intro_done"), QStringLiteral("true"));
    const std::optional<nlohmann::json> event = completedEvent();
    ASSERT_TRUE(event) << "voice_intro_completed reached the analytics service";
    const nlohmann::json& properties = (*event)["properties"];
    EXPECT_EQ(properties.value("skipped", true), false);
    EXPECT_EQ(properties.value("gave_name", false), true);
    EXPECT_EQ(properties.value("language", ""), "de");
    EXPECT_EQ(p.quit(), 0) << p.output().toStdString();

    // A second start in the same home shows no intro.
    App again(app->home(), env());
    const int reopened = again.process().waitForLine(QStringLiteral("[VoiceIntro] Started"), 0, 10000);
    EXPECT_LT(reopened, 0) << again.process().output().toStdString();
    EXPECT_EQ(again.process().quit(), 0);
}

TEST_F(VoiceIntroDesktop, MuteThenSkipClickedWhereTheyShow) {
    App app(QString(), env());
    Process& p = app.process();
    const int started = lineAfter(p, QStringLiteral("[VoiceIntro] Started"), 0);
    ASSERT_GE(started, 0) << p.output().toStdString();
    // The controls fade in with the backdrop.
    untilAfter(p, started, 2000);
    const QPoint mute = controlCentre(true);
    pointer.click(mute);
    EXPECT_TRUE(test::waitFor([&] { return stored(app, "voice_guide_muted") == QStringLiteral("true"); }, 5000))
        << "muted by a click at " << mute.x() << ", " << mute.y() << "\n" << p.output().toStdString();
    pointer.click(controlCentre(false));
    const int finished = lineAfter(p, QStringLiteral("[VoiceIntro] Finished (skipped)"), started, 10000);
    ASSERT_GE(finished, 0) << p.output().toStdString();
    const std::optional<nlohmann::json> event = completedEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["properties"].value("skipped", false), true);
    EXPECT_EQ((*event)["properties"].value("gave_name", true), false);
    EXPECT_EQ(stored(app, "voice_guide_muted"), QStringLiteral("true"));
    EXPECT_TRUE(test::waitFor([&] { return mainWindowActive(app); }, 10000)) << "the main window has the focus";
    EXPECT_EQ(p.quit(), 0) << p.output().toStdString();
}

} // namespace
} // namespace vesk::e2e
