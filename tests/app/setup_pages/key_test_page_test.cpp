// The key test page in a real AuthView: the host's modifier-key events and the window's key
// events light the cap for the session's key only, a changed key starts over, and the key's
// system-wide grab is let go while the page is shown.
#include "setup_pages_fixture.h"

#include "app/config/components/glass_dialog.h"
#include "app/view/dashboard/tabs/settings/tabs/general/widgets/hotkey_binding_dialog.h"
#include "engine/hardware_keyboard.h"
#include "engine/plugins/hot_keys.h"

using namespace vesk;
using namespace vesk::test;
using namespace std::chrono_literals;

namespace {

class KeyTestPageTest : public SetupPagesFixture {
protected:
    // A window key event as the window receives it; true when a handler took it.
    bool windowKey(QEvent::Type type, int key, quint32 keysym, bool autoRepeat = false) {
        QKeyEvent e(type, key, Qt::NoModifier, 0, keysym, 0, QString(), autoRepeat);
        const bool taken = engine::HardwareKeyboard::instance().dispatch(e);
        settle();
        return taken;
    }
    void expectLit(bool lit) {
        SetupKeyTestPage* page = keyTest();
        ASSERT_TRUE(page);
        run(KeyLight::kRun + 32ms);
        EXPECT_EQ(page->isPressed(), lit);
        EXPECT_DOUBLE_EQ(page->keycap()->t(), lit ? 1 : 0);
        EXPECT_DOUBLE_EQ(page->chip()->t(), lit ? 1 : 0);
    }
};

} // namespace

TEST_F(KeyTestPageTest, OnlyTheRightControlKeyLightsTheCapByEitherRoadAndOtherKeysPassThrough) {
    openSetup();
    goTo(1);
    SetupKeyTestPage* page = keyTest();
    ASSERT_TRUE(page);
    ASSERT_TRUE(settleUntil([&] { return keys.has_value(); })) << "the page listens to the host's keys";
    EXPECT_EQ(saidCount("key_test"), 1u);
    EXPECT_EQ(page->shortcut(), QStringLiteral("ctrl_right"));
    EXPECT_EQ(page->keycap()->spec().inlineText(), QStringLiteral("ctrl (right)"));
    EXPECT_EQ(page->statusText(), QStringLiteral("Press and hold it now"));
    EXPECT_TRUE(page->yesButton()->isEnabled()) << "Yes never holds the user back";

    hostKey("down", "ctrl_left");
    expectLit(false);
    hostKey("down", "ctrl_right");
    expectLit(true);
    EXPECT_EQ(page->statusText(), QStringLiteral("The key is working."));
    EXPECT_EQ(saidCount("key_working"), 1u);
    hostKey("up", "ctrl_right");
    expectLit(false);
    EXPECT_EQ(page->statusText(), QStringLiteral("The key is working.")) << "once seen, it stays so";
    EXPECT_EQ(pill.callsOf("showRecording").size(), 0u) << "the page starts no dictation";

    // The window's own key events: the same key is taken, repeats keep it lit, others pass on.
    EXPECT_FALSE(windowKey(QEvent::KeyPress, Qt::Key_Control, kControlL));
    expectLit(false);
    EXPECT_TRUE(windowKey(QEvent::KeyPress, Qt::Key_Control, kControlR));
    expectLit(true);
    EXPECT_TRUE(windowKey(QEvent::KeyRelease, Qt::Key_Control, kControlR, true));
    EXPECT_TRUE(windowKey(QEvent::KeyPress, Qt::Key_Control, kControlR, true));
    expectLit(true);
    EXPECT_FALSE(windowKey(QEvent::KeyPress, Qt::Key_A, 0x61));
    EXPECT_FALSE(windowKey(QEvent::KeyPress, Qt::Key_F5, kF5));
    EXPECT_TRUE(windowKey(QEvent::KeyRelease, Qt::Key_Control, kControlR));
    expectLit(false);
    EXPECT_EQ(saidCount("key_working"), 1u) << "only the first press speaks";

    // The page gone, its handler and raw listener go with it: the key drives the key logic again.
    goTo(2);
    EXPECT_FALSE(windowKey(QEvent::KeyPress, Qt::Key_Control, kControlR));
}

TEST_F(KeyTestPageTest, AChangedKeyStartsUnlitAndTheWindowKeyF5ReachesThePageWhileItsGrabIsLetGo) {
    openSetup();
    goTo(1);
    SetupKeyTestPage* page = keyTest();
    ASSERT_TRUE(page);
    ASSERT_TRUE(settleUntil([&] { return keys.has_value(); }));
    hostKey("down", "ctrl_right");
    hostKey("up", "ctrl_right");
    ASSERT_TRUE(page->everPressed());

    test::click(page->changeKeyButton());
    run(300ms);
    auto* dialogPage = qobject_cast<VeskDialog*>(root->navigator()->currentRoute()->page());
    ASSERT_TRUE(dialogPage);
    auto* dialog = qobject_cast<HotKeyBindingDialog*>(dialogPage->content());
    ASSERT_TRUE(dialog);
    dialog->startRecording();
    // The dialog records the key the page would take.
    EXPECT_TRUE(windowKey(QEvent::KeyPress, Qt::Key_F5, kF5));
    ASSERT_TRUE(settleUntil([&] {
        return root->sessionController()->user().hotKeySettings.dictationShortcut == QStringLiteral("f5");
    }));
    ASSERT_TRUE(closeVeskDialog(dialog));
    run(300ms);

    EXPECT_EQ(page->shortcut(), QStringLiteral("f5"));
    EXPECT_EQ(page->keycap()->spec().label, QStringLiteral("f5"));
    EXPECT_FALSE(page->everPressed());
    expectLit(false);
    EXPECT_EQ(page->statusText(), QStringLiteral("Press and hold it now"));

    // F5 comes only as a window key event: the page takes it and lights the cap.
    EXPECT_TRUE(windowKey(QEvent::KeyPress, Qt::Key_F5, kF5));
    expectLit(true);
    EXPECT_TRUE(windowKey(QEvent::KeyRelease, Qt::Key_F5, kF5));
    expectLit(false);

    // On the practice page the key is grabbed for the whole desktop; back here it is let go.
    goTo(2);
    EXPECT_EQ(hotKeys->keys(), std::vector<engine::HotKeyCode>{engine::HotKeyCode::F5});
    goTo(1);
    EXPECT_TRUE(hotKeys->keys().empty()) << "a grabbed key never reaches the window";
    goTo(2);
    EXPECT_EQ(hotKeys->keys(), std::vector<engine::HotKeyCode>{engine::HotKeyCode::F5});
}
