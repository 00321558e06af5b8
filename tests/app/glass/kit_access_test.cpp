// The gallery's scenes as a keyboard and a screen reader meet them.
#include "gallery_scenes.h"

#include "app/config/components/glass_control.h"
#include "app/config/components/glass_dialog.h"
#include "app/config/components/glass_toggle.h"
#include "engine/fake_scheduler.h"
#include "support/widget_events.h"

#include <QAccessible>
#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>

using namespace vesk;
using namespace vesk::test;

namespace {

QRect boxIn(const QWidget* page, const QWidget* w) { return QRect(w->mapTo(page, QPoint(0, 0)), w->size()); }

// Whether a reader meets `b` after `a`: further right on the same line, or on a later one.
bool readsAfter(const QRect& a, const QRect& b) {
    const bool sameLine = a.top() < b.bottom() && b.top() < a.bottom();
    return sameLine ? b.left() > a.left() : b.center().y() > a.center().y();
}

// Where the keyboard works: a dialog shown over the page, else the page.
QWidget* keyboardRoot(QWidget* page) {
    if (auto* dialog = page->findChild<VeskDialog*>(); dialog && dialog->isVisibleTo(page)) return dialog;
    return page;
}

// Everything a Tab may stop at: shown, enabled and taking Tab focus.
std::vector<QWidget*> tabStops(QWidget* root) {
    std::vector<QWidget*> stops;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->isVisibleTo(root) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) stops.push_back(w);
    return stops;
}

void pressTab() {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
}

// The focus's path from the first stop round the page (or a dialog, which holds the focus when
// shown), by Tab alone.
std::vector<QWidget*> tabChain(QWidget* root, size_t limit) {
    if (QWidget* had = QApplication::focusWidget()) had->clearFocus();
    if (root->focusPolicy() != Qt::NoFocus) root->setFocus();
    QKeyEvent first(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : root, &first);
    std::vector<QWidget*> chain;
    while (QWidget* now = QApplication::focusWidget()) {
        if (!chain.empty() && now == chain.front()) break;
        chain.push_back(now);
        if (chain.size() > limit) break;
        pressTab();
    }
    return chain;
}

std::string nameOf(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return std::string(w->metaObject()->className()) + " \""
           + (a ? a->text(QAccessible::Name) : QString()).toStdString() + "\"";
}

class KitAccess : public ::testing::TestWithParam<gallery::Scene> {
protected:
    engine::FakeScheduler clock;
    std::unique_ptr<QWidget> page =
        gallery::stage(GetParam(), [this](std::chrono::milliseconds ms) { clock.advance(ms); });

    [[nodiscard]] std::vector<GlassControl*> controls() const {
        std::vector<GlassControl*> shown;
        for (GlassControl* c : page->findChildren<GlassControl*>())
            if (c->isVisibleTo(page.get())) shown.push_back(c);
        return shown;
    }
};

// Counts what a control does when used: its clicks, and what a toggle asks for.
struct Uses {
    int clicks = 0;
    int asks = 0;
};
Uses& counted(GlassControl* c, std::map<GlassControl*, Uses>& uses) {
    QObject::disconnect(c, &QAbstractButton::clicked, nullptr, nullptr); // the scene's own actions stay out
    Uses& u = uses[c];
    QObject::connect(c, &QAbstractButton::clicked, c, [&u] { ++u.clicks; });
    if (auto* toggle = qobject_cast<GlassToggle*>(c))
        QObject::connect(toggle, &GlassToggle::changeRequested, c, [&u] { ++u.asks; });
    return u;
}

} // namespace

namespace vesk::gallery {
void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.name.toStdString(); }
} // namespace vesk::gallery

// Tab visits every control that takes input once, in reading order, and Space and Enter press each
// of the kit's controls once there; a disabled or loading control is passed by.
TEST_P(KitAccess, TabFollowsReadingOrderAndKeysPressEachControl) {
    QWidget* root = keyboardRoot(page.get());
    const std::vector<QWidget*> stops = tabStops(root);
    std::map<GlassControl*, Uses> uses;
    for (GlassControl* c : controls()) counted(c, uses);

    const std::vector<QWidget*> chain = tabChain(root, stops.size() + 2);
    ASSERT_EQ(chain.size(), stops.size());
    for (QWidget* w : stops) EXPECT_EQ(std::count(chain.begin(), chain.end(), w), 1) << w->metaObject()->className();
    for (size_t i = 1; i < chain.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(readsAfter(boxIn(page.get(), chain[i - 1]), boxIn(page.get(), chain[i])))
            << nameOf(chain[i - 1]) << " before " << nameOf(chain[i]);
    }

    for (QWidget* w : chain) {
        auto* c = qobject_cast<GlassControl*>(w);
        if (!c) continue;
        w->setFocus(Qt::TabFocusReason);
        key(w, Qt::Key_Space);
        key(w, Qt::Key_Return);
        EXPECT_EQ(uses[c].clicks, 2) << w->metaObject()->className();
        if (qobject_cast<GlassToggle*>(c)) EXPECT_EQ(uses[c].asks, 2);
        clock.advance(std::chrono::milliseconds(400));
    }
    for (GlassControl* c : controls())
        if (!c->takesInput()) {
            EXPECT_EQ(std::count(chain.begin(), chain.end(), c), 0);
            EXPECT_EQ(uses[c].clicks, 0);
        }
}

// A screen reader finds each control by its name, role and checked state and presses it through
// its action; a control that takes no input offers no press.
TEST_P(KitAccess, AScreenReaderNamesAndPressesEachControl) {
    std::map<GlassControl*, Uses> uses;
    for (GlassControl* c : controls()) {
        SCOPED_TRACE(c->metaObject()->className());
        Uses& u = counted(c, uses);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
        const QAccessible::Role role = !c->isCheckable()    ? QAccessible::Button
                                       : c->autoExclusive() ? QAccessible::RadioButton
                                                            : QAccessible::CheckBox;
        EXPECT_EQ(a->role(), role);
        EXPECT_EQ(a->state().checkable, c->isCheckable());
        EXPECT_EQ(a->state().checked, c->isChecked());
        EXPECT_EQ(a->state().disabled, !c->takesInput());
        QAccessibleActionInterface* actions = a->actionInterface();
        ASSERT_NE(actions, nullptr);
        const QString press =
            c->isCheckable() ? QAccessibleActionInterface::toggleAction() : QAccessibleActionInterface::pressAction();
        EXPECT_EQ(actions->actionNames().contains(press), c->takesInput());
        actions->doAction(press);
        EXPECT_EQ(u.clicks, c->takesInput() ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, KitAccess, ::testing::ValuesIn(gallery::scenes()),
                         [](const ::testing::TestParamInfo<gallery::Scene>& info) {
                             return info.param.name.toStdString();
                         });

// Names, roles and checked states a reader hears, as the gallery shows them.
TEST(KitAccessNames, TheGalleryControlsSayWhatTheyAre) {
    struct Heard {
        const char* scene;
        const char* name;
        QAccessible::Role role;
        bool checked;
    };
    const Heard heard[] = {
        {"gallery_button_tones", "Continue", QAccessible::Button, false},
        {"gallery_button_sizes", "Close", QAccessible::Button, false},
        {"gallery_button_sizes", "A label far too long for its fixed width", QAccessible::Button, false},
        {"gallery_round_social", "Sign out", QAccessible::Button, false},
        {"gallery_round_social", "APPLE", QAccessible::Button, false},
        {"gallery_chips", "Starred", QAccessible::CheckBox, true},
        {"gallery_chips", "All", QAccessible::Button, false},
        {"gallery_toggles_progress", "Toggle", QAccessible::CheckBox, true},
        {"gallery_toggles_progress", "Toggle", QAccessible::CheckBox, false},
        {"gallery_placeholders", "New snippet", QAccessible::Button, false},
        {"gallery_tooltip", "Deletes every dictation", QAccessible::Button, false},
        {"gallery_confirm", "Delete", QAccessible::Button, false},
        {"gallery_mobile_app", "Close", QAccessible::Button, false},
        {"gallery_mobile_app", "Coming soon on App Store", QAccessible::Button, false},
        {"gallery_mobile_app", "GET IT ON Google Play", QAccessible::Button, false},
    };
    for (const Heard& h : heard) {
        SCOPED_TRACE(std::string(h.scene) + ": " + h.name);
        const auto& all = gallery::scenes();
        const auto scene = std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.name == h.scene; });
        ASSERT_NE(scene, all.end());
        engine::FakeScheduler clock;
        auto page = gallery::stage(*scene, [&clock](std::chrono::milliseconds ms) { clock.advance(ms); });
        bool found = false;
        for (GlassControl* c : page->findChildren<GlassControl*>()) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
            if (!c->isVisibleTo(page.get()) || a->text(QAccessible::Name) != QLatin1String(h.name)) continue;
            if (a->role() == h.role && a->state().checked == h.checked) found = true;
        }
        EXPECT_TRUE(found);
    }
}
