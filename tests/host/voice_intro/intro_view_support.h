#pragma once

// The intro's views on their own over a model the test sets, on the fake clock, with the asset
// fonts and the actions they call recorded.
#include "engine/fake_scheduler.h"
#include "engine/fonts.h"
#include "host/voice_intro/voice_intro_controller.h"
#include "host/voice_intro/voice_intro_model.h"
#include "support/drain_events.h"
#include "support/reference_image.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vesk::test {

inline QString introIcons() { return qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/icons"); }

inline void registerIntroFonts() {
    static const bool once = [] {
        (void)engine::registerFonts(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts"));
        return true;
    }();
    (void)once;
}

struct IntroRig {
    engine::FakeScheduler clock;
    host::VoiceIntroModel model;
    std::vector<std::string> called;
    bool advanceAnswer = true;

    IntroRig() { registerIntroFonts(); }

    host::VoiceIntroActions actions() {
        host::VoiceIntroActions a;
        a.getStarted = [this] { called.push_back("getStarted"); };
        a.advanceFromFirstName = [this] {
            called.push_back("advanceFromFirstName");
            return advanceAnswer;
        };
        a.submitName = [this] { called.push_back("submitName"); };
        a.submitLanguage = [this] { called.push_back("submitLanguage"); };
        a.moveLanguage = [this](int step) { called.push_back("moveLanguage " + std::to_string(step)); };
        a.toggleMute = [this] { called.push_back("toggleMute"); };
        a.skip = [this] { called.push_back("skip"); };
        return a;
    }
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        drainEvents(&clock);
    }
    int count(const std::string& action) const { return int(std::count(called.begin(), called.end(), action)); }
};

// A top-level window the views sit in, shown and active, so focus moves as it does on screen.
struct ShownWindow {
    QWidget window;
    explicit ShownWindow(QSize size = {1120, 760}) {
        window.resize(size);
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        drainEvents();
    }
};

} // namespace vesk::test
