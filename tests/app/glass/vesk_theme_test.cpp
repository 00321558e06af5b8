/*
 * Checks the look the theme gives to text and to plain Qt widgets, and how that look moves with
 * time. The text tests read the light theme directly and ask Qt which fonts it really resolves.
 * The widget tests place a control, send it pointer, focus or value changes, step the clock by a
 * stated time, and then read either the style's helper objects or the painted pixels. Each step
 * starts from the state the previous one left, so the order within a test matters.
 */
#include "app/config/components/glass_button.h"
#include "app/config/components/glass_button_style.h"
#include "app/config/components/glass_input_border.h"
#include "app/config/components/glass_tooltip.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_style.h"
#include "app/config/theme/vesk_theme.h"
#include "engine/navigator.h"
#include "engine/overlay.h"

#include "kit_test_support.h"

#include <QGlyphRun>
#include <QLineEdit>
#include <QRawFont>
#include <QTextLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QToolButton>

using namespace vesk;
using namespace vesk::test;

namespace {
// Adds nothing to the base fixture; it groups the tests that need placed widgets and a steered
// clock. The two font tests use plain TEST because they need neither.
class ThemeTest : public KitTest {};
} // namespace

TEST(VeskTheme, TextRolesHaveTheirFamiliesSizesAndWeights) {
    const VeskTheme& theme = VeskTheme::lightTheme();
    const VeskTextTheme& t = theme.textTheme;
    const QString jakarta = QStringLiteral("Plus Jakarta Sans"), inter = QStringLiteral("Inter");
    const QColor black = Qt::black, grey = QColor::fromRgba(0xFF757575);
    // One expected row per role. The style is held by reference, so the checks read the theme's
    // own object, which outlives the table.
    struct Role {
        const char* name;
        const engine::TextStyle& style;
        QString family;
        double size;
        int weight;
        double lineHeight, letterSpacing;
        QColor color;
    };
    const Role roles[] = {
        {"displayLarge", t.displayLarge, jakarta, 57, 800, 1.05, -2, black},
        {"displayMedium", t.displayMedium, jakarta, 45, 800, 1.1, -1.5, black},
        {"displaySmall", t.displaySmall, jakarta, 36, 700, 1.15, -1, black},
        {"headlineLarge", t.headlineLarge, jakarta, 32, 700, 1.2, -0.8, black},
        {"headlineMedium", t.headlineMedium, jakarta, 26, 700, 1.25, -0.5, black},
        {"headlineSmall", t.headlineSmall, jakarta, 22, 600, 1.3, -0.3, black},
        {"titleLarge", t.titleLarge, jakarta, 18, 700, 1.4, -0.2, black},
        {"titleMedium", t.titleMedium, jakarta, 16, 600, 1.4, -0.1, black},
        {"titleSmall", t.titleSmall, jakarta, 14, 600, 1.4, 0, black},
        {"bodyLarge", t.bodyLarge, inter, 16, 400, 1.7, 0, black},
        {"bodyMedium", t.bodyMedium, inter, 14, 400, 1.65, 0, black},
        {"bodySmall", t.bodySmall, inter, 12, 400, 1.5, 0, grey},
        {"labelLarge", t.labelLarge, inter, 14, 700, 1.4, 0.3, black},
        {"labelMedium", t.labelMedium, inter, 12, 600, 1.4, 0.4, black},
        {"labelSmall", t.labelSmall, inter, 10, 500, 1.4, 0.6, grey},
    };
    // The trace adds the role's name to a failure, since all fifteen rows share the same lines.
    for (const Role& r : roles) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.style.family, r.family);
        EXPECT_DOUBLE_EQ(r.style.pixelSize, r.size);
        EXPECT_EQ(r.style.weight, r.weight);
        EXPECT_DOUBLE_EQ(r.style.lineHeight, r.lineHeight);
        EXPECT_DOUBLE_EQ(r.style.letterSpacing, r.letterSpacing);
        EXPECT_EQ(r.style.color, r.color);
        // The font a role asks for is the one the system has, at that size and weight.
        const QFont font = engine::TextLayout::font(r.style);
        // QFont repeats what was asked for, while QFontInfo reports what was matched. A missing
        // family would be replaced silently and show up here alone.
        EXPECT_EQ(QFontInfo(font).family(), r.family);
        EXPECT_EQ(font.weight(), r.weight);
        EXPECT_EQ(font.pixelSize(), int(r.size));
    }
    // A role changed in one property keeps the rest, at a fractional size too.
    const engine::TextStyle small = withSize(t.bodyMedium, 13.5);
    // QFont keeps pixel sizes as whole numbers, so a fractional size has to travel in points: 13.5
    // px is 10.125 pt at 96 dpi, and 10.125 * 96 / 72 gives 13.5 again.
    EXPECT_NEAR(engine::TextLayout::font(small).pointSizeF() * 96 / 72, 13.5, 1e-6);
    EXPECT_EQ(small.family, inter);
    EXPECT_EQ(theme.colorScheme.primary, QColor::fromRgba(0xFF034F46));
    EXPECT_EQ(theme.colorScheme.onSurfaceVariantOrOnSurface(), black) << "not set: it falls back to onSurface";
}

// A plain push button is the clear glass pill; its glass follows hover and press like the kit's.
TEST(VeskTheme, EveryScriptOfTheLanguageNamesFindsAFont) {
    // Names in their own scripts, as the language lists show them; a missing font draws boxes.
    const char* names[] = {"中文", "日本語", "한국어", "বাংলা", "हिन्दी", "தமிழ்", "ไทย", "العربية", "עברית",
                           "ქართული", "አማርኛ", "ગુજરાતી", "ਪੰਜਾਬੀ", "සිංහල", "ខ្មែរ", "ລາວ", "မြန်မာ", "བོད་ཡིག",
                           "മലയാളം", "తెలుగు", "ಕನ್ನಡ", "Հայերեն", "粵語"};
    // The names go through the ordinary body font, so scripts it lacks must be found through Qt's
    // font fallback.
    const QFont font = VeskTheme::lightTheme().bodyFont(14);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        QTextLayout layout(QString::fromUtf8(name), font);
        // Glyph runs exist after a line has been laid out between beginLayout and endLayout;
        // without it the list would be empty.
        layout.beginLayout();
        (void)layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        // An empty list would let the loops below pass without checking a glyph.
        ASSERT_FALSE(runs.isEmpty());
        // Text that needs several fonts is split into several runs, so each run is checked with
        // its own font.
        for (const QGlyphRun& run : runs) {
            EXPECT_FALSE(run.rawFont().familyName().isEmpty());
            // Glyph index 0 is the font's "not defined" glyph, the one drawn as a box.
            for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u) << run.rawFont().familyName().toStdString();
        }
    }
}

TEST_F(ThemeTest, StandardPushButtonsAreClearGlassPills) {
    auto* button = place(new QPushButton(QStringLiteral("Save")));
    EXPECT_GE(button->width(), 64);
    EXPECT_EQ(button->height(), 40);
    auto* glass = GlassButtonBackground::of(button);
    ASSERT_NE(glass, nullptr);
    const QImage image = shot();
    // A point 12 px in from the left at mid-height lies within the pill, whose edge reaches
    // furthest out there.
    const QColor inside = image.pixelColor(button->geometry().left() + 12, button->geometry().center().y());
    EXPECT_GT(inside.lightness(), 200) << "clear glass, never a solid teal button";
    // With a height of 40 the rounded ends have radius 20. The point (1, 1) is about 27 px from
    // the arc's centre at (20, 20), so it lies outside the pill and shows the page.
    const QColor corner = image.pixelColor(button->geometry().topLeft() + QPoint(1, 1));
    EXPECT_NEAR(corner.red(), 0xFA, 6) << "a pill: the corner is the page";

    hover(button);
    runFor(450ms);
    // The value must arrive at exactly 1, not just near it, because the recipe compared next is
    // the finished hover look.
    EXPECT_DOUBLE_EQ(glass->hoverValue(), 1);
    EXPECT_EQ(glass->recipe(), VeskGlass::buttonHover());
    // The pointer is still over the button, so press is added on top of a full hover.
    press(button);
    runFor(90ms);
    EXPECT_DOUBLE_EQ(glass->pressValue(), 1);
    EXPECT_NEAR(glass->scale(), 0.945, 1e-9);
    release(button);
    runFor(260ms);
    // No leave is sent first: disabling alone has to bring the hover value down while the pointer
    // still rests on the button.
    button->setEnabled(false);
    runFor(450ms);
    EXPECT_DOUBLE_EQ(glass->hoverValue(), 0) << "a disabled button returns to rest";

    // Icon buttons: nothing at rest, the glass blooming in under the pointer in 220 ms.
    auto* tool = place(new QToolButton);
    auto* bloom = GlassIconBackground::of(tool);
    ASSERT_NE(bloom, nullptr);
    EXPECT_DOUBLE_EQ(bloom->value(), 0);
    hover(tool);
    runFor(220ms);
    EXPECT_DOUBLE_EQ(bloom->value(), 1);
    leave(tool);
    // The two 150 ms steps make up the 300 ms leave: the first looks at the glass partway, the
    // second at the end.
    advance(150ms);
    EXPECT_GT(bloom->value(), 0.3) << "it leaves more slowly, in 300 ms";
    runFor(150ms);
    EXPECT_DOUBLE_EQ(bloom->value(), 0);
}

// A plain text field gets the glass border with radius 14 and the 16 x 14 inset; focus and an
// error change its look, the error winning over focus.
TEST_F(ThemeTest, StandardTextFieldsGetTheGlassBorder) {
    auto* edit = place(new QLineEdit);
    edit->setFixedWidth(240);
    GlassFieldFrame* frame = GlassFieldFrame::of(edit);
    ASSERT_NE(frame, nullptr);
    EXPECT_DOUBLE_EQ(frame->border().radius(), 14);
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    // The inset takes 32 px from the width, so a 240 px field leaves 208 px for text.
    EXPECT_EQ(edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit),
              edit->rect().marginsRemoved(QMargins(16, 14, 16, 14)));
    // The 28 is the two vertical insets of 14; what remains must hold a full line of the field's
    // font.
    EXPECT_GE(edit->height(), 28 + QFontMetrics(edit->font()).height());
    EXPECT_EQ(frame->state(), GlassFieldState::rest);

    focusByKeyboard(edit);
    // The state changes at once, while the painted recipe takes its time to follow. That is why
    // the two are checked separately.
    EXPECT_EQ(frame->state(), GlassFieldState::focused);
    // Half of the blend: the recipe must not have jumped to its final value.
    advance(110ms);
    EXPECT_NE(frame->border().recipe(), VeskGlass::fieldFocused()) << "blending over 220 ms";
    runFor(110ms);
    EXPECT_EQ(frame->border().recipe(), VeskGlass::fieldFocused());
    frame->setError(true);
    runFor(220ms);
    EXPECT_EQ(frame->border().recipe(), VeskGlass::fieldError()) << "the error look, although focused";
    // The error flag is still set here, so the disabled look has to win over it.
    edit->setEnabled(false);
    runFor(220ms);
    EXPECT_EQ(frame->border().recipe(), VeskGlass::fieldDisabled());
}

TEST_F(ThemeTest, ScrollBarsAreThinThumbsThatWidenUnderThePointer) {
    auto* bar = place(new QScrollBar(Qt::Vertical));
    // The thumb's share is page / (range + page), here 100 / (900 + 100) = 0.1, which the height
    // check below relies on.
    bar->setRange(0, 900);
    bar->setPageStep(100);
    bar->setFixedHeight(300);
    EXPECT_EQ(bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar), 1) << "over the content, no track";
    // Setting the range and page has not counted as scrolling; the value change that follows does.
    EXPECT_FALSE(VeskStyle::scrollbarShown(bar)) << "shown only while scrolling";
    bar->setValue(450);
    EXPECT_TRUE(VeskStyle::scrollbarShown(bar));
    // The thumb's place is computed from a style option, so it can be tested without painting.
    // initFrom fills in the general widget state, and the slider's own numbers have to be copied
    // by hand.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.rect = bar->rect();
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.pageStep = bar->pageStep();
    option.sliderPosition = bar->value();
    // Cleared so that the resting width does not depend on where the pointer happens to be.
    option.state &= ~QStyle::State_MouseOver;
    const QRectF rest = VeskStyle::scrollbarThumb(option, nullptr);
    EXPECT_DOUBLE_EQ(rest.width(), 6);
    EXPECT_DOUBLE_EQ(bar->width() - rest.right(), 2) << "2 px from the side";
    // 300 - 8 leaves a track of 292 px, and a tenth of it is 29.2 px.
    EXPECT_NEAR(rest.height(), (300 - 8) * 0.1, 0.01) << "a tenth of the track inside 4 px at each end";
    option.state |= QStyle::State_MouseOver;
    EXPECT_DOUBLE_EQ(VeskStyle::scrollbarThumb(option, nullptr).width(), 9);
    runFor(1000ms);
    EXPECT_FALSE(VeskStyle::scrollbarShown(bar)) << "gone a moment after the scroll";
}

// Tooltips wait on the fake clock: 450 ms on standard controls, 500 on the kit's own.
TEST_F(ThemeTest, TooltipsShowAfterThePointerRests) {
    // The page holds one plain Qt button and one kit button, far enough apart to be hovered
    // separately. The object names let the loop find them again, and the instant transition leaves
    // no route animation to wait for.
    engine::Navigator* navigator = place(new engine::Navigator([](const engine::RouteSettings& s) {
        auto* page = new QWidget;
        auto* standard = new QPushButton(QStringLiteral("Save"), page);
        standard->setObjectName(QStringLiteral("standard"));
        standard->setToolTip(QStringLiteral("Saves the entry"));
        standard->move(20, 20);
        GlassButton::Params p;
        p.label = QStringLiteral("Delete");
        p.tooltip = QStringLiteral("Deletes the entry");
        auto* kit = new GlassButton(p, page);
        kit->setObjectName(QStringLiteral("kit"));
        kit->move(20, 120);
        return new engine::Route(s, page, engine::RouteTransition::Instant);
    }));
    navigator->setFixedSize(400, 300);
    navigator->pushNamed(QStringLiteral("page"));
    const struct {
        const char* name;
        std::chrono::milliseconds wait;
        const char* text;
    } cases[] = {{"standard", 450ms, "Saves the entry"}, {"kit", 500ms, "Deletes the entry"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* target = navigator->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(target, nullptr);
        hover(target);
        // One millisecond short of the wait there is no card, and the next millisecond brings it.
        // This pins the delay exactly: 449 and 450 ms, then 499 and 500 ms.
        advance(c.wait - 1ms);
        EXPECT_EQ(GlassTooltips::card(), nullptr);
        advance(1ms);
        ASSERT_NE(GlassTooltips::card(), nullptr);
        EXPECT_EQ(GlassTooltips::shownText(), QString::fromLatin1(c.text));
        // The card belongs to the navigator's overlay rather than to the control, so the page does
        // not clip it.
        EXPECT_EQ(GlassTooltips::card()->parentWidget(), static_cast<QWidget*>(navigator->overlay()));
        // The card's rectangle is in the overlay's coordinates and the control's lower edge in the
        // navigator's, so the comparison takes both to start at the same corner.
        EXPECT_GT(GlassTooltips::card()->geometry().bottom(), target->mapTo(navigator, QPoint(0, target->height())).y())
            << "under the control";
        // The card must go at once, without a step of the clock, which also leaves the next case
        // with no card at its start.
        leave(target);
        EXPECT_EQ(GlassTooltips::card(), nullptr);
    }
}
