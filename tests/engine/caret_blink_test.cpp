#include "engine/caret_blink.h"
#include "engine/fake_scheduler.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <gtest/gtest.h>

using namespace vesk::engine;
using namespace std::chrono_literals;

namespace {

class CaretBlinkTest : public ::testing::Test {
protected:
    FakeScheduler scheduler;
    int repaints = 0;
    const int savedFlash = QGuiApplication::styleHints()->cursorFlashTime();
    const QByteArray savedMotion = qgetenv("VESK_REDUCE_MOTION");

    CaretBlinkTest() { qputenv("VESK_REDUCE_MOTION", "0"); }
    ~CaretBlinkTest() override {
        QGuiApplication::styleHints()->setCursorFlashTime(savedFlash);
        qputenv("VESK_REDUCE_MOTION", savedMotion);
    }
    // The caret's look at each step of `step` over `total`.
    std::string seen(CaretBlink& caret, std::chrono::milliseconds total, std::chrono::milliseconds step) {
        std::string out;
        for (auto t = 0ms; t < total; t += step) {
            scheduler.advance(step);
            out += caret.visible() ? '|' : '.';
        }
        return out;
    }
};

TEST_F(CaretBlinkTest, BlinksAtTheDesktopsFlashTimeAndHoldsStillWhileTyping) {
    QGuiApplication::styleHints()->setCursorFlashTime(800); // 400 ms on, 400 ms off
    CaretBlink caret([this] { ++repaints; });
    EXPECT_FALSE(caret.visible());
    caret.start();
    EXPECT_TRUE(caret.visible());
    EXPECT_EQ(seen(caret, 1600ms, 200ms), "|..||..|");
    // Typing every 300 ms: never hidden; then the blink resumes a half period after the last key.
    for (int i = 0; i < 5; ++i) {
        caret.restart();
        EXPECT_EQ(seen(caret, 300ms, 100ms), "|||");
    }
    EXPECT_EQ(seen(caret, 800ms, 100ms), "....||||");
    const int before = repaints;
    caret.stop();
    EXPECT_FALSE(caret.visible());
    EXPECT_EQ(repaints, before + 1);
    scheduler.advance(2s);
    EXPECT_EQ(repaints, before + 1) << "a stopped caret ticks no more";
}

TEST_F(CaretBlinkTest, NoFlashTimeOrReducedMotionKeepsTheCaretShown) {
    const struct {
        int flash;
        const char* reduce;
    } rows[] = {{0, "0"}, {1000, "1"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flash);
        QGuiApplication::styleHints()->setCursorFlashTime(row.flash);
        qputenv("VESK_REDUCE_MOTION", row.reduce);
        CaretBlink caret([] {});
        caret.start();
        EXPECT_EQ(seen(caret, 3000ms, 250ms), std::string(12, '|'));
    }
}

} // namespace
