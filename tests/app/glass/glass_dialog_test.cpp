/*
 * Drives the kit's modal dialogs through a real navigator on the test's own clock, and checks what
 * the awaiting caller receives, what shows on the way and what is left behind. The coroutines
 * collect() and ask() open a dialog and append its outcome to a vector, so a test can count
 * answers as well as read them. The usual order is to start the coroutine, run the clock over
 * kEnter, act on the top route's page, let the clock go idle so the result arrives, then run over
 * kExit. The updater's prompts go through the same navigator, with a window manager that counts
 * show and focus calls.
 */
#include "app/config/components/backdrop_blur.h"
#include "app/config/components/glass_button.h"
#include "app/config/components/glass_dialog.h"
#include "app/config/components/update_prompts.h"
#include "app/config/components/vesk_text.h"
#include "engine/async.h"
#include "engine/navigator.h"
#include "engine/overlay.h"
#include "engine/plugins/window_manager.h"

#include "kit_test_support.h"

#include <QAccessible>
#include <QCoroTask>
#include <QPointer>
#include <QPushButton>

using namespace vesk;
using namespace vesk::test;

namespace {

// Gives a test a navigator that already holds one blank page, so the depth starts at 1 and a
// dialog has something beneath it.
class DialogTest : public KitTest {
public:
    engine::Navigator* navigator = nullptr;

    DialogTest() {
        // The factory ignores what the name means and builds a blank widget for each route.
        // Instant pages leave the dialogs' own fades as the route animation the tests have to
        // time.
        navigator = place(new engine::Navigator([](const engine::RouteSettings& s) {
            return new engine::Route(s, new QWidget, engine::RouteTransition::Instant);
        }));
        // The expected numbers below rest on this size: the insets, the width left for content and
        // the points that count as outside the dialog.
        navigator->setFixedSize(560, 400);
        navigator->pushNamed(QStringLiteral("home"));
        // Qt gives a widget keyboard focus only inside the active window, so the hasFocus() and
        // focusWidget() checks depend on this.
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
    }

    // The cast gives null when the top route's page is not a dialog, so null reads as "no dialog
    // on top". There must be a current route, since it is dereferenced unchecked.
    [[nodiscard]] VeskDialog* shown() const { return qobject_cast<VeskDialog*>(navigator->currentRoute()->page()); }
};

// A dialog with one button that closes it with "picked".
QWidget* picker(QWidget* dialog) {
    // Serves as the builder handed to showVeskDialog(); the widget it receives is the handle the
    // button later closes with.
    GlassButton::Params p;
    p.label = QStringLiteral("Pick");
    auto* button = new GlassButton(p);
    // With the dialog as the connection's context object, Qt drops the connection when the dialog
    // is destroyed, so the captured pointer is not used after that.
    QObject::connect(button, &GlassButton::clicked, dialog,
                     [dialog] { closeVeskDialog(dialog, engine::EncodableValue("picked")); });
    button->setObjectName(QStringLiteral("pick"));
    GlassDialog::Params frame;
    frame.child = button;
    return new GlassDialog(frame);
}

// Suspends until the dialog ends and then adds one entry, so the vector's size tells how often a
// result came. The vector is held by pointer across the suspension and has to outlive the dialog.
QCoro::Task<void> collect(QWidget* context, std::vector<engine::RouteResult>* results) {
    auto shown = showVeskDialog(context, picker);
    engine::RouteResult result = co_await shown;
    results->push_back(result);
}

// The same pattern for a yes or no question. The title given here is also the accessible name that
// the focus test expects.
QCoro::Task<void> ask(QWidget* context, std::vector<bool>* answers) {
    auto asked = showVeskConfirm(context, QStringLiteral("Delete all history?"),
                                 QStringLiteral("This cannot be undone."), QStringLiteral("Delete"));
    const bool yes = co_await asked;
    answers->push_back(yes);
}

} // namespace

// However it ends, a dialog's result comes once, and a second close never pops the page beneath.
TEST_F(DialogTest, AResultCompletesExactlyOnce) {
    // Three of the four endings are tried twice in a row: the first attempt has to decide the
    // result and the second has to change nothing. An empty optional stands for a dialog that was
    // dismissed without a value.
    const struct {
        const char* name;
        std::function<void(DialogTest&, VeskDialog*)> end;
        std::optional<engine::EncodableValue> result;
    } endings[] = {
        {"its button, pressed twice",
         [](DialogTest&, VeskDialog* d) {
             // No clock time passes between the two clicks, so the second meets a dialog that has
             // been closed but has not yet run its exit.
             auto* pick = d->findChild<GlassButton*>(QStringLiteral("pick"));
             click(pick);
             click(pick);
         },
         engine::EncodableValue("picked")},
        {"Escape",
         [](DialogTest&, VeskDialog* d) {
             key(d, Qt::Key_Escape);
             key(d, Qt::Key_Escape);
         },
         std::nullopt},
        {"a click on the dim",
         [](DialogTest&, VeskDialog* d) {
             // Content stays at least 24 px from the top and 40 px from the sides, so (6, 6) is on
             // the dim whatever the dialog's size.
             click(d, QPointF(6, 6));
             click(d, QPointF(6, 6));
         },
         std::nullopt},
        {"the stack reset",
         [](DialogTest& t, VeskDialog*) {
             // Removes the dialog's route together with the pages under it, so the awaiting caller
             // must be answered although nobody closed the dialog itself.
             t.navigator->pushNamedAndRemoveUntil(QStringLiteral("home"), engine::Navigator::removeAll());
         },
         std::nullopt},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        // An extra page under the dialog gives a stray second pop something to take away, which
        // the depth check would then show.
        navigator->pushNamed(QStringLiteral("second"));
        const bool reset = std::string(ending.name) == "the stack reset";
        // Taken before the dialog opens. The pages pile up from one ending to the next, so the
        // first three expect 2, 3 and 4; the reset leaves just the new home page, hence 1.
        const int pages = reset ? 1 : navigator->depth();
        std::vector<engine::RouteResult> results;
        engine::fireAndForget(collect(navigator, &results), "dialog");
        runFor(VeskDialog::kEnter);
        VeskDialog* dialog = shown();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->hasFocus()) << "Escape reaches it";
        // A click on the dialog's own body is not a click outside it.
        click(dialog->content(), QPointF(4, 4));
        // Anything the click on the body may have queued is delivered first; otherwise the check
        // for no results could pass too early.
        clock.runUntilIdle();
        ASSERT_TRUE(results.empty());

        ending.end(*this, dialog);
        // The result arrives at this step, before the exit has run. The size is checked only after
        // the exit, so a second result that came with the end of the animation would be counted
        // too.
        clock.runUntilIdle();
        runFor(VeskDialog::kExit);
        ASSERT_EQ(results.size(), 1u);
        // Compares the whole optional, so a dismissal that carried some value would fail as well
        // as a wrong value.
        EXPECT_EQ(results[0], ending.result);
        EXPECT_EQ(navigator->depth(), pages) << "the page beneath stays";
        EXPECT_FALSE(navigator->currentRoute()->isModal());
    }
}

// It fades in while growing from 96 % and, popped, fades out while shrinking back, then goes.
TEST_F(DialogTest, EntersAndLeavesOnTheClock) {
    std::vector<engine::RouteResult> results;
    engine::fireAndForget(collect(navigator, &results), "dialog");
    // The coroutine runs up to its first wait inside fireAndForget(), so the dialog is already on
    // the navigator before the clock moves. The QPointer turns null when the dialog is deleted,
    // which the last check relies on; a plain pointer would dangle.
    QPointer<VeskDialog> dialog = shown();
    ASSERT_TRUE(dialog);
    EXPECT_DOUBLE_EQ(dialog->opacity(), 0);
    EXPECT_DOUBLE_EQ(dialog->scale(), 0.96);
    // 22 % of 255 is 56.1, hence an alpha of 56.
    EXPECT_EQ(dialog->barrierColor(), QColor(0, 0, 0, 56)) << "black at 22 %";
    advance(VeskDialog::kEnter / 2);
    EXPECT_GT(dialog->opacity(), 0.5);
    // The scale covers 0.04 in all, so this bound is 0.992: more than 80 % of the growth is done
    // at half the time, where an even pace would give 0.98.
    EXPECT_GT(dialog->scale(), 0.96 + 0.04 * 0.8) << "the kit's fast start";
    runFor(VeskDialog::kEnter / 2);
    EXPECT_DOUBLE_EQ(dialog->opacity(), 1);
    EXPECT_DOUBLE_EQ(dialog->scale(), 1);
    EXPECT_EQ(dialog->geometry(), navigator->overlay()->rect()) << "the dim covers the window";

    ASSERT_TRUE(closeVeskDialog(dialog->content(), engine::EncodableValue(1)));
    // Delivers the result without running the exit, so the dialog must still be there and visible
    // afterwards.
    clock.runUntilIdle();
    EXPECT_EQ(results.size(), 1u) << "the result does not wait for the exit";
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    advance(VeskDialog::kExit / 2);
    EXPECT_LT(dialog->opacity(), 1);
    // Half-way out the falling value is 0.5, and its cube is 0.125, so the scale is about 0.965,
    // under the bound of 0.972. An even pace would still be at 0.98.
    EXPECT_LT(dialog->scale(), 0.96 + 0.04 * 0.3)
        << "an ease-in cubic of the falling value: most of the shrink comes first";
    runFor(VeskDialog::kExit / 2);
    // A widget released with deleteLater() dies only when its DeferredDelete event is handled, and
    // no event loop runs here to do that, so the test sends these events itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog) << "gone after its exit";
}

// Each way of answering gets a fresh dialog and a fresh vector, so an answer left over from one
// case cannot pass for the next one's.
TEST_F(DialogTest, ConfirmationsAnswerTrueOnlyForTheConfirmButton) {
    const struct {
        const char* name;
        std::function<void(VeskDialog*)> answer;
        bool yes;
    } cases[] = {
        {"confirm", [](VeskDialog* d) { click(d->findChild<GlassButton*>(QStringLiteral("veskConfirmButton"))); },
         true},
        {"Cancel", [](VeskDialog* d) { click(d->findChild<QPushButton*>(QStringLiteral("veskConfirmCancel"))); },
         false},
        {"a click outside", [](VeskDialog* d) { click(d, QPointF(3, 3)); }, false},
        {"Escape", [](VeskDialog* d) { key(d, Qt::Key_Escape); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> answers;
        engine::fireAndForget(ask(navigator, &answers), "confirm");
        runFor(VeskDialog::kEnter);
        VeskDialog* dialog = shown();
        ASSERT_NE(dialog, nullptr);
        auto* confirm = dialog->findChild<GlassButton*>(QStringLiteral("veskConfirmButton"));
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->contentColor(), QColor::fromRgba(0xFFE53935)) << "red: destructive";
        EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("veskConfirmCancel"))->text(),
                  QStringLiteral("Cancel"));
        // 400 px fits in the 480 px that the side insets leave of the 560 px window, so this is
        // the dialog's own width and not a squeezed one.
        EXPECT_EQ(dialog->content()->width(), 400);
        c.answer(dialog);
        clock.runUntilIdle();
        runFor(VeskDialog::kExit);
        // Comparing the whole vector checks the value and also that exactly one answer came.
        EXPECT_EQ(answers, std::vector<bool>{c.yes});
    }
    // Without a navigator there is nothing to ask: no.
    std::vector<bool> answers;
    // This widget has no navigator above it, so the question must complete by itself instead of
    // leaving the coroutine waiting.
    QWidget lone;
    engine::fireAndForget(ask(&lone, &answers), "confirm");
    clock.runUntilIdle();
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(DialogTest, TheDialogFrameTakesItsRadiusAndKeepsItsInsets) {
    // The order of precedence is the explicit radius, then the shape's top-left corner, then 24. A
    // radius of 22 beside a shape of 32 gives 22, and a shape of 18, 4, 4, 4 gives 18.
    const struct {
        const char* name;
        std::optional<double> radius;
        std::optional<DialogShape> shape;
        double panel;
    } cases[] = {
        {"neither", std::nullopt, std::nullopt, 24},
        {"a shape of 32", std::nullopt, DialogShape::all(32), 32},
        {"the shape's top-left corner", std::nullopt, DialogShape{18, 4, 4, 4}, 18},
        {"a radius over the shape", 22, DialogShape::all(32), 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlassDialog::Params p;
        p.radius = c.radius;
        p.shape = c.shape;
        EXPECT_DOUBLE_EQ(GlassDialog(p).painter().radius(), c.panel);
    }
    // Content larger than the window keeps 40 px from the sides and 24 from the top and bottom.
    engine::fireAndForget(
        [](QWidget* context) -> QCoro::Task<void> {
            // The lambda that contains this is a temporary and is gone while its coroutine is
            // still suspended. The context therefore comes in as a parameter, which is copied into
            // the coroutine's frame, and not as a capture, which would die with the lambda.
            auto shown = showVeskDialog(context, [](QWidget*) {
                auto* big = new QWidget;
                // Larger than the window both ways, so the insets have to win over the content's
                // minimum size.
                big->setMinimumSize(2000, 2000);
                GlassDialog::Params p;
                p.child = big;
                return new GlassDialog(p);
            });
            (void)co_await shown;
        }(navigator),
        "big dialog");
    runFor(VeskDialog::kEnter);
    // What the insets leave of 560 by 400 is 480 by 352, placed at (40, 24).
    EXPECT_EQ(shown()->content()->geometry(), QRect(40, 24, 560 - 80, 400 - 48));
}

// The dialog's body blurs the page and the dim beneath it by 18, also while it fades in, when its
// real widgets stand out of sight: never a picture of the dialog itself.
TEST_F(DialogTest, TheBodyBlursThePageAndTheDimBeneathIt) {
    // A plain red page makes the colour beneath the dialog known, so each pixel of the backdrop
    // can be predicted.
    QWidget* home = navigator->currentRoute()->page();
    home->setAutoFillBackground(true);
    QPalette red = home->palette();
    red.setColor(QPalette::Window, QColor(0xFF, 0, 0));
    home->setPalette(red);
    std::vector<engine::RouteResult> results;
    engine::fireAndForget(collect(navigator, &results), "dialog");
    auto* frame = qobject_cast<GlassDialog*>(shown()->content());
    ASSERT_NE(frame, nullptr);
    EXPECT_DOUBLE_EQ(frame->blur(), 18);

    // Red under the dim, which fades in with the dialog to black at 22 %: nothing of the white glass.
    const auto isDimmedRed = [this](QRgb c) {
        // Black with an alpha of 56 takes red from 255 down to 199 at full opacity; half faded in
        // it would be 227. Reading the present opacity makes the same check fit both rounds. The
        // white glass would lift green and blue above the 3 allowed for rounding.
        const int red = 255 - int(std::lround(56 * shown()->opacity()));
        return std::abs(qRed(c) - red) <= 3 && qGreen(c) <= 3 && qBlue(c) <= 3 && qAlpha(c) == 255;
    };
    // The first round looks in the middle of the fade and the second at its end.
    for (const int half : {1, 2}) {
        SCOPED_TRACE(half);
        runFor(VeskDialog::kEnter / 2);
        (void)shot();
        clock.runUntilIdle(); // a fading dialog takes its backdrop once the painting is over
        (void)shot();
        const QImage& backdrop = frame->backdrop()->blurred();
        ASSERT_FALSE(backdrop.isNull());
        // Two opposite corners and the centre, with the corners taken 2 px inside the picture's
        // edge.
        for (const QPoint at : {QPoint(2, 2), backdrop.rect().center(), backdrop.rect().bottomRight() - QPoint(2, 2)})
            EXPECT_TRUE(isDimmedRed(backdrop.pixel(at))) << at.x() << "," << at.y() << " " << std::hex
                                                         << backdrop.pixel(at);
    }
}

// A reader meets a dialog named by its title with the focus on its first control; closed, the
// focus goes back to the control that opened it.
TEST_F(DialogTest, TheFocusGoesInToTheFirstControlAndBackToTheOpener) {
    auto* page = navigator->currentRoute()->page();
    GlassButton::Params p;
    p.label = QStringLiteral("Delete all");
    auto* opener = new GlassButton(p, page);
    opener->show();
    std::vector<bool> answers;
    QObject::connect(opener, &QAbstractButton::clicked, page,
                     [&] { engine::fireAndForget(ask(navigator, &answers), "confirm"); });
    // The opener has to hold the focus when the dialog opens, since that is the widget the focus
    // must return to.
    opener->setFocus(Qt::TabFocusReason);
    key(opener, Qt::Key_Return);
    runFor(VeskDialog::kEnter);
    // Delivers events that were posted while the dialog opened, so the focus is read after they
    // have taken effect.
    QCoreApplication::sendPostedEvents();
    VeskDialog* dialog = shown();
    ASSERT_NE(dialog, nullptr);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(dialog);
    EXPECT_EQ(a->role(), QAccessible::Dialog);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Delete all history?"));
    EXPECT_FALSE(a->state().focusable) << "the dim is no stop of its own";
    QWidget* first = QApplication::focusWidget();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, dialog);
    EXPECT_TRUE(dialog->isAncestorOf(first)) << first->metaObject()->className();

    // Sent to the focused control, as a real key press would be, so Escape has to work from inside
    // the dialog and not just on the dialog itself.
    key(first, Qt::Key_Escape);
    clock.runUntilIdle();
    runFor(VeskDialog::kExit);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(QApplication::focusWidget(), opener);
}

namespace {

// Counts what the prompts ask of the main window.
class WindowCalls final : public engine::WindowManager {
public:
    // The counters only grow and are shared by all the questions in the test, so a check compares
    // with a value noted before the question.
    int shown = 0;
    int focused = 0;
    void ensureInitialized() override {}
    // Calls back at once, so a caller that waits for the window is not held up.
    void waitUntilReadyToShow(const engine::WindowOptions&, std::function<void()> ready) override { ready(); }
    void setSize(QSize) override {}
    [[nodiscard]] QSize size() const override { return {}; }
    [[nodiscard]] QSize screenSize() const override { return {}; }
    void center() override {}
    void setResizable(bool) override {}
    [[nodiscard]] bool isResizable() const override { return false; }
    void setOpacity(double) override {}
    [[nodiscard]] double opacity() const override { return 1; }
    void show() override { ++shown; }
    void focus() override { ++focused; }
    [[nodiscard]] bool isVisible() const override { return shown > 0; }
    void startDragging() override {}
};

// A missing text gives an empty string, so the comparison fails with a readable message instead of
// a crash.
QString textOf(QWidget* in, const char* name) {
    auto* text = in->findChild<VeskText*>(QString::fromLatin1(name));
    return text ? text->text() : QString();
}

// Gives null when there is no such button, which is how the test shows that a choice is not
// offered. The common base class finds every kind of button by its name.
QAbstractButton* buttonOf(QWidget* in, const char* name) {
    return in->findChild<QAbstractButton*>(QString::fromLatin1(name));
}

} // namespace

// The updater's questions are the kit's dialogs over the main window, brought to the front; a
// release's buttons are those it has a link for, and a dismissal is "later".
TEST_F(DialogTest, TheUpdatersQuestionsAreTheKitsDialogsOverTheWindowBroughtToTheFront) {
    using Choice = engine::UpdaterPrompts::UpdateChoice;
    // The test keeps its own share, so it can read the counters while both prompts objects use the
    // same window.
    auto windows = std::make_shared<WindowCalls>();
    UpdatePrompts prompts(navigator, windows);
    const engine::UpdateItem full{QStringLiteral("2.1"), QStringLiteral("2100"), QStringLiteral("https://x.test/p.deb"),
                                  QStringLiteral("https://x.test/notes")};
    // With no display version the message falls back to the plain version, 2100, and with no links
    // neither Learn More nor Download has anything to open.
    const engine::UpdateItem bare{QString(), QStringLiteral("2100"), QString(), QString()};
    const struct {
        const char* name;
        engine::UpdateItem item;
        std::vector<const char*> buttons;
        const char* press; // none: Escape
        Choice choice;
    } offers[] = {
        {"Download", full, {"updateLater", "updateLearnMore", "updateDownload"}, "updateDownload", Choice::Download},
        {"Learn More", full, {"updateLater", "updateLearnMore", "updateDownload"}, "updateLearnMore", Choice::LearnMore},
        {"Remind Me Later", full, {"updateLater", "updateLearnMore", "updateDownload"}, "updateLater", Choice::Later},
        {"Escape", full, {"updateLater", "updateLearnMore", "updateDownload"}, nullptr, Choice::Later},
        {"a release without links", bare, {"updateLater"}, "updateLater", Choice::Later},
    };
    for (const auto& offer : offers) {
        SCOPED_TRACE(offer.name);
        const int shownBefore = windows->shown;
        // Starts empty, so a question that was never answered differs from each of the choices.
        std::optional<Choice> answer;
        prompts.offerUpdate(offer.item, QStringLiteral("2.0")).then([&](const Choice& c) { answer = c; });
        runFor(VeskDialog::kEnter);
        EXPECT_EQ(windows->shown, shownBefore + 1);
        // Holds for the running totals, so each question so far has brought one show and one
        // focus.
        EXPECT_EQ(windows->focused, windows->shown);
        VeskDialog* dialog = shown();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(textOf(dialog, "veskConfirmTitle"), QStringLiteral("A new version of VeskVoice is available!"));
        EXPECT_EQ(textOf(dialog, "veskConfirmMessage"),
                  offer.item.displayVersion.isEmpty() ? QStringLiteral("VeskVoice 2100 is now available (you have 2.0).")
                                                      : QStringLiteral("VeskVoice 2.1 is now available (you have 2.0)."));
        int buttons = 0;
        // Goes through all three names and not just the expected ones, so a button that should be
        // absent is caught as well.
        for (const char* name : {"updateLater", "updateLearnMore", "updateDownload"}) {
            const bool expected = std::find_if(offer.buttons.begin(), offer.buttons.end(), [&](const char* b) {
                                      // Compares the characters; comparing the two pointers would
                                      // only tell whether they hold the same address.
                                      return std::string(b) == name;
                                  }) != offer.buttons.end();
            EXPECT_EQ(buttonOf(dialog, name) != nullptr, expected) << name;
            buttons += expected;
        }
        EXPECT_EQ(buttons, int(offer.buttons.size()));
        for (const char* name : offer.buttons)
            EXPECT_GE(buttonOf(dialog, name)->width(), buttonOf(dialog, name)->sizeHint().width())
                << name << ": its label is whole";
        if (offer.press) click(buttonOf(dialog, offer.press));
        else key(dialog, Qt::Key_Escape);
        clock.runUntilIdle();
        runFor(VeskDialog::kExit);
        EXPECT_EQ(answer, offer.choice);
    }

    // The hand-over opens the folder only for "Show in Folder".
    for (const bool show : {true, false}) {
        std::optional<bool> answer;
        prompts.offerHandOver(full, QStringLiteral("/tmp/updates/veskvoice_2.1.deb")).then([&](const bool& b) {
            answer = b;
        });
        runFor(VeskDialog::kEnter);
        ASSERT_NE(shown(), nullptr);
        EXPECT_EQ(textOf(shown(), "veskConfirmTitle"), QStringLiteral("VeskVoice 2.1 is ready to install"));
        // Only the file's name from the path appears in this part of the message, not its folder.
        EXPECT_TRUE(textOf(shown(), "veskConfirmMessage").contains(QStringLiteral("install veskvoice_2.1.deb from there")));
        click(buttonOf(shown(), show ? "updateShowFolder" : "updateLater"));
        clock.runUntilIdle();
        runFor(VeskDialog::kExit);
        EXPECT_EQ(answer, show);
    }

    // Reports need only an "OK".
    prompts.showError(QStringLiteral("No update feed answered."));
    runFor(VeskDialog::kEnter);
    ASSERT_NE(shown(), nullptr);
    EXPECT_EQ(textOf(shown(), "veskConfirmTitle"), QStringLiteral("Update Error!"));
    EXPECT_EQ(textOf(shown(), "veskConfirmMessage"), QStringLiteral("No update feed answered."));
    click(buttonOf(shown(), "updateOk"));
    clock.runUntilIdle();
    runFor(VeskDialog::kExit);
    // Null here means that the blank page is on top again.
    EXPECT_EQ(shown(), nullptr);

    // Once the view is gone every question is answered as dismissed, and nothing is shown.
    QPointer<QWidget> gone = new QWidget;
    // The view is deleted before the question is asked, so the prompts have to notice by
    // themselves that it is gone.
    UpdatePrompts orphan(gone, windows);
    delete gone.data();
    const int shownBefore = windows->shown;
    std::optional<Choice> answer;
    // The clock is not run between the question and the check, so the answer has to be there as
    // soon as the callback is attached.
    orphan.offerUpdate(full, QStringLiteral("2.0")).then([&](const Choice& c) { answer = c; });
    EXPECT_EQ(answer, Choice::Later);
    EXPECT_EQ(windows->shown, shownBefore);
}
