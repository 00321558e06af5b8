/*
 * Checks the glass form controls on the test's clock: text fields with their border, validation
 * and hints, field surfaces, the toggle, progress bars and the placeholders of lists. A test
 * places a control in the fixture's window, changes its state, stops part-way through the blend,
 * then runs to the end. Part-way checks use inequalities, so they hold for a range of easing
 * curves, while end states are compared exactly. Looks are mostly compared as recipes; the
 * window's picture is read where the question is what really got painted.
 */
#include "app/config/components/custom_text_field.h"
#include "app/config/components/glass_button.h"
#include "app/config/components/glass_input_border.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/glass_toggle.h"
#include "app/config/components/vesk_motion.h"
#include "app/config/theme/vesk_glass.h"

#include "engine/colors.h"
#include "engine/subtree_picture.h"

#include "kit_test_support.h"
#include "support/env_guard.h"

#include <QLineEdit>

using namespace vesk;
using namespace vesk::test;

namespace {
class FieldTest : public KitTest {};

// A field that has a label, a hint and a validator; tests take it and alter the one thing they are
// about. The validator returns nothing for valid text and the message otherwise.
CustomTextField::Params emailField() {
    CustomTextField::Params p;
    p.labelText = QStringLiteral("Email");
    p.hintText = QStringLiteral("you@example.com");
    p.validator = [](const QString& v) -> std::optional<QString> {
        // Wants an @ that is not the last character, so "ada@" and an empty text fail while
        // "adva@x" passes.
        if (v.contains(QLatin1Char('@')) && !v.endsWith(QLatin1Char('@'))) return std::nullopt;
        return QStringLiteral("Enter a valid email address");
    };
    return p;
}
} // namespace

TEST(GlassInputBorder, CutsANotchForTheFloatingLabelAndBlendsTowardItsTarget) {
    const QRectF rect(10, 20, 200, 48);
    const struct {
        const char* name;
        // Reads as the label's start, its width and how far it has risen, from 0 at rest to 1 when
        // floating. The notch adds 4 px on both sides of the label: a start of 16 and a width of
        // 40 give a left edge of 10 + 16 - 4 = 22 and a full width of 48, or 24 when half raised.
        LabelGap gap;
        // From right to left the start is the label's right edge, still measured from the field's
        // left: 10 + 100 = 110, so the label begins at 70 and its notch at 66, which is 10 + 56.
        Qt::LayoutDirection direction;
        // An empty rectangle means that the border stays whole. The notch reaches from 14 px above
        // the field's top edge at 20 to 1.5 px below it. A start of 2 would put it at 8, so it is
        // held at the field's left edge, 10, and keeps its width of 48.
        QRectF notch;
    } cases[] = {
        {"half raised", {16, 40, 0.5}, Qt::LeftToRight, QRectF(10 + 12, 6, 24, 15.5)},
        {"floating", {16, 40, 1}, Qt::LeftToRight, QRectF(10 + 12, 6, 48, 15.5)},
        {"right to left", {100, 40, 1}, Qt::RightToLeft, QRectF(10 + 56, 6, 48, 15.5)},
        {"never left of the field", {2, 40, 1}, Qt::LeftToRight, QRectF(10, 6, 48, 15.5)},
        {"resting", {16, 40, 0}, Qt::LeftToRight, QRectF()},
        {"no label", {16, 0, 1}, Qt::LeftToRight, QRectF()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GlassInputBorder::notch(rect, c.gap, c.direction), c.notch);
    }

    const GlassInputBorder rest(GlassFieldState::rest, 14), focused(GlassFieldState::focused, 14);
    EXPECT_EQ(rest.recipe(), VeskGlass::field());
    // Half-way the recipe belongs to neither end, yet the state is still the one the blend started
    // from.
    const GlassInputBorder halfway = rest.lerpTo(focused, 0.5);
    EXPECT_EQ(halfway.state(), GlassFieldState::rest);
    EXPECT_NE(halfway.recipe(), VeskGlass::field());
    EXPECT_NE(halfway.recipe(), VeskGlass::fieldFocused());
    EXPECT_EQ(rest.lerpTo(focused, 1).recipe(), VeskGlass::fieldFocused()) << "the target's look itself at the end";
    // Both directions have to agree, so it makes no difference which of the two borders is asked
    // for the blend.
    EXPECT_EQ(focused.lerpFrom(rest, 0.5), halfway);
    // With nothing to come from, the border keeps its own state and its radius grows from zero:
    // half of 14 is 7.
    EXPECT_EQ(focused.lerpFrom(std::nullopt, 0.5), GlassInputBorder(GlassFieldState::focused, 7));
    EXPECT_EQ(rest.getOuterPath(QRectF(0, 0, 100, 20)).boundingRect(), QRectF(0, 0, 100, 20));
    // The border claims no room of its own, so putting it on a field does not move the content.
    EXPECT_TRUE(rest.dimensions().isNull());
}

// Validation shows the error look and message while the editor keeps its focus and caret.
TEST_F(FieldTest, AValidatorsMessageShowsTheErrorLookAndKeepsTheCaret) {
    auto* field = place(new CustomTextField(emailField()));
    field->setFixedWidth(280);
    auto* edit = field->lineEdit();
    ASSERT_NE(edit, nullptr);
    focusByKeyboard(edit);
    edit->setText(QStringLiteral("ada@"));
    // Setting the text puts the caret at its end, so it is moved afterwards. Position 2 is inside
    // the word, where a caret that got reset would be noticed.
    edit->setCursorPosition(2);
    runFor(220ms);
    EXPECT_EQ(field->frame()->state(), GlassFieldState::focused);
    EXPECT_DOUBLE_EQ(field->labelFloat(), 1) << "focused, the label floats";

    EXPECT_EQ(field->validate(), QStringLiteral("Enter a valid email address"));
    runFor(220ms);
    // The editor still has the focus here, so this also shows that the error look takes precedence
    // over the focused one.
    EXPECT_EQ(field->frame()->border().recipe(), VeskGlass::fieldError()) << "the error look, not the focused one";
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(edit->cursorPosition(), 2);
    EXPECT_EQ(edit->text(), QStringLiteral("ada@"));
    EXPECT_EQ(field->errorText(), QStringLiteral("Enter a valid email address"));

    key(edit, Qt::Key_V, Qt::NoModifier, QStringLiteral("v"));
    EXPECT_EQ(edit->text(), QStringLiteral("adva@")) << "typed where the caret was";
    // The x goes behind the @ and makes the text "adva@x", which the validator accepts.
    key(edit, Qt::Key_End);
    key(edit, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    // An empty result means valid; the same call also takes the error away, so the look can blend
    // back to focused.
    EXPECT_FALSE(field->validate()) << "passes now";
    runFor(220ms);
    EXPECT_EQ(field->frame()->border().recipe(), VeskGlass::fieldFocused());
    EXPECT_FALSE(field->errorText());
}

TEST_F(FieldTest, AChangeInsideTheBlendCarriesOnFromTheLookOnScreen) {
    // Focus, then within the 220 ms an error or the focus leaving again.
    for (const bool error : {true, false}) {
        SCOPED_TRACE(error ? "error" : "focus lost");
        auto* field = place(new CustomTextField(emailField()));
        // Exists to take the focus away in the second round.
        auto* other = place(new CustomTextField(emailField()));
        GlassFieldFrame* frame = field->frame();
        focusByKeyboard(field->lineEdit());
        runFor(110ms);
        // A copy of the recipe's values, not of the pointer, because the frame's recipe moves on
        // with the clock and the copy must keep what was on screen at this moment.
        const GlassRecipe onScreen = *frame->border().recipe();
        // Makes sure that the look was caught in the middle of its blend; at either end the test
        // would prove nothing.
        ASSERT_NE(onScreen, *VeskGlass::field());
        ASSERT_NE(onScreen, *VeskGlass::fieldFocused());

        // The new blend must start from the look of this moment. No time passes before the next
        // check, so any difference there would be a visible jump.
        if (error) frame->setError(true);
        else focusByKeyboard(other->lineEdit());
        EXPECT_EQ(*frame->border().recipe(), onScreen) << "no jump back to the look before the focus";
        // Half of the new blend: it has left the old look and has not reached the target.
        runFor(110ms);
        const GlassRecipePtr target = error ? VeskGlass::fieldError() : VeskGlass::field();
        EXPECT_NE(*frame->border().recipe(), onScreen);
        EXPECT_NE(*frame->border().recipe(), *target);
        runFor(220ms);
        // Compared as pointers this time, not as values: once settled, the frame shows the
        // target's recipe itself and not a blend that happens to be equal.
        EXPECT_EQ(frame->border().recipe(), target);
    }
}

TEST_F(FieldTest, TheHintTakesItsOwnStyleNotTheEditorsFont) {
    // Rows of the window's picture where the hint's red shows.
    const auto redRows = [this] {
        const QImage image = shot();
        int first = -1, last = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The loose limits also take in pixels that smoothing has made somewhat paler or
                // darker than pure red.
                if (c.red() > 200 && c.green() < 90 && c.blue() < 90) {
                    if (first < 0) first = y;
                    last = y;
                    // One red pixel is enough for a row to count, so the rest of it is skipped.
                    break;
                }
            }
        // The height from the first red row to the last, gaps included: rows 10 to 31 give 22. No
        // red at all gives 0, which the check after typing relies on.
        return first < 0 ? 0 : last - first + 1;
    };
    CustomTextField::Params p;
    p.hintText = QStringLiteral("Hg");
    engine::TextStyle big = VeskTheme::lightTheme().textTheme.bodyMedium;
    // Far from the editor's text size and in a colour of its own, so the picture tells at once
    // which style was used.
    big.pixelSize = 28;
    big.color = QColor(0xFF, 0, 0);
    p.hintStyle = big;
    auto* field = place(new CustomTextField(p));
    field->setFixedWidth(300);
    runFor(0ms);
    // The line edit would draw its own placeholder in the editor's font, so that one stays empty
    // and the field shows the hint itself.
    EXPECT_TRUE(field->lineEdit()->placeholderText().isEmpty());
    EXPECT_GT(redRows(), 20) << "a 28 px hint, taller than the editor's 16 px text";
    field->setText(QStringLiteral("typed"));
    runFor(0ms);
    EXPECT_EQ(redRows(), 0) << "gone once there is text";

    // Without a style: bodyMedium at 60 % of onSurface; behind a resting label, none until it floats.
    CustomTextField::Params plain = emailField();
    auto* labelled = place(new CustomTextField(plain));
    EXPECT_FALSE(labelled->shownHintStyle());
    focusByKeyboard(labelled->lineEdit());
    const auto& theme = VeskTheme::lightTheme();
    const std::optional<engine::TextStyle> hint = labelled->shownHintStyle();
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->family, theme.textTheme.bodyMedium.family);
    // The size comes from bodyMedium too and not from the editor's 16 px text.
    EXPECT_DOUBLE_EQ(hint->pixelSize, 14);
    EXPECT_EQ(hint->color, engine::colors::withOpacity(theme.colorScheme.onSurface, 0.6));
}

TEST_F(FieldTest, AFillLiesUnderTheGlassAndARestingLabelReadsAsAHint) {
    CustomTextField::Params filled = emailField();
    // Both fields lose their label and otherwise differ only in the fill, so a difference in
    // colour between them comes from the fill.
    filled.labelText.clear();
    filled.fillColor = QColor(0xFF, 0, 0);
    auto* red = place(new CustomTextField(filled));
    red->setFixedWidth(200);
    CustomTextField::Params bare = emailField();
    bare.labelText.clear();
    auto* plain = place(new CustomTextField(bare));
    plain->setFixedWidth(200);
    runFor(0ms);
    const QImage image = shot();
    const auto inside = [&](const CustomTextField* f) {
        // Samples 60 px right of the box's centre, toward the end of the field and away from where
        // the hint begins. The point is mapped to the window because the picture shows the whole
        // window.
        return image.pixelColor(f->mapTo(window.get(), f->box()->geometry().center() + QPoint(60, 0)));
    };
    EXPECT_GT(inside(red).red(), 200);
    // Pure red has no green, so a fill that shows through lowers the green of the glass. Comparing
    // with the plain field avoids tying the test to the exact tint.
    EXPECT_LT(inside(red).green(), inside(plain).green() - 30) << "the fill shows through the glass";
    EXPECT_GT(inside(plain).green(), 200) << "no fill without one";
    EXPECT_EQ(red->fillColor(), QColor(0xFF, 0, 0));

    // A label resting in the field stands where a hint would, in the hint's colour, not the ink of
    // typed text; floating it takes the floating look.
    auto* labelled = place(new CustomTextField(emailField()));
    const auto& theme = VeskTheme::lightTheme();
    // 0 asks for the label's style at rest and 1 for its style when floating.
    EXPECT_EQ(labelled->labelStyleAt(0).color, engine::colors::withOpacity(theme.colorScheme.onSurface, 0.6));
    EXPECT_NE(labelled->labelStyleAt(0).color, theme.colorScheme.onSurface);
    EXPECT_EQ(labelled->labelStyleAt(1).color, theme.controls.inputDecoration.floatingLabel.color);
}

TEST_F(FieldTest, RadiiBelowTwentyKeepTheFieldsFourteen) {
    // Below 20 the asked radius is replaced by 14 and not rounded up to 20: 19.5 gives 14, while
    // 20 and 24 pass through unchanged.
    const struct { double asked, glass; } radii[] = {{0, 14}, {12, 14}, {19.5, 14}, {20, 20}, {24, 24}};
    for (const auto& r : radii) {
        SCOPED_TRACE(r.asked);
        CustomTextField::Params p = emailField();
        p.borderRadius = r.asked;
        auto* field = place(new CustomTextField(p));
        EXPECT_DOUBLE_EQ(field->glassRadius(), r.glass);
        // The border has to agree with the radius the field reports, or the painted edge would
        // differ from the glass.
        EXPECT_DOUBLE_EQ(field->frame()->border().radius(), r.glass);
    }
}

TEST_F(FieldTest, APasswordStartsHiddenAndTheEyeShowsIt) {
    CustomTextField::Params p;
    p.labelText = QStringLiteral("Password");
    p.initialValue = QStringLiteral("secret");
    // This flag brings the eye and the next one hides the text. The last case below leaves only
    // the second set and gets hidden text without an eye.
    p.isPassword = true;
    p.obscureText = true;
    auto* field = place(new CustomTextField(p));
    ASSERT_NE(field->visibilityToggle(), nullptr);
    EXPECT_EQ(field->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->visibilityIcon(), QStringLiteral("icons/eye.svg"));
    click(field->visibilityToggle());
    EXPECT_EQ(field->lineEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(field->visibilityIcon(), QStringLiteral("icons/eye-off.svg"));
    // A second click has to hide the text again, so the eye is a switch and not a one-way reveal.
    click(field->visibilityToggle());
    EXPECT_TRUE(field->isObscured());

    p.enabled = false;
    auto* off = place(new CustomTextField(p));
    click(off->visibilityToggle());
    EXPECT_TRUE(off->isObscured()) << "a disabled field's eye does nothing";
    EXPECT_EQ(off->frame()->state(), GlassFieldState::disabled);

    p.isPassword = false; // obscured, but no eye
    EXPECT_EQ(place(new CustomTextField(p))->visibilityToggle(), nullptr);
}

TEST_F(FieldTest, FieldSurfacesBlendIntoFocusAndShowAnErrorAtOnce) {
    // Starts at rest, so entering focus is a change of state that has to blend.
    auto* surface = place(new GlassFieldSurface(nullptr, GlassFieldState::rest, 14));
    surface->setFixedSize(200, 44);
    EXPECT_EQ(surface->painter().recipe(), VeskGlass::field());
    surface->setState(GlassFieldState::focused);
    // Half of the blend, where the recipe must be neither of the two ends.
    advance(110ms);
    EXPECT_NE(surface->painter().recipe(), VeskGlass::field());
    EXPECT_NE(surface->painter().recipe(), VeskGlass::fieldFocused());
    runFor(110ms);
    EXPECT_EQ(surface->painter().recipe(), VeskGlass::fieldFocused());
    surface->setState(GlassFieldState::error);
    EXPECT_EQ(surface->painter().recipe(), VeskGlass::fieldError()) << "at once";
    // No time passes after the change, so the disabled look, like the error look, has to be there
    // without a blend.
    surface->setState(GlassFieldState::disabled);
    EXPECT_EQ(surface->painter().recipe(), VeskGlass::fieldDisabled());
    EXPECT_EQ(place(new GlassFieldSurface(nullptr, GlassFieldState::focused, 14))->painter().recipe(),
              VeskGlass::fieldFocused())
        << "first shown at its state, without a blend";
}

// A fade that keeps a picture of its content (the practice composer's) sees no event while the
// surface blends by itself: the surface is live until the blend ends, so the picture ends focused.
TEST_F(FieldTest, AKeptPictureFollowsASurfacesFocusBlend) {
    auto* content = place(new QWidget);
    content->setFixedSize(240, 80);
    auto* surface = new GlassFieldSurface(nullptr, GlassFieldState::rest, 14, content);
    surface->setGeometry(20, 18, 200, 44);
    surface->show();
    // The first picture is taken at rest, before the state changes, so one that was never
    // refreshed would still show the resting surface at the end.
    engine::SubtreePicture picture(content);
    (void)picture.image(1);
    // Paints the content afresh on a transparent image, without the kept picture, as the reference
    // to compare with. Only children are drawn, so no window background gets in.
    const auto render = [content] {
        QImage image(content->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        content->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QImage rest = render();
    surface->setState(GlassFieldState::focused);
    // Steps in 16 ms frames and asks for the picture in each, as a running fade would. The two
    // extra frames past the end let the picture take in the finished look.
    for (auto t = 0ms; t < GlassFieldSurface::kFocus + 32ms; t += 16ms) {
        clock.advance(16ms);
        (void)picture.image(1);
    }
    const QImage focused = render();
    // If the two looks were painted alike, a stale picture would pass the next check unnoticed.
    ASSERT_NE(focused, rest);
    // QImage also compares formats, so the picture is converted first and only the pixels decide.
    EXPECT_EQ(picture.image(1).convertToFormat(QImage::Format_ARGB32_Premultiplied), focused);
    EXPECT_FALSE(engine::SubtreePicture::isLive(surface)) << "at rest again once the blend is over";
}

TEST_F(FieldTest, AToggleAsksForTheOtherValueAndSlidesWhenGivenIt) {
    std::vector<bool> asked;
    auto* toggle = place(new GlassToggle(false));
    // Only records the request and does not set the value, which is how the test shows that the
    // toggle leaves the decision to its caller.
    QObject::connect(toggle, &GlassToggle::changeRequested, toggle, [&](bool v) { asked.push_back(v); });
    EXPECT_EQ(toggle->size(), QSize(42, 24));
    // The 20 px knob keeps 2 px from the edges of the 42 by 24 track, so switched on its left edge
    // is at 42 - 2 - 20 = 20.
    EXPECT_EQ(toggle->knobRect(), QRectF(2, 2, 20, 20));
    click(toggle);
    EXPECT_EQ(asked, std::vector<bool>{true});
    // As long as a full slide takes, so a knob that was going to move would have done so by now.
    runFor(280ms);
    EXPECT_DOUBLE_EQ(toggle->position(), 0) << "the caller did not take the value: the knob stays";

    toggle->setValue(true);
    advance(140ms);
    EXPECT_GT(toggle->position(), 0.5) << "eased: well past half-way at half the time";
    EXPECT_LT(toggle->position(), 1);
    runFor(140ms);
    EXPECT_EQ(toggle->knobRect(), QRectF(20, 2, 20, 20));
    EXPECT_EQ(toggle->trackRecipe(), VeskGlass::toggleOn());

    focusByKeyboard(toggle);
    EXPECT_TRUE(toggle->showsFocusRing());
    key(toggle, Qt::Key_Space);
    // The toggle is on by now and nobody takes over the requested value, so both keys ask for the
    // same thing, false.
    key(toggle, Qt::Key_Return);
    EXPECT_EQ(asked, (std::vector<bool>{true, false, false}));
    hover(toggle);
    EXPECT_EQ(toggle->knobRecipe(), VeskGlass::knobHover()) << "switched, not blended";

    // The toggle existed before this was set, so the setting has to be looked up when the value
    // changes and not just when the control is built.
    EnvGuard reduced("VESK_REDUCE_MOTION", "1");
    toggle->setValue(false);
    EXPECT_DOUBLE_EQ(toggle->position(), 0) << "under reduce-motion it jumps";
}

TEST_F(FieldTest, ProgressBarsGrowAndNeverShowASliver) {
    // At 300 px a value of 0.01 would be 3 px wide and is raised to 6, the bar's height, so its
    // ends stay round. 1.5 is held at the full 300, and -1 gives nothing at all, without the
    // minimum width.
    const struct { double value, width; } cases[] = {{0.01, 6}, {0.5, 150}, {1.5, 300}, {-1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto* bar = place(new GlassProgressBar(c.value, 6, VeskGlass::toggleOn()));
        bar->setFixedWidth(300);
        EXPECT_TRUE(bar->barRect().isEmpty()) << "grows from nothing when first shown";
        advance(450ms);
        // The shortest bar is left out, because the minimum width may already apply half-way
        // through the growth.
        if (c.width > 6) EXPECT_LT(bar->barRect().width(), c.width);
        runFor(450ms);
        EXPECT_DOUBLE_EQ(bar->barRect().width(), c.width);
        // An empty bar has no height to check.
        if (c.width > 0) EXPECT_DOUBLE_EQ(bar->barRect().height(), 6);
    }
    auto* bar = place(new GlassProgressBar(0.2, 6, VeskGlass::toggleOn()));
    bar->setFixedWidth(300);
    runFor(900ms);
    bar->setValue(0.8);
    advance(450ms);
    // This is the filled share and not a width in pixels. Staying above 0.2 shows that the bar did
    // not start again from nothing.
    EXPECT_GT(bar->filled(), 0.2);
    EXPECT_LT(bar->filled(), 0.8) << "from where it stood toward the new value";
}

TEST_F(FieldTest, PlaceholdersOfEmptyAndLoadingLists) {
    auto* list = place(new VeskSkeletonList(4));
    std::vector<int> starts;
    // Each row gives a pair, a start bar whose width varies and an end bar of fixed size.
    for (const auto& [start, end] : list->bars()) {
        starts.push_back(start->width());
        EXPECT_EQ(end->size(), QSize(54, 10));
        EXPECT_LT(start->geometry().right(), end->geometry().left()) << "the start bar, free space, the end bar";
    }
    // The widths fit 120 plus 37 for each row, wrapped at 90: 0, 37 and 74, then 111 - 90 = 21,
    // which gives 141.
    EXPECT_EQ(starts, (std::vector<int>{120, 157, 194, 141}));
    // Dividers stand between rows only, so four rows have three.
    EXPECT_EQ(list->dividerCount(), 3);

    VeskEmptyState::Params empty;
    empty.icon = QStringLiteral("icons/plus.svg");
    empty.title = QStringLiteral("No snippets yet");
    empty.message = QStringLiteral("Snippets expand a short cue into text you type often.");
    auto* plain = place(new VeskEmptyState(empty));
    EXPECT_EQ(plain->actionButton(), nullptr);
    // Read before the clock has moved, so the entrance has not finished yet.
    EXPECT_LT(plain->entrance()->progress(), 1) << "it rises in each time it is created";
    runFor(420ms);
    EXPECT_DOUBLE_EQ(plain->entrance()->progress(), 1);

    int actions = 0;
    // The same parameters with a label and an action added, so the button is what the second block
    // has more than the first.
    empty.actionLabel = QStringLiteral("New snippet");
    empty.onAction = [&] { ++actions; };
    auto* withAction = place(new VeskEmptyState(empty));
    ASSERT_NE(withAction->actionButton(), nullptr);
    EXPECT_EQ(withAction->actionButton()->params().tone, GlassTone::solid);
    EXPECT_EQ(withAction->actionButton()->params().icon, QStringLiteral("icons/plus.svg"));
    // Lets the entrance finish, so the click meets a block that has come to rest.
    runFor(420ms);
    click(withAction->actionButton());
    EXPECT_EQ(actions, 1);
    // No button: the block ends with the message, so it is shorter by the button and its gap.
    EXPECT_NEAR(withAction->sizeHint().height() - plain->sizeHint().height(), 20 + 40, 1);
}
