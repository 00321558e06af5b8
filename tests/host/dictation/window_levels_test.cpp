// Window levels: raised lowest first, every one kept on top.
#include "overlay_test_support.h"

#include "host/pill/pill_layout.h"
#include "host/pill/window_levels.h"
#include "support/audio/audio_fixture.h"
#include "support/log_capture.h"

#include <QFileInfo>
#include <QWidget>

#include <cmath>
#include <thread>

TEST(WindowLevelsTest, HigherLevelsAreRaisedAfterLowerOnesAndAllStayOnTop) {
    std::vector<QWidget*> raised;
    host::WindowLevels levels([&raised](QWidget* w) { raised.push_back(w); });
    QWidget pill, intro, other;
    for (QWidget* w : {&pill, &intro, &other}) w->show();
    levels.apply(&pill, host::WindowLevel::intro);
    levels.apply(&intro, host::WindowLevel::introWindow);
    // Forgets the raises of the set-up. The next call alone must raise the whole stack again,
    // lowest level first, so that the highest window ends on top.
    raised.clear();
    levels.apply(&other, host::WindowLevel::resting);
    EXPECT_EQ(raised, (std::vector<QWidget*>{&other, &intro, &pill}));
    // Qt hides a shown widget when its window flags change, so the window has to be shown again
    // after the hint is set.
    for (QWidget* w : {&pill, &intro, &other}) {
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(w->isVisible()) << "a changed flag does not hide a shown window";
    }
    // Back to the resting level below the intro window.
    raised.clear();
    // Now two windows share the resting level; the one applied last is raised after the other.
    levels.apply(&pill, host::WindowLevel::resting);
    EXPECT_EQ(raised, (std::vector<QWidget*>{&other, &pill, &intro}));
}
