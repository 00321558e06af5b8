// Application-wide key handlers: asked once per key, at the window, before the focused widget.
#include "engine/hardware_keyboard.h"
#include "support/widget_events.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>

namespace {

using vesk::engine::HardwareKeyboard;

// A field that counts the keys it was given.
struct CountingField : QLineEdit {
    int keys = 0;
    void keyPressEvent(QKeyEvent* e) override {
        ++keys;
        QLineEdit::keyPressEvent(e);
    }
};

TEST(HardwareKeyboardTest, HandlersSeeEachKeyOnceInOrderAndATakenKeyGoesNoFurther) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new CountingField;
    auto* next = new QLineEdit;
    layout->addWidget(field);
    layout->addWidget(next);
    window.show();
    vesk::test::focusByKeyboard(field);

    std::string seen;
    bool take = false;
    // The addresses of these two identify the handlers when they are added, looked up and removed;
    // their values play no part.
    int first = 0, second = 0;
    auto& keyboard = HardwareKeyboard::instance();
    keyboard.addHandler(&first, [&](const QKeyEvent& e) {
        seen += "1:" + std::to_string(e.key()) + (e.type() == QEvent::KeyPress ? "+ " : "- ");
        return false;
    });
    keyboard.addHandler(&second, [&](const QKeyEvent& e) {
        seen += "2:" + std::to_string(e.key()) + (e.type() == QEvent::KeyPress ? "+ " : "- ");
        return take;
    });

    // Qt::Key_A is 65, and a tap is a press and a release, so two handlers leave four entries.
    vesk::test::windowKeyTap(field, Qt::Key_A, 0x61, QStringLiteral("a"));
    EXPECT_EQ(seen, "1:65+ 2:65+ 1:65- 2:65- ") << "once each, though the window hands the key on to the field";
    EXPECT_EQ(field->keys, 1);
    EXPECT_EQ(field->text(), QStringLiteral("a"));

    // The second handler reads take by reference and claims keys from here on. The first is asked
    // earlier and returns false, so both still record the Tab, while the field's count stays at
    // the 1 left by the A.
    take = true;
    seen.clear();
    vesk::test::windowKeyTap(field, Qt::Key_Tab, 0xff09, QStringLiteral("\t"));
    EXPECT_EQ(seen, "1:16777217+ 2:16777217+ 1:16777217- 2:16777217- ");
    EXPECT_EQ(field->keys, 1);
    EXPECT_TRUE(field->hasFocus()) << "a taken Tab moves no focus";

    keyboard.removeHandler(&second);
    seen.clear();
    // take is still true, so a b arriving in the field shows that the second handler is really
    // gone. Without a release there is a single entry.
    vesk::test::windowKey(field, QEvent::KeyPress, Qt::Key_B, 0x62, QStringLiteral("b"));
    EXPECT_EQ(seen, "1:66+ ");
    EXPECT_EQ(field->text(), QStringLiteral("ab"));
    // The keyboard is one shared instance and the handlers refer to locals of this test, so both
    // must be removed before it returns.
    keyboard.removeHandler(&first);
    EXPECT_FALSE(keyboard.hasHandler(&first));
}

TEST(HardwareKeyboardTest, AHandlerMayRemoveItselfOrAnotherWhileItRuns) {
    QWidget window;
    window.show();
    auto& keyboard = HardwareKeyboard::instance();
    int a = 0, b = 0, calls = 0;
    // The first handler removes itself and the one due after it while the key is being handed
    // round, so calls stops at 1 and nothing is left to remove at the end.
    keyboard.addHandler(&a, [&](const QKeyEvent&) {
        ++calls;
        keyboard.removeHandler(&a);
        keyboard.removeHandler(&b);
        return false;
    });
    keyboard.addHandler(&b, [&](const QKeyEvent&) {
        ++calls;
        return false;
    });
    vesk::test::windowKey(&window, QEvent::KeyPress, Qt::Key_C, 0x63);
    EXPECT_EQ(calls, 1) << "a handler removed meanwhile is not asked";
    EXPECT_FALSE(keyboard.hasHandler(&a));
}

} // namespace
