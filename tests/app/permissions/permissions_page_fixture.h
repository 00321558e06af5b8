/*
 * Puts the setup page in a window of its own, on the controller and session of the base fixture,
 * and records its spoken lines and its continue signal. A test calls signUp and start before open,
 * which hands both objects to the page. From then on next lets a poll and the fades it causes go
 * by, and shot or expectRender looks at the result.
 */
#pragma once

// The permissions page in a window of its own over the controller and the voice guide, whose
// host playback records each line it is asked to play.
#include "permissions_fixture.h"
#include "app/voice/voice_fixture.h"

#include "support/drain_events.h"
#include "support/reference_image.h"

#include "app/config/theme/vesk_theme.h"
#include "app/view/auth/setup_permissions_page.h"
#include "app/view_model/services/voice/voice_guide.h"
#include "engine/fonts.h"

#include <QApplication>

#include <algorithm>

namespace vesk::test {

using namespace std::chrono_literals;

class PermissionsPageTest : public PermissionsFixture {
protected:
    std::shared_ptr<ScriptedSounds> sounds = std::make_shared<ScriptedSounds>();
    std::unique_ptr<VoiceGuide> guide;
    std::unique_ptr<QWidget> window;
    // Owned by the window as its child, so it is valid from open until the window is reset.
    SetupPermissionsPage* page = nullptr;
    int continued = 0;

    void SetUp() override {
        PermissionsFixture::SetUp();
        // Static, so the fonts are registered once per process and not again for every test.
        static const int fonts =
            engine::registerFonts(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts"));
        (void)fonts;
        guide = std::make_unique<VoiceGuide>(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets"),
                                             sounds);
        ASSERT_TRUE(runner.runUntil([&] { return guide->ready().isReady(); }));
    }
    void TearDown() override {
        // The page goes first, together with its window, since it was given plain pointers to the
        // guide, the controller and the session. Deferred deletes run before the guide is freed.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        guide.reset();
        PermissionsFixture::TearDown();
    }

    // The page in a 1120 × 760 window, past its first checks and its opening line.
    void open() {
        window = std::make_unique<QWidget>();
        VeskTheme::lightTheme().applyTo(window.get());
        window->resize(1120, 760);
        page = new SetupPermissionsPage(1 / 6.0, controller.get(), guide.get(), session.get(), window.get());
        page->resize(window->size());
        QObject::connect(page, &SetupPermissionsPage::continued, [this] { ++continued; });
        window->show();
        (void)shot();
        settle();
        ASSERT_TRUE(runner.runUntil([&] { return lines() > 0; })) << "the opening line";
        scheduler.advance(500ms); // the fades of the first state
        drainEvents();
    }
    [[nodiscard]] int lines() const {
        // rfind from position 0 matches a prefix alone, so other recorded calls are left out.
        return int(std::count_if(sounds->calls.begin(), sounds->calls.end(),
                                 [](const std::string& c) { return c.rfind("play ", 0) == 0; }));
    }
    [[nodiscard]] int said(const char* id) const {
        return int(std::count(sounds->calls.begin(), sounds->calls.end(),
                              std::string("play voice/") + id + ".mp3"));
    }
    // Past a change: the poll, the card and demo fades.
    void next(std::chrono::milliseconds by = 1s) {
        advance(by);
        // The fades begin when the poll's answer arrives, inside advance, so their time has to
        // pass in a second step.
        scheduler.advance(500ms);
        drainEvents();
    }
    [[nodiscard]] QImage shot() const {
        QCoreApplication::sendPostedEvents();
        QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        window->render(&image);
        return image;
    }
    void expectRender(const char* name) {
        EXPECT_TRUE(matchesReferenceImage(shot(), QStringLiteral("app/permissions/reference/") + name));
    }
};


} // namespace vesk::test
