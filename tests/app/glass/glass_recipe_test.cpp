/*
 * Pins how glass recipes blend, copy and derive from one another, using only value comparisons and
 * no rendering. The first two tests cover the operations: lerp between two recipes, then copyWith
 * on a recipe, its ring and its halo. The last two cover the shared tokens: first their exact
 * values and what each derived look keeps from its base, then whether the pairs that get blended
 * have matching layers. That last check relies on the rule set out in the first test, that lists
 * of unequal length jump at the midpoint instead of fading.
 */
#include "app/config/components/glass_recipe.h"
#include "app/config/theme/vesk_glass.h"

#include <gtest/gtest.h>

#include <functional>
#include "support/mains/main_setup.h"
#include "support/test_fonts.h"

VESK_TEST_MAIN(.afterApplication = vesk::test::registerDisplayFonts);

using namespace vesk;

namespace {

// The top byte is alpha, so 0x80000000 is black at 128/255. QColor's constructor taking a QRgb
// would ignore that byte and make every colour opaque.
QColor c(uint32_t argb) { return QColor::fromRgba(argb); }

// The tolerance is below one 8-bit step (1/255 is about 0.0039), so it absorbs rounding in colour
// storage but still catches a channel that is off by a whole step.
void expectColorNear(const QColor& actual, const QColor& expected) {
    EXPECT_NEAR(actual.alphaF(), expected.alphaF(), 0.003);
    EXPECT_NEAR(actual.redF(), expected.redF(), 0.003);
    EXPECT_NEAR(actual.greenF(), expected.greenF(), 0.003);
    EXPECT_NEAR(actual.blueF(), expected.blueF(), 0.003);
}

GlassRecipePtr withInsets(int count, bool ring, bool sheen) {
    GlassRecipe r;
    r.tint = {c(0xFF000000), c(0xFFFFFFFF)};
    r.tintStops = {0, 1};
    // The second value is the index, so a list of two equals the start of a list of three. Only
    // the length tells them apart, which is what makes lerp switch rather than fade.
    for (int i = 0; i < count; ++i) r.insets.push_back({0, double(i), 2, 0, c(0x80000000)});
    if (ring) r.ring = GlassRing{c(0xFF000000), c(0xFF000000), c(0xFF000000), c(0xFF000000), c(0xFF000000), -75};
    r.sheen = sheen;
    return makeRecipe(r);
}

} // namespace

TEST(GlassRecipe, BlendsIdentityAtTheEndsAndSwitchesUnequalListsHalfway) {
    const GlassRecipePtr three = withInsets(3, true, false), two = withInsets(2, false, true);
    // Comparing the pointers shows that lerp hands back the very recipe it was given at the ends,
    // and that a t outside 0 to 1 is clamped, not extrapolated.
    for (double t : {-1.0, 0.0}) EXPECT_EQ(GlassRecipe::lerp(three, two, t), three) << t;
    for (double t : {1.0, 2.0}) EXPECT_EQ(GlassRecipe::lerp(three, two, t), two) << t;

    // The pair brackets the switch: 0.49 still takes the first side's lists, while exactly 0.5
    // already belongs to the second.
    const GlassRecipePtr before = GlassRecipe::lerp(three, two, 0.49), after = GlassRecipe::lerp(three, two, 0.5);
    EXPECT_NE(before, three) << "a blend is a new object";
    EXPECT_EQ(before->insets, three->insets);
    EXPECT_EQ(after->insets, two->insets);
    EXPECT_TRUE(before->ring.has_value()) << "only one side has a ring: the first up to halfway";
    EXPECT_FALSE(after->ring.has_value());
    EXPECT_TRUE(before->sheen && after->sheen) << "the sheen shows throughout";

    // Equal shapes interpolate every field, colours channel by channel.
    GlassRecipe a = *VeskGlass::field(), b = *VeskGlass::fieldFocused();
    // The angles are set far apart so the blend is visible: 0 + 0.25 * 100 = 25.
    a.tintAngle = 0;
    b.tintAngle = 100;
    const GlassRecipePtr mid = GlassRecipe::lerp(makeRecipe(a), makeRecipe(b), 0.25);
    EXPECT_DOUBLE_EQ(mid->tintAngle, 25);
    EXPECT_DOUBLE_EQ(mid->drops[0].spread, 0.75) << "the teal outline grows in from nothing";
    // The outline starts from transparent black, so each channel, alpha included, reaches a
    // quarter of its target: alpha 0x24 is 36, giving 9/255. The colour is not premultiplied on
    // the way.
    expectColorNear(mid->drops[0].color,
                    QColor::fromRgbF(0.25f * 3 / 255, 0.25f * 0x4F / 255, 0.25f * 0x46 / 255, 0.25f * 0x24 / 255));
    EXPECT_DOUBLE_EQ(mid->ring->angle, -75 + 0.25 * (-125 + 75));
    // Both ends share the same red, green and blue, so only alpha moves: 77 + 0.25 * (179 - 77) =
    // 102.5.
    expectColorNear(mid->ring->dark,
                    QColor::fromRgbF(3 / 255.f, 0x4F / 255.f, 0x46 / 255.f, (0x4D + 0.25f * (0xB3 - 0x4D)) / 255));

    // Unequal stop lists take both tint lists from one side.
    GlassRecipe other = *three;
    // Both recipes have two tint colours, so the colours alone could be blended. The differing
    // stop counts, two against three, must be enough to hold the tint on one side as well.
    other.tint = {c(0xFFFF0000), c(0xFF00FF00)};
    other.tintStops = {0, 0.5, 1};
    EXPECT_EQ(GlassRecipe::lerp(three, makeRecipe(other), 0.4)->tint, three->tint);
    EXPECT_EQ(GlassRecipe::lerp(three, makeRecipe(other), 0.6)->tintStops, other.tintStops);
}

TEST(GlassRecipe, CopyWithKeepsTheTintAngleSheenAndCap) {
    const GlassRecipePtr panel = VeskGlass::panel();
    const GlassRecipePtr copy =
        panel->copyWith({.tint = std::vector<QColor>{c(0xFF000000)}, .sheenX = 0.3, .ink = c(0xFFFFFFFF)});
    EXPECT_EQ(copy->tint, std::vector<QColor>{c(0xFF000000)});
    EXPECT_EQ(copy->sheenX, 0.3);
    EXPECT_EQ(copy->ink, c(0xFFFFFFFF));
    EXPECT_EQ(copy->tintAngle, 135);
    EXPECT_TRUE(copy->cap);
    EXPECT_EQ(copy->insets, panel->insets);
    // The typed empty optional is passed as a value meaning no halo, unlike leaving the field out,
    // which keeps what the recipe had.
    EXPECT_EQ(VeskGlass::button()->copyWith({.halo = std::optional<GlassHalo>()})->halo, std::nullopt)
        << "a halo can be taken away";

    // The arguments are dark, light and angle; an empty one keeps the ring's own value, as light
    // does here.
    const GlassRing ring = VeskGlass::button()->ring->copyWith(c(0xFF112233), {}, 10);
    EXPECT_EQ(ring.dark, c(0xFF112233));
    EXPECT_EQ(ring.light, VeskGlass::button()->ring->light);
    EXPECT_EQ(ring.outer, VeskGlass::button()->ring->outer);
    EXPECT_EQ(ring.angle, 10);
    const GlassHalo halo = VeskGlass::button()->halo->copyWith(0.125);
    EXPECT_EQ(halo.offset, 0.125);
    EXPECT_EQ(halo.blur, 0.125);
    EXPECT_EQ(halo.top, c(0x2602302B));
}

TEST(VeskGlass, TokensHoldTheirValuesAndDerivations) {
    const GlassRecipe& button = *VeskGlass::button();
    EXPECT_EQ(button.tint, (std::vector<QColor>{c(0x14E8F5F1), c(0x33F0FAF6), c(0x14E8F5F1)}));
    EXPECT_EQ(button.tintStops, (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(button.tintAngle, -75);
    EXPECT_EQ(button.insets[2], (GlassInset{0, 0, 1.6, 4, c(0x40CFEDE4)}));
    EXPECT_EQ(button.drops, (std::vector<GlassDrop>{{0, 4, 2, -2, c(0x33000000)}}));
    EXPECT_EQ(*button.halo, (GlassHalo{c(0x2602302B), c(0x14034F46), 0.5, 0.125}));
    EXPECT_TRUE(button.sheen);
    EXPECT_EQ(button.sheenAngle, -45);
    EXPECT_EQ(button.sheenY, 0.5);
    EXPECT_EQ(button.ink, c(0xFF323232));
    EXPECT_EQ(button.inkShadow, c(0x0D000000));
    EXPECT_FALSE(button.cap);

    const GlassRecipe& hover = *VeskGlass::buttonHover();
    EXPECT_EQ(hover.tint, button.tint) << "a hover look keeps the rest look's tint";
    EXPECT_EQ(hover.insets[2], (GlassInset{0, 0, 0.8, 1.6, c(0x80FFFFFF)}));
    EXPECT_EQ(hover.drops, (std::vector<GlassDrop>{{0, 2.4, 0.8, -1.6, c(0x40000000)}}));
    // Only the angle differs from the rest look, so the rim turns from -75 to -125 on hover
    // without changing colour.
    EXPECT_EQ(*hover.ring, button.ring->copyWith({}, {}, -125));
    EXPECT_EQ(*hover.halo, (GlassHalo{c(0x2602302B), c(0x14034F46), 0.125, 0.0625}));
    EXPECT_EQ(hover.sheenAngle, 135);
    EXPECT_EQ(hover.sheenX, 0.3);
    EXPECT_EQ(hover.sheenY, 0.3);

    // Solid and dark keep the clear button's rim, halo, shadows and sheen: only fill and ink change.
    for (const auto& [deep, base] :
         {std::pair{VeskGlass::solid(), VeskGlass::button()}, std::pair{VeskGlass::dark(), VeskGlass::button()},
          std::pair{VeskGlass::solidHover(), VeskGlass::buttonHover()},
          std::pair{VeskGlass::darkHover(), VeskGlass::buttonHover()}}) {
        // Works on a copy: the four fields allowed to differ are overwritten with the base's, so
        // the whole-recipe comparison fails if anything else has drifted. The checks after it read
        // from deep, because same no longer holds the deep fill or ink.
        GlassRecipe same = *deep;
        same.tint = base->tint;
        same.tintStops = base->tintStops;
        same.ink = base->ink;
        same.inkShadow = base->inkShadow;
        EXPECT_EQ(same, *base);
        EXPECT_EQ(deep->tintStops, (std::vector<double>{0, 0.55, 1}));
        EXPECT_EQ(deep->ink, c(0xFFFFFFFF));
        // Only alpha is checked, since a fully transparent shadow draws nothing whatever its
        // colour.
        EXPECT_EQ(deep->inkShadow.alpha(), 0);
    }
    EXPECT_EQ(VeskGlass::solid()->tint[1], c(0xFF033F38));
    EXPECT_EQ(VeskGlass::darkHover()->tint[0], c(0xFF23252E));

    // Field states keep the field's fill and rim colours except where they say otherwise.
    EXPECT_EQ(VeskGlass::fieldFocused()->tint, VeskGlass::field()->tint);
    EXPECT_EQ(VeskGlass::fieldFocused()->drops[0], (GlassDrop{0, 0, 0, 3, c(0x24034F46)}));
    EXPECT_EQ(*VeskGlass::fieldFocused()->ring, VeskGlass::field()->ring->copyWith(c(0xB3034F46), c(0x339ED9CC), -125));
    // No angle is passed, so the error rim keeps the field's -75, while the focused rim above
    // turns to -125.
    EXPECT_EQ(*VeskGlass::fieldError()->ring, VeskGlass::field()->ring->copyWith(c(0xB3E53935), c(0x26E53935)));
    EXPECT_EQ(VeskGlass::fieldDisabled()->tint[1], c(0x80FFFFFF));
    EXPECT_EQ(VeskGlass::fieldDisabled()->ring->dark, c(0x26034F46));
    EXPECT_EQ(VeskGlass::fieldDisabled()->ring->light, VeskGlass::field()->ring->light);
    EXPECT_EQ(VeskGlass::knobHover()->insets, VeskGlass::knob()->insets);
    EXPECT_EQ(VeskGlass::knobHover()->ring->top, VeskGlass::knob()->ring->top);
    EXPECT_EQ(VeskGlass::knobHover()->ring->dark, c(0x40034F46));

    EXPECT_EQ(VeskGlass::panel()->tintAngle, 135);
    EXPECT_TRUE(VeskGlass::dialog()->cap);
    EXPECT_EQ(VeskGlass::dialog()->drops[1], (GlassDrop{0, 28, 64, -12, c(0x33000000)}));
    EXPECT_EQ(VeskGlass::keyLit()->drops[0], (GlassDrop{0, 0, 22, 0, c(0x732E9E8F)}));
    EXPECT_EQ(VeskGlass::tooltip()->ink, c(0xFFFFFFFF));
    EXPECT_TRUE(VeskGlass::progressTrack()->drops.empty());
    // Three invisible entries rather than an empty list, so the fill has as many colours as the
    // hover chip and can fade in. They are white because red, green and blue take part in a blend
    // even at zero alpha.
    EXPECT_EQ(VeskGlass::chipSubtle()->tint, std::vector<QColor>(3, c(0x00FFFFFF)));
}

// Every pair the kit's controls blend has one layer shape, so no transition switches halfway. The
// key caps' press blends into the lit key keep their shadow lists but gain a rim (chip) or lose the
// halo (button), which switch at the middle of the press.
TEST(VeskGlass, BlendedPairsShareTheirLayerShape) {
    using Token = std::function<const GlassRecipePtr&()>;
    struct Pair {
        const char* name;
        Token from, to;
        // Set to false only where a rim or halo may appear or vanish during the blend; the list
        // sizes are still compared for those rows.
        bool sameRimAndHalo = true;
    };
    const std::vector<Pair> pairs{
        {"button hover", VeskGlass::button, VeskGlass::buttonHover},
        {"solid hover", VeskGlass::solid, VeskGlass::solidHover},
        {"dark hover", VeskGlass::dark, VeskGlass::darkHover},
        {"field focus", VeskGlass::field, VeskGlass::fieldFocused},
        {"field error", VeskGlass::field, VeskGlass::fieldError},
        {"field disabled", VeskGlass::field, VeskGlass::fieldDisabled},
        {"focus to error", VeskGlass::fieldFocused, VeskGlass::fieldError},
        {"error to disabled", VeskGlass::fieldError, VeskGlass::fieldDisabled},
        {"chip hover", VeskGlass::chip, VeskGlass::chipHover},
        {"subtle chip hover", VeskGlass::chipSubtle, VeskGlass::chipHover},
        {"toggle", VeskGlass::field, VeskGlass::toggleOn},
        {"key cap press", VeskGlass::button, VeskGlass::keyLit, false},
        {"inline key press", VeskGlass::chip, VeskGlass::keyLit, false},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        // The reference outlives this statement because the accessors return a reference to a
        // pointer that is kept, not a temporary.
        const GlassRecipe& a = *pair.from();
        const GlassRecipe& b = *pair.to();
        EXPECT_EQ(a.tint.size(), b.tint.size());
        // Sizes are enough here: stops such as 0.5 and 0.55 may differ and still interpolate,
        // whereas a differing count would force a switch.
        EXPECT_EQ(a.tintStops.size(), b.tintStops.size());
        EXPECT_EQ(a.insets.size(), b.insets.size());
        EXPECT_EQ(a.drops.size(), b.drops.size());
        if (!pair.sameRimAndHalo) continue;
        EXPECT_EQ(a.ring.has_value(), b.ring.has_value());
        EXPECT_EQ(a.halo.has_value(), b.halo.has_value());
    }
    // Compares pointers, not contents, so a token rebuilt on each call would fail even with equal
    // values.
    EXPECT_EQ(VeskGlass::buttonHover(), VeskGlass::buttonHover()) << "derived tokens are built once";
    EXPECT_EQ(VeskGlass::fieldError(), VeskGlass::fieldError());
}
