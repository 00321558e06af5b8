/*
 * Checks the glass controls by driving them as a user would: a test builds a control, shows it
 * with place, sends it pointer, key and focus events, and moves time on with advance and runFor.
 * It then reads back the state, such as hoverValue, scale and recipe, or looks at painted pixels
 * in a screenshot. Recipes are compared as pointers, so a control that has come to rest must hold
 * the very same shared look again, not an equal copy. The table from uses feeds one test that
 * tries each way of activating a control on each kind of control and state.
 */
#include "app/config/components/glass_button.h"
#include "app/config/components/glass_chip.h"
#include "app/config/components/glass_toggle.h"
#include "app/config/components/round_button.h"
#include "app/config/components/social_button.h"
#include "app/config/components/text_link.h"
#include "app/config/components/vesk_motion.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"

#include "kit_test_support.h"

#include <QHBoxLayout>

using namespace vesk;
using namespace vesk::test;

namespace {
// Adds nothing to KitTest but a suite name of its own.
class GlassButtonTest : public KitTest {};
} // namespace

// Sizes: a button hugs its content plus the inset; only an icon with a zero inset and nothing
// else is a square.
TEST_F(GlassButtonTest, HugsItsContentAndIsSquareOnlyWhenIconOnly) {
    struct Case {
        const char* name;
        GlassButton::Params params;
        QSize size; // 0 width: hugs the content
        bool iconOnly;
    };
    // The padding tells two things apart: nullopt leaves the inset to the size, while an empty
    // QMarginsF is a given inset of zero, which an icon-only button needs.
    auto params = [](QString label, QString icon, GlassSize size, std::optional<QMarginsF> padding) {
        GlassButton::Params p;
        p.label = std::move(label);
        p.icon = std::move(icon);
        p.size = size;
        p.padding = padding;
        return p;
    };
    const QString plus = QStringLiteral("icons/plus.svg");
    // The fixed widths are exact sums: the medium icon is 22 inset + 16 icon + 8 gap + 22 inset =
    // 68 wide. Rows with width 0 skip that check and rely on the label's measured width further
    // down.
    const std::vector<Case> cases = {
        {"small icon only", params({}, plus, GlassSize::small, QMarginsF()), {32, 32}, true},
        {"hero icon only", params({}, plus, GlassSize::hero, QMarginsF()), {56, 56}, true},
        {"icon, zero inset and a label",
         params(QStringLiteral("New entry"), plus, GlassSize::small, QMarginsF()),
         {0, 32},
         false},
        // Not icon-only: the row keeps the gap before its (empty) text.
        {"icon with the size's inset",
         params({}, plus, GlassSize::medium, std::nullopt),
         {22 + 16 + 8 + 22, 40},
         false},
        {"label", params(QStringLiteral("New entry"), {}, GlassSize::large, std::nullopt), {0, 48}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* b = place(new GlassButton(c.params));
        EXPECT_EQ(b->isIconOnly(), c.iconOnly);
        EXPECT_EQ(b->height(), c.size.height());
        if (c.size.width() > 0) EXPECT_EQ(b->width(), c.size.width());
        if (b->iconView()) EXPECT_EQ(b->iconView()->iconSize(), b->metrics().iconSize);
        if (VeskText* text = b->labelText()) {
            // The label is laid out whole, with the icon and its 8 px gap before it.
            EXPECT_GE(text->width(), text->sizeHint().width());
            // A given padding counts as its two sides, so a zero one adds nothing; without one,
            // the size's hPadding counts twice.
            const double inset =
                c.params.padding ? c.params.padding->left() + c.params.padding->right() : 2 * b->metrics().hPadding;
            const double icon = c.params.icon.isEmpty() ? 0 : b->metrics().iconSize + 8;
            // The widget's width is a whole number of pixels while the sum may have a fraction,
            // hence the tolerance of 1.
            EXPECT_NEAR(b->width(), inset + icon + text->sizeHint().width(), 1);
        }
    }
}

namespace {

// The fixed width of 120 makes the painted shrinking predictable, and gives the layout test a
// known share of the row.
GlassButton::Params labelled(GlassTone tone = GlassTone::clear) {
    GlassButton::Params p;
    p.label = QStringLiteral("Continue");
    p.tone = tone;
    p.width = 120;
    return p;
}

// A button whose clicks are counted.
GlassButton* counted(GlassButton* b, int& taps) {
    // The button is also the context object, so the connection ends with it. The counter is held
    // by reference and has to outlive the last click.
    QObject::connect(b, &QAbstractButton::clicked, b, [&taps] { ++taps; });
    return b;
}

// How wide the glass is painted along row y: the columns whose colour is not the page's.
int glassWidth(const QImage& shot, int y, QColor page) {
    // Measures from the first to the last differing column, so page-coloured pixels in between,
    // such as gaps in the glass, still count. The three channel differences are added up: 8 in
    // each gives 24 and is still taken as page, 9 in each gives 27 and is taken as glass.
    int left = -1, right = -1;
    for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (std::abs(c.red() - page.red()) + std::abs(c.green() - page.green()) + std::abs(c.blue() - page.blue())
            > 24) {
            if (left < 0) left = x;
            right = x;
        }
    }
    // Both ends are included: columns 10 to 126 make 117. A row with nothing but page gives 0.
    return left < 0 ? 0 : right - left + 1;
}

} // namespace

// Hover blends toward the hover look over 450 ms and shrinks the button by up to 2.5 %; a press
// dips a further 3 % in 90 ms and comes back in 260 ms; the glass is painted at that scale.
TEST_F(GlassButtonTest, HoverAndPressBlendAndShrinkOnTheClock) {
    int taps = 0;
    auto* b = counted(place(new GlassButton(labelled())), taps);
    EXPECT_EQ(b->recipe(), restRecipe(GlassTone::clear)) << "the shared rest look itself";
    // The same row is used for both measurements, so the difference between them comes from the
    // scale and not from the rounded outline.
    const int y = b->geometry().center().y();
    const QColor page = VeskTheme::lightTheme().scaffoldBackground;

    hover(b);
    // 225 of 450 ms is half of the blend. The hover value itself runs linearly; the easing is
    // applied only where the scale is worked out from it.
    advance(225ms);
    EXPECT_NEAR(b->hoverValue(), 0.5, 0.04);
    EXPECT_NEAR(b->scale(), 1 - 0.025 * glassEase(b->hoverValue()), 1e-9) << "eased hover";
    EXPECT_NE(b->recipe(), restRecipe(GlassTone::clear));
    EXPECT_NE(b->recipe(), hoverRecipe(GlassTone::clear)) << "a blend half-way";
    runFor(225ms);
    EXPECT_DOUBLE_EQ(b->hoverValue(), 1);
    EXPECT_EQ(b->recipe(), hoverRecipe(GlassTone::clear)) << "the shared hover look itself";
    // 1 - 0.025, with the hover blend complete. The width taken next is the reference for the
    // press.
    EXPECT_DOUBLE_EQ(b->scale(), 0.975);
    const int hoveredWidth = glassWidth(shot(), y, page);

    press(b);
    advance(45ms);
    EXPECT_NEAR(b->pressValue(), 0.5, 0.2) << "linear, about half-way down";
    runFor(45ms);
    EXPECT_DOUBLE_EQ(b->pressValue(), 1);
    // The two effects are subtracted, not multiplied: 1 - 0.025 - 0.03 = 0.945, whereas 0.975 *
    // 0.97 would give 0.94575 and fail at this tolerance.
    EXPECT_NEAR(b->scale(), 0.945, 1e-9);
    // 3 % of 120 is 3.6 px, but the columns are counted whole, so the difference may be off by up
    // to 1.5.
    EXPECT_NEAR(hoveredWidth - glassWidth(shot(), y, page), 120 * 0.03, 1.5) << "the glass itself is painted smaller";
    EXPECT_EQ(taps, 0) << "the action waits for the release";

    release(b);
    // The click comes with the release itself, before the 260 ms way back has begun to run.
    EXPECT_EQ(taps, 1);
    advance(130ms);
    EXPECT_NEAR(b->pressValue(), 0.5, 0.07);
    runFor(130ms);
    EXPECT_DOUBLE_EQ(b->pressValue(), 0);

    leave(b);
    runFor(450ms);
    EXPECT_EQ(b->recipe(), restRecipe(GlassTone::clear));
    EXPECT_DOUBLE_EQ(b->scale(), 1);

    // Released off the button, the tap is cancelled.
    press(b);
    release(b, QPointF(-10, -10));
    EXPECT_EQ(taps, 1);
    // The dip has to come back although no click was given; otherwise a cancelled press would
    // leave the button small.
    runFor(260ms);
    EXPECT_DOUBLE_EQ(b->pressValue(), 0);
}

// The ring shows for keyboard focus only; Enter and Space act at once and play one dip.
TEST_F(GlassButtonTest, KeyboardFocusShowsTheRingAndKeysActivateOnce) {
    int taps = 0;
    auto* b = counted(place(new GlassButton(labelled())), taps);
    // Despite the helper's name, the reason passed here makes this the focus that a mouse click
    // gives.
    focusByKeyboard(b, Qt::MouseFocusReason);
    EXPECT_FALSE(b->showsFocusRing()) << "a click's focus shows no ring";
    focusByKeyboard(b);
    ASSERT_TRUE(b->hasFocus());
    EXPECT_TRUE(b->showsFocusRing());

    for (int keyCode : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(keyCode);
        // The counter runs on over both keys, so each round compares with its own starting value.
        const int before = taps;
        key(b, keyCode);
        EXPECT_EQ(taps, before + 1) << "at once, not after the dip";
        runFor(90ms);
        // A key's dip turns back by itself, unlike a held mouse press, so the value is checked
        // near its peak and not for exactly 1.
        EXPECT_GT(b->pressValue(), 0.85) << "down in 90 ms";
        runFor(260ms);
        EXPECT_DOUBLE_EQ(b->pressValue(), 0) << "one dip, up in 260 ms";
        // A second dip started now would need 90 + 260 = 350 ms, so after 300 it would still be
        // above 0 and be caught here.
        runFor(300ms);
        EXPECT_DOUBLE_EQ(b->pressValue(), 0) << "and no second one";
    }
    b->clearFocus();
    EXPECT_FALSE(b->showsFocusRing());
}

// A link has no glass: its ring lies in a layer around it, painted outside the text only under
// keyboard focus. The layer is made with the link, not on its first focus: a child added then
// would renumber its siblings in the accessibility tree under a screen reader's feet.
TEST_F(GlassButtonTest, ALinksRingIsPaintedAroundItOnlyUnderKeyboardFocus) {
    auto* link = place(new TextLink(QStringLiteral("Learn more"), VeskTheme::lightTheme().textTheme.bodyMedium, false));
    // Counts the ring's pixels in a band of 5 px around the link, leaving out the link's own
    // rectangle so that coloured text cannot pass for a ring. A pixel counts when its green
    // exceeds its red by more than 20; a grey has equal channels and never does.
    const auto ringPixels = [&] {
        const QImage image = shot();
        const QRect inside = link->geometry();
        const QRect around = inside.adjusted(-5, -5, 5, 5);
        int teal = 0;
        // QRect's bottom and right are the last row and column inside it, so both loops include
        // them.
        for (int y = around.top(); y <= around.bottom(); ++y)
            for (int x = around.left(); x <= around.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (!inside.contains(x, y) && c.green() > c.red() + 20) ++teal;
            }
        return teal;
    };
    // Searches the whole window by object name, at any depth, so a layer that hangs on another
    // widget than the link is found as well.
    const auto layers = [&] { return window->findChildren<QWidget*>(QStringLiteral("outerLayer")).size(); };
    EXPECT_EQ(layers(), 1) << "made with the link";
    focusByKeyboard(link, Qt::MouseFocusReason);
    EXPECT_EQ(ringPixels(), 0) << "a click's focus shows no ring";
    focusByKeyboard(link);
    // Asks for more than two full rows of pixels: a link 70 px wide needs over 140, which a single
    // thin line along one edge could not supply.
    EXPECT_GT(ringPixels(), 2 * link->width()) << "the ring's band above and below the text";
    link->clearFocus();
    EXPECT_EQ(ringPixels(), 0);
    focusByKeyboard(link);
    EXPECT_EQ(layers(), 1) << "one layer however often it comes back";
}

// Disabled: back to rest under the pointer, no hover on entering again, dimmed content, no focus.
// Loading: no taps or keys either, but the spinner and undimmed content, and the focus it had.
TEST_F(GlassButtonTest, DisabledAndLoadingButtonsTakeNoInput) {
    int taps = 0;
    auto* b = counted(place(new GlassButton(labelled(GlassTone::solid))), taps);
    // Taken at rest, because the disabled button is compared with it only after its hover has run
    // back.
    const QColor ink = b->contentColor();
    hover(b);
    runFor(450ms);
    ASSERT_DOUBLE_EQ(b->hoverValue(), 1);

    b->setEnabled(false);
    EXPECT_FALSE(b->takesInput());
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    runFor(450ms);
    EXPECT_DOUBLE_EQ(b->hoverValue(), 0) << "back to rest although the pointer stays";
    // The first wait shows that a hover already there fades; leaving and entering again shows that
    // a disabled button does not start a new one.
    leave(b);
    hover(b);
    runFor(450ms);
    EXPECT_DOUBLE_EQ(b->hoverValue(), 0);
    // Only the opacity is lowered: an ink with alpha 1 ends up at 0.4.
    EXPECT_NEAR(b->contentColor().alphaF(), 0.4 * ink.alphaF(), 0.01);
    click(b);
    key(b, Qt::Key_Return);
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(b->cursor().shape(), Qt::ArrowCursor);

    // Shares the counter with the disabled button, which must have left it at 0 for the checks
    // below to hold.
    auto* busy = counted(place(new GlassButton(labelled())), taps);
    busy->setLoading(true);
    click(busy);
    key(busy, Qt::Key_Space);
    EXPECT_EQ(taps, 0);
    EXPECT_TRUE(busy->spinner()->isVisible());
    EXPECT_FALSE(busy->labelText()->isVisible());
    EXPECT_EQ(busy->contentColor().alpha(), restRecipe(GlassTone::clear)->ink.alpha()) << "not dimmed";
    EXPECT_DOUBLE_EQ(busy->spinner()->dotSize(), 0.36 * 14);
    EXPECT_EQ(busy->spinner()->color(), busy->contentColor());
    // The click that now counts proves that the connection worked all along, so the zero before it
    // was due to the loading state.
    busy->setLoading(false);
    click(busy);
    EXPECT_EQ(taps, 1);

    // Pressed from the keyboard, a button that turns busy keeps the focus while it works (out of
    // the Tab round all the same), and takes keys again once it is done.
    focusByKeyboard(busy);
    ASSERT_TRUE(busy->hasFocus());
    busy->setLoading(true);
    EXPECT_TRUE(busy->hasFocus()) << "the focus stays on the busy button";
    // In Qt, changing the policy does not take away a focus that is already held. That lets the
    // button leave the Tab order and still be the focused widget.
    EXPECT_EQ(busy->focusPolicy(), Qt::NoFocus);
    key(busy, Qt::Key_Return);
    EXPECT_EQ(taps, 1);
    busy->setLoading(false);
    EXPECT_TRUE(busy->hasFocus());
    key(busy, Qt::Key_Return);
    EXPECT_EQ(taps, 2);
    // A disabled one lets it go.
    busy->setEnabled(false);
    EXPECT_FALSE(busy->hasFocus());
}

// A round button takes a height and derives the glass size from it: 36 gives small, 38 and 44 give
// medium, 46 gives large. Its colour becomes the ink only when it is dark enough to read on the
// glass: white and 0xFFF2F2F2 fall back to the clear glass's own ink, while the red, the dark
// green and black are kept.
TEST_F(GlassButtonTest, RoundButtonsTakeTheirSizeFromTheHeightAndInkFromADarkColour) {
    const struct {
        double height;
        GlassSize size;
    } heights[] = {{36, GlassSize::small}, {38, GlassSize::medium}, {44, GlassSize::medium}, {46, GlassSize::large}};
    for (const auto& h : heights) {
        SCOPED_TRACE(h.height);
        RoundButton::Params p;
        p.label = QStringLiteral("Go");
        p.height = h.height;
        auto* b = place(new RoundButton(p));
        EXPECT_EQ(b->params().size, h.size);
        EXPECT_EQ(b->height(), int(h.height)) << "its own height, not the size's";
    }
    const struct {
        QRgb color;
        bool colours;
    } colours[] = {
        {0xFFFFFFFF, false}, {0xFFF2F2F2, false}, {0xFFE53935, true}, {0xFF034F46, true}, {0xFF000000, true}};
    for (const auto& c : colours) {
        SCOPED_TRACE(c.color);
        RoundButton::Params p;
        p.label = QStringLiteral("Go");
        // fromRgba takes the alpha from the value; the QColor constructor for a QRgb ignores it.
        p.color = QColor::fromRgba(c.color);
        auto* b = place(new RoundButton(p));
        EXPECT_EQ(b->contentColor(), c.colours ? QColor::fromRgba(c.color) : restRecipe(GlassTone::clear)->ink);
    }
    // Half of the padding's horizontal total on each side; a font size of its own.
    RoundButton::Params p;
    p.label = QStringLiteral("Sign out");
    // 10 on the left and 30 on the right make 40, so each side gets 20 and the label stays
    // centred. The vertical 8 does not reach the glass button, whose height is set separately.
    p.padding = QMarginsF(10, 8, 30, 8);
    p.fontSize = 15;
    p.height = 44;
    auto* b = place(new RoundButton(p));
    EXPECT_EQ(b->params().padding, QMarginsF(20, 0, 20, 0));
    // With a font size of its own, the label is passed as a ready text widget in child, so the
    // size is read from there.
    auto* text = qobject_cast<VeskText*>(b->params().child);
    ASSERT_NE(text, nullptr);
    EXPECT_DOUBLE_EQ(text->textStyle().pixelSize, 15);
}

// Follows the logo through its three forms: the Apple mark, the drawn tile for Google, and the
// dots while loading. The glass size again comes from the height, 48 giving large and 40 medium.
TEST_F(GlassButtonTest, SocialButtonsShowTheProvidersLogoOrItsStandIn) {
    // Takes the first widget inside the leading box. value(0) gives null for an empty list, so a
    // logo that is not there shows up as a failed check instead of an access out of range.
    auto logo = [](SocialButton* b) { return b->params().leading->findChildren<QWidget*>().value(0); };
    SocialButton::Params apple;
    apple.label = QStringLiteral("APPLE");
    // A red that the glass could take as ink, given on purpose so that the check of the mark's
    // colour can tell whether it was ignored.
    apple.color = QColor::fromRgba(0xFFE53935);
    apple.height = 48;
    auto* a = place(new SocialButton(apple));
    EXPECT_EQ(a->params().size, GlassSize::large);
    auto* mark = qobject_cast<VeskIcon*>(logo(a));
    ASSERT_NE(mark, nullptr) << "the Apple mark, whatever the letter case";
    EXPECT_EQ(mark->color(), QColor::fromRgba(0xFF323232)) << "in the glass's dark ink, not the given colour";
    EXPECT_EQ(a->params().leading->width(), 20);

    SocialButton::Params google;
    google.label = QStringLiteral("Google");
    google.height = 40;
    auto* g = place(new SocialButton(google));
    EXPECT_EQ(g->params().size, GlassSize::medium);
    // No picture is shipped: the drawn stand-in, a white tile with a dark G.
    EXPECT_EQ(logo(g)->geometry(), g->params().leading->rect()) << "filling the logo's square";
    // Grabbing the logo alone keeps the button's glass out of the picture, so the grey values
    // belong to the tile only.
    const QImage tile = logo(g)->grab().toImage();
    EXPECT_EQ(tile.size(), QSize(20, 20));
    // A point near the corner, clear of the letter, stands for the tile's white ground.
    EXPECT_GT(qGray(tile.pixel(3, 3)), 245);
    // Where exactly the letter's strokes fall depends on the font, so the darkest pixel of the
    // whole tile is sought instead of a fixed one.
    int darkest = 255;
    for (int y = 0; y < tile.height(); ++y)
        for (int x = 0; x < tile.width(); ++x) darkest = std::min(darkest, qGray(tile.pixel(x, y)));
    EXPECT_LT(darkest, 90);

    // The parameters are reused as they are, so this button differs from the one before only in
    // loading.
    google.loading = true;
    auto* busy = place(new SocialButton(google));
    EXPECT_NE(qobject_cast<VeskDots*>(logo(busy)), nullptr);
    EXPECT_TRUE(busy->spinner()->isVisible()) << "the button's spinner covers it";
    EXPECT_FALSE(busy->takesInput());
}

// Takes a chip through rest, half-way, hover and rest again for each pairing of its two flags, and
// checks that it ends on the exact shared looks.
TEST_F(GlassButtonTest, ChipsBlendTheirOwnLooksUnderThePointer) {
    struct Case {
        const char* name;
        bool selected, subtle;
        GlassRecipePtr rest, hover;
    };
    // Being selected outranks being subtle: the last two rows expect the same pair of looks. Among
    // the unselected chips, subtle changes only the rest look; both go to the same hover look.
    const std::vector<Case> cases = {
        {"plain", false, false, VeskGlass::chip(), VeskGlass::chipHover()},
        {"subtle", false, true, VeskGlass::chipSubtle(), VeskGlass::chipHover()},
        {"selected", true, false, VeskGlass::button(), VeskGlass::buttonHover()},
        {"selected subtle", true, true, VeskGlass::button(), VeskGlass::buttonHover()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlassChip::Params p;
        p.child = new VeskText(QStringLiteral("All"), VeskTheme::lightTheme().textTheme.labelMedium);
        p.padding = QMarginsF(12, 6, 12, 6);
        p.selected = c.selected;
        p.subtle = c.subtle;
        auto* chip = place(new GlassChip(p)); // nothing connected: it still follows the pointer
        EXPECT_EQ(chip->recipe(), c.rest);
        hover(chip);
        advance(225ms);
        EXPECT_NE(chip->recipe(), c.rest);
        runFor(225ms);
        EXPECT_EQ(chip->recipe(), c.hover);
        leave(chip);
        runFor(450ms);
        EXPECT_EQ(chip->recipe(), c.rest);
        EXPECT_EQ(chip->cursor().shape(), Qt::PointingHandCursor);
    }
    // An unselected subtle chip is invisible until the pointer comes: every colour of its look is clear.
    const GlassRecipe& subtle = *VeskGlass::chipSubtle();
    // Only the alpha has to be 0. The colours beneath it may be anything, as they are not seen at
    // rest.
    for (const QColor& c : subtle.tint) EXPECT_EQ(c.alpha(), 0);
    for (const GlassInset& i : subtle.insets) EXPECT_EQ(i.color.alpha(), 0);
    for (const GlassDrop& d : subtle.drops) EXPECT_EQ(d.color.alpha(), 0);
}

// Puts an expanding and a fixed button in one row of 500: the fixed one keeps its 120, and the
// other gets all that is left after the layout's spacing.
TEST_F(GlassButtonTest, ExpandFillsTheWidthAndAFixedWidthHolds) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    // Without margins, the spacing is the only thing to take off besides the fixed button.
    layout->setContentsMargins(0, 0, 0, 0);
    GlassButton::Params wide = labelled();
    // labelled sets a width of 120, which has to go before expand can be tried on its own.
    wide.width.reset();
    wide.expand = true;
    auto* expanding = new GlassButton(wide);
    auto* fixed = new GlassButton(labelled());
    layout->addWidget(expanding);
    layout->addWidget(fixed);
    place(row)->setFixedWidth(500);
    // Lays the row out at once; otherwise the new geometry would wait for a layout event, and the
    // widths read below could be old ones.
    row->layout()->activate();
    EXPECT_EQ(fixed->width(), 120);
    EXPECT_EQ(expanding->width(), 500 - 120 - layout->spacing());
    EXPECT_EQ(expanding->height(), 40);
}

namespace {

// Sends one half of a key stroke, so that a held key can be built up from single events.
// autoRepeat marks the event as the keyboard's own repetition. sendEvent delivers before it
// returns, so the event may live on the stack.
void keyEvent(QWidget* w, QEvent::Type type, int keyCode, bool autoRepeat = false) {
    QKeyEvent e(type, keyCode, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(w, &e);
}

// One way of using a control, and how many clicks it must give.
struct Use {
    const char* name;
    std::function<void(QWidget*)> act;
    int clicks;
};

const std::vector<Use>& uses() {
    // Built once on the first call and kept, which is what makes returning a reference valid.
    static const std::vector<Use> all = {
        {"mouse click", [](QWidget* w) { click(w); }, 1},
        {"Space", [](QWidget* w) { key(w, Qt::Key_Space); }, 1},
        {"Enter", [](QWidget* w) { key(w, Qt::Key_Return); }, 1},
        {"keypad Enter", [](QWidget* w) { key(w, Qt::Key_Enter); }, 1},
        {"Space held, repeating",
         [](QWidget* w) {
             // A held key arrives as pairs of release and press marked as repeats. With three
             // pairs between the real press and release, a control that acted on each press or
             // each release would click 4 times instead of once.
             keyEvent(w, QEvent::KeyPress, Qt::Key_Space);
             for (int i = 0; i < 3; ++i) {
                 keyEvent(w, QEvent::KeyRelease, Qt::Key_Space, true);
                 keyEvent(w, QEvent::KeyPress, Qt::Key_Space, true);
             }
             keyEvent(w, QEvent::KeyRelease, Qt::Key_Space);
         },
         1},
        {"Enter held, repeating",
         [](QWidget* w) {
             keyEvent(w, QEvent::KeyPress, Qt::Key_Return);
             // Here the repeats are presses only. Acting on each of them would give 4 clicks, so
             // the control has to look at the repeat mark.
             for (int i = 0; i < 3; ++i) keyEvent(w, QEvent::KeyPress, Qt::Key_Return, true);
             keyEvent(w, QEvent::KeyRelease, Qt::Key_Return);
         },
         1},
        {"released outside",
         [](QWidget* w) {
             press(w);
             mouse(w, QEvent::MouseMove, QPointF(-10, -10));
             release(w, QPointF(-10, -10));
         },
         0},
        {"released outside without a move",
         [](QWidget* w) {
             // With no move in between, the control still believes the pointer is over it. It has
             // to judge by the position in the release, here 5 px past its right edge.
             press(w);
             release(w, QPointF(w->width() + 5, 1));
         },
         0},
        {"dragged out and back in",
         [](QWidget* w) {
             press(w);
             mouse(w, QEvent::MouseMove, QPointF(-10, -10));
             // Coming back before the release makes the press valid again, so leaving alone must
             // not cancel it for good.
             mouse(w, QEvent::MouseMove, centreOf(w));
             release(w);
         },
         1},
        {"right button",
         [](QWidget* w) {
             const QPointF p = centreOf(w);
             // Built by hand to carry the right button. The release lists no button in its last
             // but one argument, since none is held down any more.
             QMouseEvent down(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::RightButton, Qt::RightButton, {});
             QApplication::sendEvent(w, &down);
             QMouseEvent up(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::RightButton, Qt::NoButton, {});
             QApplication::sendEvent(w, &up);
         },
         0},
    };
    return all;
}

} // namespace

// Every kit control clicks once per activation by pointer, Space or Enter, whatever the key's
// repeat; never off its hit area, never while disabled, and a loading button never.
TEST_F(GlassButtonTest, EachControlClicksOncePerActivationAndNeverWhenItTakesNoInput) {
    struct Control {
        const char* name;
        std::function<GlassControl*()> make;
    };
    // Functions rather than widgets, because every combination needs a fresh control without
    // focus, hover or clicks left from the one before. Five controls in two states, plus loading
    // for three of them, make 13 pairings, each tried with the ten uses: 130 rounds.
    const std::vector<Control> controls = {
        {"button", [] { return new GlassButton(labelled()); }},
        {"round button",
         [] {
             RoundButton::Params p;
             p.label = QStringLiteral("Go");
             return new RoundButton(p);
         }},
        {"social button",
         [] {
             SocialButton::Params p;
             p.label = QStringLiteral("Google");
             return new SocialButton(p);
         }},
        {"chip",
         [] {
             GlassChip::Params p;
             p.child = new VeskText(QStringLiteral("All"), VeskTheme::lightTheme().textTheme.labelMedium);
             p.padding = QMarginsF(12, 6, 12, 6);
             return new GlassChip(p);
         }},
        {"toggle", [] { return new GlassToggle(false); }},
    };
    enum class State { enabled, disabled, loading };
    for (const Control& c : controls)
        for (State state : {State::enabled, State::disabled, State::loading}) {
            // Loading exists only for the controls whose name contains "button". The static_cast
            // below relies on this too: an entry with that word in its name has to be a
            // GlassButton.
            if (state == State::loading && std::string(c.name).find("button") == std::string::npos) continue;
            for (const Use& use : uses()) {
                SCOPED_TRACE(std::string(c.name) + ", " + use.name + ", state " + std::to_string(int(state)));
                GlassControl* control = place(c.make());
                if (state == State::disabled) control->setEnabled(false);
                if (state == State::loading) static_cast<GlassButton*>(control)->setLoading(true);
                if (state == State::enabled) {
                    focusByKeyboard(control);
                    ASSERT_TRUE(control->hasFocus());
                } else {
                    // A mask test, as the policy is a set of flags: the control may not be
                    // reachable with Tab, whatever else is set.
                    EXPECT_FALSE(control->focusPolicy() & Qt::TabFocus) << "out of the focus chain";
                }
                int clicks = 0, asks = 0;
                QObject::connect(control, &QAbstractButton::clicked, control, [&] { ++clicks; });
                // A toggle is held to both signals: clicked and changeRequested must come equally
                // often, so a request can neither be lost nor doubled.
                if (auto* toggle = qobject_cast<GlassToggle*>(control))
                    QObject::connect(toggle, &GlassToggle::changeRequested, toggle, [&] { ++asks; });
                use.act(control);
                // The table gives the count for an enabled control; in the other two states each
                // use must come to nothing.
                const int expected = state == State::enabled ? use.clicks : 0;
                EXPECT_EQ(clicks, expected);
                if (qobject_cast<GlassToggle*>(control)) {
                    EXPECT_EQ(asks, expected);
                    EXPECT_FALSE(control->isChecked()) << "only the caller sets its value";
                }
                // Checked after the cancelled uses as well: no way of letting go may leave the
                // control stuck in its pressed state.
                EXPECT_FALSE(control->isDown());
                // Longer than a full dip of 90 + 260 = 350 ms, so the animations have run out
                // before the control is deleted.
                runFor(400ms);
                // Deleted within the round, while the two counters that its connections hold by
                // reference still exist.
                delete control;
            }
        }
}

// A chip that shows a selection is a checkable button: in an exclusive group a click selects it
// and clears the others, and its look follows; an action chip is never selected by a click.
// Keyboard focus shows the chip's hover look, as it draws no ring.
TEST_F(GlassButtonTest, ChipsSelectAsCheckableButtonsAndShowKeyboardFocus) {
    auto makeChip = [](const char* text, bool checkable, bool selected = false) {
        GlassChip::Params p;
        p.child = new VeskText(QString::fromLatin1(text), VeskTheme::lightTheme().textTheme.labelMedium);
        p.padding = QMarginsF(12, 6, 12, 6);
        p.checkable = checkable;
        p.selected = selected;
        return new GlassChip(p);
    };
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    GlassChip* tabs[] = {makeChip("Report an issue", true, true), makeChip("Share feedback", true)};
    // Qt's auto-exclusive buttons form a group with those of the same parent, so both tabs have to
    // go into the same row. The action chip shares that parent but is not auto-exclusive and stays
    // out of the group.
    for (GlassChip* tab : tabs) {
        tab->setAutoExclusive(true);
        layout->addWidget(tab);
    }
    GlassChip* action = makeChip("Help", false);
    layout->addWidget(action);
    place(row);

    click(tabs[1]);
    EXPECT_FALSE(tabs[0]->isSelected());
    EXPECT_TRUE(tabs[1]->isSelected());
    // Read without letting time pass: a change of selection swaps the look directly, whereas hover
    // blends over 450 ms.
    EXPECT_EQ(tabs[0]->recipe(), VeskGlass::chip());
    EXPECT_EQ(tabs[1]->recipe(), VeskGlass::button()) << "the selected look at once";
    // A plain checkable button would be cleared by this second click; the exclusive group prevents
    // that, so one tab stays chosen.
    click(tabs[1]);
    EXPECT_TRUE(tabs[1]->isSelected()) << "the selected one of a group stays selected";
    tabs[0]->setSelected(true);
    EXPECT_FALSE(tabs[1]->isSelected()) << "selecting by code clears the group too";

    int clicks = 0;
    QObject::connect(action, &QAbstractButton::clicked, action, [&] { ++clicks; });
    click(action);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(action->isSelected());
    EXPECT_EQ(action->recipe(), VeskGlass::chip());

    focusByKeyboard(action);
    // The full hover blend; focus runs through the same 450 ms as the pointer, and so does the way
    // back after clearFocus.
    runFor(450ms);
    EXPECT_EQ(action->recipe(), VeskGlass::chipHover());
    action->clearFocus();
    runFor(450ms);
    EXPECT_EQ(action->recipe(), VeskGlass::chip());
    focusByKeyboard(action, Qt::MouseFocusReason);
    // Waits as long as a blend would take, so a look that only started to change late would still
    // be noticed.
    runFor(450ms);
    EXPECT_EQ(action->recipe(), VeskGlass::chip()) << "only keyboard focus shows";
}
