// The pill's views: every phase and card against its reference render, nothing drawn outside
// the window and no text clipped, the sizes per phase, the cards' contents, the number
// formats, the marks, the transitions on the fake clock and what clicks do.
#include "host/pill/glass_surface.h"
#include "host/pill/pill_layout.h"
#include "host/pill/pill_marks.h"
#include "host/pill/pill_text.h"
#include "pill_scenes.h"

#include "engine/blur.h"
#include "engine/picture_cache.h"
#include "engine/text_layout.h"
#include "support/env_guard.h"

#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QLocale>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

using namespace std::chrono_literals;
using namespace vesk;
using host::PillContentKind;
using host::PillControl;
using host::PillItem;
using host::PillLayout;
using host::PillPhase;
using host::PillScene;
using host::StatusHUDState;

namespace {

// The surface and the room its shadows take, clipped to the window.
QImage crop(const host::PillHUDView& view) {
    // The argument is true for the light and the dark pill alike, so the margin does not depend on
    // the appearance and two crops of the same pill can be compared pixel by pixel.
    const double margin = std::ceil(host::GlassSurface::shadowExtent(true)) + 2;
    // Follows the displayed surface, not the settled one, so a picture taken halfway through a
    // transition fits the size drawn at that moment. The aligned rectangle rounds outwards and
    // keeps edges that fall between pixels. Cutting it to the window matters because QImage::copy
    // fills whatever lies outside the image with blank pixels.
    const QRect area = view.displayedSurfaceRect().adjusted(-margin, -margin, margin, margin).toAlignedRect()
                       & QRect(QPoint(0, 0), view.size());
    return view.renderImage().copy(area);
}

PillScene sceneOf(const test::PillCase& c) {
    test::PillRig rig;
    c.set(rig.model, rig.mic);
    return PillScene::from(rig.model, c.dark);
}

// The pointers lead into the content's own items, so the content has to outlive the result and its
// items must not change meanwhile.
std::vector<const PillItem*> texts(const host::PillContent& content) {
    std::vector<const PillItem*> found;
    // The loop variable has to be a reference: with a copy, each stored address would point to a
    // local that is gone after its round.
    for (const PillItem& item : content.items)
        if (item.kind == PillItem::Kind::Text) found.push_back(&item);
    return found;
}

// Copies the strings out, so a temporary content can be passed in. The order is that of the items.
// Button labels and key caps are items of other kinds and do not appear, and a shortened text
// appears in its shortened form.
QStringList shownTexts(const host::PillContent& content) {
    QStringList shown;
    for (const PillItem* item : texts(content)) shown.append(item->text);
    return shown;
}

// The largest step between neighbouring pixels (any channel) inside the area: how sharp the
// sharpest edge drawn there is.
int sharpestEdge(const QImage& image, const QRect& area) {
    // One fixed format for both pictures under comparison, so that their channel values mean the
    // same thing.
    const QImage im = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int sharpest = 0;
    // QRect::bottom() and right() name the last row and column inside the area, so stopping before
    // them keeps y + 1 and x + 1 inside. For an area with rows 14 to 23, y runs to 22 and the row
    // below it is 23.
    for (int y = area.top(); y < area.bottom(); ++y)
        for (int x = area.left(); x < area.right(); ++x) {
            // Looking right and down is enough, since the left and upper neighbours have already
            // made the same comparison from their side. With (200, 200, 200) beside (140, 180,
            // 200) the steps are 60, 20 and 0, and 60 counts.
            const QRgb a = im.pixel(x, y), right = im.pixel(x + 1, y), below = im.pixel(x, y + 1);
            for (const QRgb b : {right, below})
                sharpest = std::max({sharpest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                     std::abs(qBlue(a) - qBlue(b))});
        }
    return sharpest;
}

// The width of what is drawn in a clear green (the success tint), in pixels.
int greenWidth(const QImage& image) {
    // Starts as an inverted range, so the first green pixel sets both ends and an image without
    // one is recognised by right still being less than left.
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            // Green must exceed both other channels by more than 20, which leaves out white, greys
            // and faint tints: (60, 120, 90) counts with 30, (100, 115, 100) does not with 15.
            if (c.alpha() > 0 && c.green() - std::max(c.red(), c.blue()) > 20) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    // Both ends belong to the mark, hence the 1: columns 40 to 51 make 12. Gaps between them count
    // as width too.
    return right < left ? 0 : right - left + 1;
}

} // namespace

TEST(PillRenders, EveryPhaseAndCardMatchesItsReference) {
    // An assertion that ends the test, because with a substitute face the texts would have other
    // widths and the comparisons below would fail for a reason that has nothing to do with the
    // pill.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Inter"))) << "the pill's face (fonts-inter)";
    for (const test::PillCase& c : test::pillCases()) {
        SCOPED_TRACE(c.name);
        // A rig per case, so no flag, notice or level of one case reaches the next.
        test::PillRig rig;
        c.set(rig.model, rig.mic);
        host::PillHUDView& view = rig.make(c.dark);
        // Gives motion a full second to end. Marks that go on moving are caught at the same fake
        // time in each run, which keeps the pictures repeatable.
        rig.advance(1000ms);
        EXPECT_TRUE(test::matchesReference(crop(view), QString::fromLatin1(c.name)));
    }
}

TEST(PillRenders, ContentChangesSpringAndCrossFadeOnTheClock) {
    test::PillRig rig;
    rig.model.setIsSignedIn(true);
    rig.model.setHotkeyLabel(QStringLiteral("Ctrl Right"));
    host::PillHUDView& view = rig.make();
    EXPECT_EQ(view.displayedSurfaceRect().size(), QSizeF(36, 18));

    rig.model.setIsHovering(true);
    // Delivers the posted change without moving time. This is the moment at which the target is
    // already new while the drawn size is still the old one.
    rig.clock.runUntilIdle();
    EXPECT_EQ(view.displayedSurfaceRect().size(), QSizeF(36, 18)) << "the change starts where the pill was";
    EXPECT_EQ(view.surfaceRect().width(), 272) << "the settled size is known at once";
    rig.clock.advance(120ms);
    const QSizeF between = view.displayedSurfaceRect().size();
    EXPECT_GT(between.width(), 36);
    EXPECT_LT(between.width(), 272);
    // The time on the fake clock is exact, so even a frame from the middle of the spring can be
    // held against a stored picture.
    EXPECT_TRUE(test::matchesReference(crop(view), QStringLiteral("transition_idle_to_hover_120ms")));
    double widest = 0;
    // Forty frames of 16 ms add 640 ms to the 120 ms before, so the spring has to pass its target,
    // come back and stop within 760 ms. The widest frame is kept because the overshoot is over by
    // the time the loop ends.
    for (int i = 0; i < 40; ++i) {
        rig.clock.advance(16ms);
        widest = std::max(widest, view.displayedSurfaceRect().width());
    }
    EXPECT_GT(widest, 272) << "the spring overshoots a little";
    // The limit is 3 % of 272, so the pill may reach about 280 points and no more.
    EXPECT_LT(widest, 272 * 1.03);
    EXPECT_FALSE(view.isAnimating());
    EXPECT_EQ(view.displayedSurfaceRect(), view.surfaceRect());
    EXPECT_EQ(rig.clock.pendingCount(), 0) << "no frames once settled";

    // Writes of one turn are one change: the notice appears without passing through idle.
    rig.model.setIsHovering(false);
    // Hovering has just been switched off, which on its own would lead to the idle pill. Both
    // writes wait for the same runUntilIdle below, so the view meets them together.
    test::notice(rig.model, host::NoticeKind::Info, QStringLiteral("Saved"));
    rig.clock.runUntilIdle();
    rig.clock.advance(1000ms);
    EXPECT_EQ(view.content().kind, PillContentKind::CompactNotice);
    EXPECT_EQ(view.displayedSurfaceRect(), view.surfaceRect());
}

// Under the desktop's reduce-motion setting the same change lands at once, also one that
// arrives while an earlier one still springs.
TEST(PillRenders, ReduceMotionShowsEachChangeAtOnce) {
    test::PillRig rig;
    rig.model.setIsSignedIn(true);
    rig.model.setHotkeyLabel(QStringLiteral("Ctrl Right"));
    host::PillHUDView& view = rig.make();
    rig.model.setIsHovering(true);
    rig.clock.runUntilIdle();
    rig.clock.advance(60ms);
    // The second half of the test rests on this: the setting must arrive while a spring is really
    // running, here 60 ms into it.
    ASSERT_TRUE(view.isAnimating());
    // Set after the view was built and in the middle of a motion, so the test passes only if the
    // setting is looked up when a change arrives and not just once at the start.
    vesk::test::EnvGuard still("VESK_REDUCE_MOTION", "1");
    rig.model.setIsHovering(false);
    rig.model.setState(StatusHUDState::Recording);
    // Time does not move from here on. The sizes below can only agree if the view jumps to its
    // target while handling the change itself.
    rig.clock.runUntilIdle();
    EXPECT_FALSE(view.isAnimating());
    EXPECT_EQ(view.displayedSurfaceRect(), view.surfaceRect());
    // The other case: a change that starts from rest, with no spring left to cut short.
    rig.model.setState(StatusHUDState::Transcribing);
    rig.clock.runUntilIdle();
    EXPECT_EQ(view.displayedSurfaceRect(), view.surfaceRect());
    EXPECT_FALSE(view.isAnimating());
}

// Content of another kind materializes: it fades and scales in out of a 4-point blur, which
// clears as the spring settles; once settled it is drawn as sharp as ever.
TEST(PillRenders, NewContentMaterializesOutOfABlur) {
    test::PillRig rig;
    rig.model.setIsSignedIn(true);
    rig.model.setHotkeyLabel(QStringLiteral("Ctrl Right"));
    rig.model.setTotalWords(12345);
    host::PillHUDView& view = rig.make();
    rig.model.setIsHovering(true);
    rig.clock.runUntilIdle();
    rig.clock.advance(200ms);
    // How far the spring has come, read from the width between 36 for the idle pill and the
    // settled 272. A width of 213 gives 177 / 236 = 0.75.
    const double q = (view.displayedSurfaceRect().width() - 36) / (view.surfaceRect().width() - 36);
    // The comparison below needs a frame from the middle: too early there is little content to
    // measure, and close to the end the blur has nearly cleared and a sharp edge would be right.
    ASSERT_GT(q, 0.5);
    ASSERT_LT(q, 0.97);
    const QImage between = view.renderImage();
    rig.advance(1000ms);
    ASSERT_FALSE(view.isAnimating());
    // Taken from the settled surface and moved in by 14 points, so the card's own rim is not what
    // gets measured once it is at rest. The earlier picture is measured over the same area.
    const QRect inside = view.surfaceRect().adjusted(14, 14, -14, -14).toAlignedRect();
    const int settled = sharpestEdge(view.renderImage(), inside);
    const int blurred = sharpestEdge(between, inside);
    // A plain fade would weaken an edge in proportion to the progress, so the limit lies another
    // 30 % below that. With a settled step of 200 and q at 0.75, fading alone gives 150 and the
    // blurred frame has to stay under 105.
    EXPECT_LT(blurred, 0.7 * q * settled) << "faded alone it would reach " << q * settled;

    // A second pill that is hovered before its view exists and so never makes the transition. The
    // first one has to end up equal to it in every pixel.
    test::PillRig fresh;
    fresh.model.setIsSignedIn(true);
    fresh.model.setHotkeyLabel(QStringLiteral("Ctrl Right"));
    fresh.model.setTotalWords(12345);
    fresh.model.setIsHovering(true);
    host::PillHUDView& still = fresh.make();
    fresh.advance(1000ms);
    EXPECT_EQ(view.renderImage(), still.renderImage()) << "nothing of the snapshot stays";
}

// The surface's frames between two sizes come once each; what they blur must not stay behind in
// the shadow cache, once per dictation, after the pill has settled.
TEST(PillRenders, AChangeOfSizeLeavesNoShadowsBehind) {
    // Counts the shadows in the cache once the hover card is at rest. With morph the card is
    // reached from the idle pill through a transition, without it the view starts as the card,
    // which gives the count to compare with.
    const auto settledShadows = [](bool morph) {
        // The caches belong to the process and not to a rig, so entries from earlier tests or from
        // the other call would be counted if they stayed.
        engine::PictureCache::clear();
        engine::ShadowPainter::clearCache();
        test::PillRig rig;
        rig.model.setIsSignedIn(true);
        rig.model.setHotkeyLabel(QStringLiteral("Ctrl Right"));
        rig.model.setIsHovering(!morph);
        host::PillHUDView& view = rig.make();
        rig.advance(1000ms);
        // Both ways end with two renders of the resting card, so a shadow that is stored only when
        // drawn again is in the count on either side. The pictures themselves are not needed.
        for (int i = 0; i < 2; ++i) (void)view.renderImage();
        if (morph) {
            rig.model.setIsHovering(true);
            rig.clock.runUntilIdle();
            // Each frame has to be rendered, not just timed: a shadow is blurred when it is drawn,
            // and a transition nobody draws would put nothing in the cache to leave behind.
            for (int frame = 0; frame < 40; ++frame) {
                rig.clock.advance(16ms);
                (void)view.renderImage();
            }
            rig.advance(1000ms);
            EXPECT_FALSE(view.isAnimating());
            for (int i = 0; i < 2; ++i) (void)view.renderImage();
        }
        return engine::ShadowPainter::cacheCount();
    };
    // Compared with each other instead of with a number, so the card may change how many shadows
    // it has. The way through the transition also drew the idle pill at rest, and that must not
    // add an entry either.
    EXPECT_EQ(settledShadows(true), settledShadows(false));
}

// The pasted check mark scales in from half its size as it fades in.
TEST(PillRenders, ThePastedCheckMarkScalesInFromHalfItsSize) {
    test::PillRig rig;
    // Transcribing first, so the check mark arrives as a change of content. Both phases have the
    // same size, which leaves the mark's own growth as the thing to see.
    rig.model.setState(StatusHUDState::Transcribing);
    host::PillHUDView& view = rig.make(false);
    rig.advance(1000ms);
    rig.model.setState(StatusHUDState::Pasted);
    rig.clock.runUntilIdle();
    rig.clock.advance(100ms);
    const int early = greenWidth(view.renderImage());
    rig.advance(1000ms);
    const int settled = greenWidth(view.renderImage());
    // Makes sure the check mark was found at all before its width serves as the measure for the
    // early frame.
    EXPECT_GE(settled, 12);
    // Something green must show already after 100 ms, since a width of 0 would pass the next line
    // without proving anything.
    EXPECT_GT(early, 0);
    // For a settled width of 14 the limit is 11.9, so the early mark may be 11 pixels wide at
    // most.
    EXPECT_LE(early, 0.85 * settled) << early << " of " << settled;
}

TEST(PillRenders, SwitchingAppearanceRedrawsAtOnce) {
    test::PillRig rig;
    rig.model.setState(StatusHUDState::Recording);
    host::PillHUDView& view = rig.make(false);
    rig.advance(1000ms);
    const QImage light = crop(view);
    // The clock stands still between the crops, so a difference can only come from the switch
    // itself, and switching back has to give the very same pixels as before.
    view.setDark(true);
    EXPECT_FALSE(view.isAnimating());
    EXPECT_NE(crop(view), light);
    view.setDark(false);
    EXPECT_EQ(crop(view), light);
}

TEST(PillViews, StayInsideTheirWindowAndNeverClipTheirText) {
    // The table comes back as a fresh vector, so the cases added here stay in this test and need
    // no reference image.
    std::vector<test::PillCase> cases = test::pillCases();
    // Texts far longer than any notice carries: cut where they are meant to be, never spilling.
    const QString huge = QString(300, QLatin1Char('W'));
    // One word of 300 letters has no place to break, so it can only be shortened. The name starts
    // with "long_", which is what lets the check further down accept a cut text.
    cases.push_back({"long_compact_title", false, [huge](auto& m, auto&) {
                         test::notice(m, host::NoticeKind::Warning, huge, {}, QStringLiteral("Open Settings"));
                     }});
    cases.push_back({"long_card", false, [](auto& m, auto&) {
                         // Eighty words do wrap, so here the limit on lines is tested, in the
                         // title and in the message at once.
                         const QString words = QStringList(80, QStringLiteral("overflowing")).join(QLatin1Char(' '));
                         test::notice(m, host::NoticeKind::Error, words, words, QStringLiteral("Retry"),
                                      QStringLiteral("History"));
                     }});
    cases.push_back({"long_transcript_title", false, [huge](auto& m, auto&) {
                         test::transcript(m, huge, test::longTranscript() + test::longTranscript(), true);
                     }});
    for (const test::PillCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::PillRig rig;
        c.set(rig.model, rig.mic);
        host::PillHUDView& view = rig.make(c.dark);
        rig.advance(1000ms);

        // Nothing but the faint tail of a shadow (under 5 %) reaches past the window's edges.
        constexpr int margin = 40;
        // The canvas is 40 pixels larger than the window on each side and the painter is shifted
        // by as much. The view is painted with paintView because an image of the window's own size
        // would hide whatever falls outside it.
        QImage canvas(view.width() + 2 * margin, view.height() + 2 * margin, QImage::Format_ARGB32);
        canvas.fill(Qt::transparent);
        {
            // The braces end the painter before the pixels are read.
            QPainter p(&canvas);
            p.translate(margin, margin);
            view.paintView(p);
        }
        int strongest = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                if (!QRect(margin, margin, view.width(), view.height()).contains(x, y))
                    strongest = std::max(strongest, qAlpha(canvas.pixel(x, y)));
        // An alpha of 12 out of 255 is 4.7 %.
        EXPECT_LE(strongest, 12) << "drawn outside the window";

        // Item rectangles are measured from the content's own corner and not from the window, so
        // the card they have to stay in starts at 0, 0.
        const QRectF content(QPointF(0, 0), view.content().size);
        for (const PillItem* text : texts(view.content())) {
            SCOPED_TRACE(text->fullText.left(40).toStdString());
            // Measures the text as shown again, with the width and the number of lines its box
            // allows. The half point of tolerance in the checks takes up rounding.
            const QSizeF needed =
                engine::TextLayout::measure(text->text, text->style, text->rect.width(), text->maxLines);
            EXPECT_LE(needed.height(), text->rect.height() + 0.5) << "taller than its box";
            EXPECT_LE(needed.width(), text->rect.width() + 0.5) << "wider than its box";
            EXPECT_TRUE(content.adjusted(-0.5, -0.5, 0.5, 0.5).contains(text->rect)) << "outside its card";
            // The added cases may show less than their full text. For the others a difference
            // between text and fullText means that a text was cut which should have had room.
            const bool meantToCut = QString::fromLatin1(c.name).startsWith(QLatin1String("long_"));
            if (!meantToCut) EXPECT_EQ(text->text, text->fullText) << "cut although it fits";
        }
        // The loop above covered the texts alone; icons, buttons and marks have to stay inside the
        // card as well.
        for (const PillItem& item : view.content().items)
            EXPECT_TRUE(content.adjusted(-0.5, -0.5, 0.5, 0.5).contains(item.rect)) << int(item.kind);
    }
}

TEST(PillLayoutTest, WidthAndCornerRadiusPerPhase) {
    // The width of a text depends on the installed face, so it is measured with the size and
    // weight expected of the hint. The hint rows then demand this width plus 116: a text of 140
    // points makes a pill of 256.
    const double hint = host::pill_text::width(QStringLiteral("Press Ctrl Right to finish"), 11.5, QFont::Medium);
    const double anyKey = host::pill_text::width(QStringLiteral("Press your key to finish"), 11.5, QFont::Medium);
    struct Row {
        const char* name;
        std::function<void(host::StatusHUDModel&)> set;
        PillPhase phase;
        // A side given as 0 is not checked, for forms whose width or height follows from their
        // texts. The hover card, for example, has a fixed width of 272 and a free height.
        QSizeF size;
        double radius;
    };
    const auto recording = [](host::StatusHUDModel& m) { m.setState(StatusHUDState::Recording); };
    const Row rows[] = {
        {"idle", [](auto&) {}, PillPhase::Idle, {36, 18}, 9},
        {"recording", recording, PillPhase::Recording, {92, 28}, 14},
        {"hands-free",
         [&](auto& m) {
             recording(m);
             m.setHandsFree(true);
         },
         PillPhase::HandsFree,
         {104, 28},
         14},
        {"hands-free with the hint",
         [&](auto& m) {
             recording(m);
             m.setHandsFree(true);
             m.setHotkeyLabel(QStringLiteral("Ctrl Right"));
             m.setHandsFreeHint(true);
         },
         PillPhase::HandsFree,
         {hint + 116, 28},
         14},
        {"hands-free hint without a key",
         [&](auto& m) {
             recording(m);
             m.setHandsFree(true);
             m.setHandsFreeHint(true);
         },
         PillPhase::HandsFree,
         {anyKey + 116, 28},
         14},
        {"transcribing",
         [](auto& m) { m.setState(StatusHUDState::Transcribing); },
         PillPhase::Transcribing,
         {92, 28},
         14},
        {"pasted", [](auto& m) { m.setState(StatusHUDState::Pasted); }, PillPhase::Pasted, {92, 28}, 14},
        {"speaking", [](auto& m) { m.setIntroSpeaking(true); }, PillPhase::Speaking, {84, 28}, 14},
        {"hover, signed in",
         [](auto& m) {
             m.setIsSignedIn(true);
             m.setIsHovering(true);
         },
         PillPhase::Hover,
         {272, 0},
         18},
        {"hover, signed out", [](auto& m) { m.setIsHovering(true); }, PillPhase::Hover, {0, 32}, 16},
        {"compact notice",
         [](auto& m) { test::notice(m, host::NoticeKind::Info, QStringLiteral("Hi")); },
         PillPhase::Notice,
         {0, 32},
         16},
        {"notice card",
         [](auto& m) { test::notice(m, host::NoticeKind::Info, QStringLiteral("Hi"), QStringLiteral("there")); },
         PillPhase::Notice,
         {300, 0},
         18},
        {"transcript card",
         [](auto& m) { test::transcript(m, QStringLiteral("No text box selected"), QStringLiteral("Hi"), false); },
         PillPhase::Notice,
         {300, 0},
         18},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host::StatusHUDModel model;
        row.set(model);
        // No view and no clock are needed here: the scene is taken from the model and the layout
        // is worked out from the scene alone.
        const PillScene scene = PillScene::from(model, false);
        // The size and radius of a wrong phase would say nothing, so the test ends here if the
        // phase differs.
        ASSERT_EQ(scene.phase, row.phase);
        const host::PillContent content = PillLayout::layout(scene);
        if (row.size.width() > 0) EXPECT_DOUBLE_EQ(content.size.width(), row.size.width());
        if (row.size.height() > 0) EXPECT_DOUBLE_EQ(content.size.height(), row.size.height());
        EXPECT_DOUBLE_EQ(content.radius, row.radius);
        // The radius can also be asked for without a layout, and both ways have to give the same
        // answer.
        EXPECT_DOUBLE_EQ(PillLayout::cornerRadius(scene), row.radius);
        // Half the height makes the ends full half circles: 28 points high gives a radius of 14.
        // The idle pill's radius is fixed by its own row.
        if (content.kind == PillContentKind::Compact && scene.phase != PillPhase::Idle)
            EXPECT_DOUBLE_EQ(content.radius, content.size.height() / 2) << "the compact pill is a capsule";
    }
}

TEST(PillLayoutTest, CompactPillElements) {
    struct Row {
        const char* name;
        std::function<void(host::StatusHUDModel&)> set;
        std::vector<PillItem::Kind> kinds; // in drawing order
        QStringList shown;
    };
    using K = PillItem::Kind;
    const Row rows[] = {
        {"recording without an icon: room and the bars",
         [](auto& m) { m.setState(StatusHUDState::Recording); },
         {K::Pulse},
         {}},
        {"recording",
         [](auto& m) {
             m.setAppIcon(test::editorIcon());
             m.setState(StatusHUDState::Recording);
         },
         {K::AppIcon, K::Pulse},
         {}},
        {"hands-free: lock and bars",
         [](auto& m) {
             m.setState(StatusHUDState::Recording);
             m.setHandsFree(true);
         },
         {K::Pulse, K::Symbol},
         {}},
        {"the hint names the key",
         [](auto& m) {
             m.setState(StatusHUDState::Recording);
             m.setHandsFree(true);
             m.setHotkeyLabel(QStringLiteral("Alt Left"));
             m.setHandsFreeHint(true);
         },
         {K::Pulse, K::Symbol, K::Text},
         {QStringLiteral("Press Alt Left to finish")}},
        {"transcribing: dots", [](auto& m) { m.setState(StatusHUDState::Transcribing); }, {K::Dots}, {}},
        {"a file: fill and percent",
         [](auto& m) {
             // Zero is a progress like any other and not the absence of one: the fill and "0%"
             // have to appear, not the dots.
             m.setProgress(0);
             m.setState(StatusHUDState::Transcribing);
         },
         {K::ProgressFill, K::Text},
         {QStringLiteral("0%")}},
        {"pasted: the check", [](auto& m) { m.setState(StatusHUDState::Pasted); }, {K::Symbol}, {}},
        {"speaking: mark and bars", [](auto& m) { m.setIntroSpeaking(true); }, {K::Glyph, K::Pulse}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host::StatusHUDModel model;
        // Cleared before the row's own settings, so an application icon can appear only in a row
        // that sets one.
        model.setAppIcon(QIcon());
        row.set(model);
        const host::PillContent content = PillLayout::layout(PillScene::from(model, false));
        std::vector<K> kinds;
        for (const PillItem& item : content.items) kinds.push_back(item.kind);
        EXPECT_EQ(kinds, row.kinds);
        EXPECT_EQ(shownTexts(content), row.shown);
    }

    // The fill follows the percent, clamped, and never leaves the pill.
    for (const auto& [percent, width] : {std::pair{0, 0.0}, {50, 46.0}, {100, 92.0}, {150, 92.0}, {-3, 0.0}}) {
        // At 50 percent the fill takes half of 92, which is 46. A value of 150 counts as 100 and
        // -3 as 0.
        host::StatusHUDModel model;
        model.setProgress(percent);
        model.setState(StatusHUDState::Transcribing);
        const host::PillContent content = PillLayout::layout(PillScene::from(model, false));
        // The fill has to exist in each case, even with a width of 0, because its rectangle is
        // read without asking whether it was found.
        EXPECT_DOUBLE_EQ(content.find(K::ProgressFill)->rect.width(), width) << percent;
    }
}

TEST(PillLayoutTest, HoverCardForms) {
    // The comma in "12,345" comes from the default locale, which is therefore fixed here.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Row {
        const char* name;
        bool signedIn;
        QString key;
        bool canPaste;
        QStringList lines;
        std::vector<PillControl> controls;
    };
    const Row rows[] = {
        {"with the key",
         true,
         QStringLiteral("Ctrl Right"),
         true,
         {QStringLiteral("Hold Ctrl Right to dictate"), QStringLiteral("12,345 words · 2m saved")},
         {PillControl::OpenDashboard, PillControl::PasteLast}},
        {"without the key",
         true,
         QString(),
         false,
         {QStringLiteral("12,345 words dictated"), QStringLiteral("2m saved")},
         {PillControl::OpenDashboard}},
        {"signed out",
         false,
         QStringLiteral("Ctrl Right"),
         true,
         {QStringLiteral("Sign in to start dictating")},
         {PillControl::OpenDashboard}},
    };
    // The signed-out row has both a key and something to paste, yet shows neither: being signed
    // out decides the form before the other values are looked at.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host::StatusHUDModel model;
        model.setIsSignedIn(row.signedIn);
        model.setHotkeyLabel(row.key);
        model.setTotalWords(12345);
        // 90 seconds are one and a half minutes, which round up to the "2m" the rows expect.
        model.setSavedSeconds(90);
        model.setCanPasteLast(row.canPaste);
        model.setIsHovering(true);
        const host::PillContent content = PillLayout::layout(PillScene::from(model, false));
        EXPECT_EQ(shownTexts(content), row.lines);
        // Buttons are collected in item order, so the comparison fixes their order along with
        // their presence.
        std::vector<PillControl> controls;
        for (const PillItem& item : content.items)
            if (item.kind == PillItem::Kind::Button) controls.push_back(item.control);
        EXPECT_EQ(controls, row.controls);
    }
    // Sets the C locale for the tests that follow. The checks before it let the test go on after a
    // failure, so this line is reached then too.
    QLocale::setDefault(QLocale::c());
}

TEST(PillLayoutTest, NoticeForms) {
    using K = PillItem::Kind;
    // The first fields go into the notice, the last two are what the layout has to make of it. The
    // rows show the rule: a title, alone or with one action, stays compact; a message or a second
    // action makes a card; the transcript style gives its own card whatever the message holds.
    struct Row {
        const char* name;
        host::NoticeKind kind;
        bool transcript;
        QString message;
        std::optional<QString> action, secondary;
        std::optional<QString> symbol;
        PillContentKind form;
        // Left empty, it means that the row makes no claim about a glyph.
        QString glyph; // a symbol name, or "mark"
    };
    const auto none = std::nullopt;
    const QString retry = QStringLiteral("Retry"), history = QStringLiteral("History");
    const Row rows[] = {
        {"title only",
         host::NoticeKind::Error,
         false,
         {},
         none,
         none,
         none,
         PillContentKind::CompactNotice,
         QStringLiteral("exclamationmark.triangle.fill")},
        {"title and action",
         host::NoticeKind::Warning,
         false,
         {},
         retry,
         none,
         none,
         PillContentKind::CompactNotice,
         QStringLiteral("exclamationmark.circle.fill")},
        {"a message", host::NoticeKind::Info, false, QStringLiteral("m"), none, none, none, PillContentKind::NoticeCard,
         QStringLiteral("info.circle.fill")},
        {"a secondary action",
         host::NoticeKind::Success,
         false,
         {},
         none,
         history,
         none,
         PillContentKind::NoticeCard,
         QStringLiteral("checkmark.circle.fill")},
        {"its own symbol",
         host::NoticeKind::Warning,
         false,
         {},
         none,
         none,
         QStringLiteral("timer"),
         PillContentKind::CompactNotice,
         QStringLiteral("timer")},
        {"the brand ignores a symbol",
         host::NoticeKind::Vesk,
         false,
         {},
         none,
         none,
         QStringLiteral("timer"),
         PillContentKind::CompactNotice,
         QStringLiteral("mark")},
        {"a transcript, even empty",
         host::NoticeKind::Info,
         true,
         {},
         none,
         none,
         none,
         PillContentKind::TranscriptCard,
         QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host::StatusHUDModel model;
        test::notice(model, row.kind, QStringLiteral("Title"), row.message, row.action, row.secondary, row.symbol);
        // The style is changed directly because the transcript helper would add a Copy button, and
        // this row expects no action.
        if (row.transcript) {
            host::PillNotice transcript = model.notice();
            transcript.style = host::NoticeStyle::Transcript;
            model.setNotice(transcript);
        }
        const host::PillContent content = PillLayout::layout(PillScene::from(model, false));
        EXPECT_EQ(content.kind, row.form);
        // The brand mark and a symbol are items of different kinds and exclude each other, so the
        // absence of a symbol is checked as well.
        if (row.glyph == QLatin1String("mark")) {
            ASSERT_NE(content.find(K::Glyph), nullptr);
            EXPECT_EQ(content.find(K::Symbol), nullptr);
        } else if (!row.glyph.isEmpty()) {
            ASSERT_NE(content.find(K::Symbol), nullptr);
            EXPECT_EQ(content.find(K::Symbol)->symbol, row.glyph);
        }
        // Compares presence on both sides, so a button that appears without having been asked for
        // fails as much as a missing one.
        EXPECT_EQ(content.button(PillControl::Action) != nullptr, row.action.has_value());
        EXPECT_EQ(content.button(PillControl::SecondaryAction) != nullptr, row.secondary.has_value());
        const bool card = row.form != PillContentKind::CompactNotice;
        EXPECT_EQ(content.button(PillControl::Dismiss) != nullptr, card) << "only the cards can be closed";
    }

    // A very long title keeps the compact notice on one line, at most 420 points wide.
    host::StatusHUDModel model;
    test::notice(model, host::NoticeKind::Info, QString(200, QLatin1Char('m')), {}, QStringLiteral("Open"));
    const host::PillContent wide = PillLayout::layout(PillScene::from(model, false));
    // Equal, not merely at most: 200 letters are far too wide, so the notice has to use its full
    // width before it shortens the title. The ellipsis at the end shows that the title was cut and
    // not just clipped.
    EXPECT_EQ(wide.size.width(), PillLayout::compactNoticeMaxWidth);
    EXPECT_TRUE(shownTexts(wide).first().endsWith(QChar(0x2026)));

    // The transcript card's hint: "Press" only without a secondary button; Ctrl stands for ⌘.
    test::transcript(model, QStringLiteral("No text box selected"), QStringLiteral("hi"), false);
    host::PillContent card = PillLayout::layout(PillScene::from(model, false));
    EXPECT_EQ(shownTexts(card), (QStringList{QStringLiteral("No text box selected"), QStringLiteral("Press"),
                                             QStringLiteral("to paste")}));
    QStringList keys;
    // The keys of the hint are items of their own kind, which is why they are missing from the
    // texts above and are collected here.
    for (const PillItem& item : card.items)
        if (item.kind == K::KeyCap) keys.append(item.text);
    EXPECT_EQ(keys, (QStringList{QStringLiteral("Ctrl"), QStringLiteral("V")}));
    model.setNoticeActionDone(true);
    // The layout is a snapshot, so the card has to be laid out again to show a change in the
    // model. The button keeps its control and changes its label, symbol and state.
    card = PillLayout::layout(PillScene::from(model, false));
    EXPECT_EQ(card.button(PillControl::Action)->text, QStringLiteral("Copied"));
    EXPECT_EQ(card.button(PillControl::Action)->symbol, QStringLiteral("checkmark"));
    EXPECT_FALSE(card.button(PillControl::Action)->enabled) << "takes no more clicks";
    // With true the card gets its second button, and the hint has to do without "Press" to make
    // room for it.
    test::transcript(model, QStringLiteral("Auto-paste is off"), QStringLiteral("hi"), true);
    EXPECT_FALSE(shownTexts(PillLayout::layout(PillScene::from(model, false))).contains(QStringLiteral("Press")));
}

TEST(PillLayoutTest, ATranscriptScrollsOnlyPastItsViewport) {
    // The width left for text between the card's two margins; the height has to be measured with
    // it for lines to break as they do in the card.
    const double width = PillLayout::cardWidth - 2 * PillLayout::cardMargin;
    int lines = 1;
    // Asks whether one line more would still fit, and counts up while it does. If six lines fit
    // and seven do not, it ends with 6, the largest number that needs no scrolling.
    while (PillLayout::transcriptHeight(QStringList(lines + 1, QStringLiteral("line")).join(QLatin1Char('\n')), width)
           <= PillLayout::transcriptViewport)
        ++lines;
    // Keeps the test from passing on a viewport that holds next to nothing.
    ASSERT_GE(lines, 4);
    // Tests the two sides of the limit: the last number of lines that fits and the first that does
    // not.
    for (const auto& [count, scrolls] : {std::pair{lines, false}, {lines + 1, true}}) {
        host::StatusHUDModel model;
        test::transcript(model, QStringLiteral("t"), QStringList(count, QStringLiteral("line")).join(QLatin1Char('\n')),
                         false);
        const PillItem* text = PillLayout::layout(PillScene::from(model, false)).find(PillItem::Kind::Transcript);
        EXPECT_EQ(text->scrolls, scrolls) << count;
        EXPECT_LE(text->rect.height(), PillLayout::transcriptViewport);
    }
}

TEST(PillFormats, WordsAndSavedTime) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Below 100000 the number is written out with separators, from there on in thousands. These
    // are rounded and not cut off: 999999 becomes 1000k, while 123456 becomes 123k.
    const std::pair<qint64, const char*> words[] = {
        {0, "0"},         {999, "999"},     {12345, "12,345"}, {99999, "99,999"},
        {100000, "100k"}, {123456, "123k"}, {100500, "100k"},  {999999, "1000k"},
    };
    for (const auto& [count, text] : words)
        EXPECT_EQ(host::pill_text::formatWords(count), QLatin1String(text)) << count;
    // Under an hour the time is in whole minutes, with halves going up: 30 s give 1m and 3570 s
    // give 60m. Then come hours with one decimal, and from ten hours on without. The seconds
    // choose the form before rounding, so 35999 reads "10.0h" and 36000 reads "10h".
    const std::pair<qint64, const char*> saved[] = {
        {0, "0m"},     {29, "0m"},     {30, "1m"},     {89, "1m"},       {90, "2m"},     {3570, "60m"},
        {3599, "60m"}, {3600, "1.0h"}, {5400, "1.5h"}, {35999, "10.0h"}, {36000, "10h"}, {55800, "16h"},
    };
    for (const auto& [seconds, text] : saved)
        EXPECT_EQ(host::pill_text::formatSaved(seconds), QLatin1String(text)) << seconds;
    QLocale::setDefault(QLocale::c());
}

TEST(PillMarks, BarsDotsAndTheBrandMark) {
    EXPECT_DOUBLE_EQ(host::RecordingPulse::barHeight(0), 4);
    EXPECT_DOUBLE_EQ(host::RecordingPulse::barHeight(1), host::RecordingPulse::rowHeight);
    // The height grows evenly from 4 to the row's height of 16, so half the level adds half of 12
    // and gives 10.
    EXPECT_DOUBLE_EQ(host::RecordingPulse::barHeight(0.5), 10);
    EXPECT_EQ(host::RecordingPulse::size(5), QSizeF(25, 16));

    // A wave from left to right: each dot starts 0.15 s after its neighbour and never stops.
    EXPECT_DOUBLE_EQ(host::ProcessingDots::lift(1, 150ms), 0);
    EXPECT_GT(host::ProcessingDots::lift(1, 300ms), 0);
    // A dot rises for 450 ms and falls for as long. The dot at index 2 starts 300 ms late and
    // reaches its top at 750 ms.
    EXPECT_NEAR(host::ProcessingDots::lift(0, 450ms), 1, 1e-6);
    EXPECT_NEAR(host::ProcessingDots::lift(2, 750ms), 1, 1e-6);
    EXPECT_NEAR(host::ProcessingDots::lift(0, 900ms), 0, 1e-6);
    // An hour is exactly 4000 rounds of 0.9 s, so 450 ms later the first dot is at its top again
    // and no error has built up.
    EXPECT_NEAR(host::ProcessingDots::lift(0, 3600s + 450ms), 1, 1e-6);

    const auto bounds = [](QRectF rect) { return host::VeskMarkShape::path(rect).boundingRect(); };
    // The mark is taller than wide: a square or a wide rectangle limits it by the height, a
    // tall one by the width; always in proportion and centred.
    const QRectF square = bounds(QRectF(0, 0, 100, 100));
    EXPECT_NEAR(square.height(), 100, 0.01);
    // The mark's sides relate as 3.571 to 3.866, so at a height of 100 it is about 92.4 wide.
    EXPECT_NEAR(square.width(), 100 * 3.571 / 3.866, 0.05);
    EXPECT_NEAR(square.center().x(), 50, 0.01);
    EXPECT_NEAR(square.center().y(), 50, 0.01);
    const QRectF tall = bounds(QRectF(0, 0, 35.71, 1000));
    EXPECT_NEAR(tall.width(), 35.71, 0.05);
    // Here the width decides: 35.71 wide gives 38.66 high, and the rest of the 1000 is split
    // evenly above and below.
    EXPECT_NEAR(tall.height(), 38.66, 0.01);
    EXPECT_NEAR(tall.center().y(), 500, 0.01);
    const QRectF wide = bounds(QRectF(0, 0, 1000, 38.66));
    EXPECT_NEAR(wide.height(), 38.66, 0.01);
    EXPECT_NEAR(wide.width(), 35.71, 0.05);
    EXPECT_NEAR(wide.center().x(), 500, 0.01);
    // A rectangle without width has no scale to draw at and gives an empty path.
    EXPECT_TRUE(host::VeskMarkShape::path(QRectF(0, 0, 0, 10)).isEmpty());
    EXPECT_NEAR(host::VeskGlyph::frame(9).width(), 9 * 0.9237, 0.001);
}

TEST(PillView, ClicksRunWhatTheirControlSays) {
    test::PillRig rig;
    host::PillHUDView& view = rig.make();
    QStringList ran;
    QObject::connect(&view, &host::PillHUDView::onTapPill, [&] { ran.append(QStringLiteral("tap")); });
    QObject::connect(&view, &host::PillHUDView::onAction,
                     [&](qint64 id) { ran.append(QStringLiteral("action %1").arg(id)); });
    QObject::connect(&view, &host::PillHUDView::onSecondaryAction,
                     [&](qint64 id) { ran.append(QStringLiteral("secondary %1").arg(id)); });
    QObject::connect(&view, &host::PillHUDView::onDismiss,
                     [&](qint64 id) { ran.append(QStringLiteral("dismiss %1").arg(id)); });
    QObject::connect(&view, &host::PillHUDView::onPasteLast, [&] { ran.append(QStringLiteral("paste")); });
    QObject::connect(&view, &host::PillHUDView::onOpenDashboard, [&] { ran.append(QStringLiteral("dashboard")); });
    // Sends a press and a release straight to the view, so the signals have run by the time it
    // returns. The release reports no button as held, as Qt does once the button is up.
    const auto click = [&](QPointF at) {
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, view.mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(&view, &event);
        }
    };
    // A button's rectangle is measured from the content's corner, and the content sits centred on
    // the surface. With the surface centred at (150, 100) and content of 272 by 80, that corner is
    // at (14, 60). The position comes from the settled surface, so the pill should be at rest
    // before it is clicked.
    const auto centreOf = [&](PillControl control) {
        const QRectF surface = view.surfaceRect();
        const host::PillContent& content = view.content();
        const QPointF origin = surface.center() - QPointF(content.size.width() / 2, content.size.height() / 2);
        return content.button(control)->rect.center() + origin;
    };
    const auto settle = [&] { rig.advance(1000ms); };

    click(view.surfaceRect().center());
    EXPECT_EQ(ran, QStringList{QStringLiteral("tap")}) << "the idle pill opens the card";
    ran.clear();
    for (auto state : {StatusHUDState::Recording, StatusHUDState::Transcribing, StatusHUDState::Pasted}) {
        rig.model.setState(state);
        settle();
        click(view.surfaceRect().center());
    }
    EXPECT_TRUE(ran.isEmpty()) << "a busy pill does nothing";
    // Back to idle first, since the hover card belongs to the idle pill and would not show over a
    // busy one.
    rig.model.setState(StatusHUDState::Idle);

    rig.model.setIsSignedIn(true);
    rig.model.setCanPasteLast(true);
    rig.model.setIsHovering(true);
    settle();
    click(centreOf(PillControl::PasteLast));
    click(centreOf(PillControl::OpenDashboard));
    // A place on the card without a control. It must run nothing, not even the tap of the idle
    // pill, so the list below has just two entries.
    click(view.surfaceRect().topLeft() + QPointF(20, 10));
    EXPECT_EQ(ran, (QStringList{QStringLiteral("paste"), QStringLiteral("dashboard")}));
    ran.clear();
    // A right click on the card asks for the tray's menu where it is; a left click does not,
    // nor does a right click beside the card or on the idle pill.
    QList<QPoint> menus;
    QObject::connect(&view, &host::PillHUDView::cardMenuRequested, [&](QPoint at) { menus.append(at); });
    // Only a press and no release, because the menu is asked for as soon as the button goes down.
    const auto pressWith = [&](QPointF at, Qt::MouseButton button) {
        QMouseEvent event(QEvent::MouseButtonPress, at, view.mapToGlobal(at), button, button, Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
    };
    const QPointF onCard = view.surfaceRect().topLeft() + QPointF(20, 10);
    pressWith(onCard, Qt::RightButton);
    pressWith(onCard, Qt::LeftButton);
    pressWith(view.surfaceRect().topLeft() - QPointF(5, 5), Qt::RightButton);
    // Exactly one request, in screen coordinates, which is where a menu has to be opened.
    EXPECT_EQ(menus, QList<QPoint>{view.mapToGlobal(onCard).toPoint()});
    rig.model.setIsHovering(false);
    settle();
    pressWith(view.surfaceRect().center(), Qt::RightButton);
    EXPECT_EQ(menus.size(), 1);

    test::notice(rig.model, host::NoticeKind::Error, QStringLiteral("Dictation failed"), QStringLiteral("Offline"),
                 QStringLiteral("Retry"), QStringLiteral("History"));
    settle();
    // The helper gives the notice its id, so it can be read only after the notice is set.
    const qint64 id = rig.model.notice().id;
    click(centreOf(PillControl::Dismiss));
    EXPECT_TRUE(ran.isEmpty()) << "the close button takes no clicks until the pointer is on the card";
    rig.model.setNoticeHovered(true);
    settle();
    // The view only reports these clicks and leaves the notice in place, which is why three in a
    // row reach the same card and carry the same id.
    click(centreOf(PillControl::Action));
    click(centreOf(PillControl::SecondaryAction));
    click(centreOf(PillControl::Dismiss));
    EXPECT_EQ(ran, (QStringList{QStringLiteral("action %1").arg(id), QStringLiteral("secondary %1").arg(id),
                                QStringLiteral("dismiss %1").arg(id)}));
    ran.clear();

    // A press that ends elsewhere runs nothing.
    const QPointF retry = centreOf(PillControl::Action);
    QMouseEvent press(QEvent::MouseButtonPress, retry, view.mapToGlobal(retry), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
    // Lets go at a point in the window that is off the button. Whether this stayed without effect
    // is seen in the check at the end of the test, as the list is not emptied in between.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), view.mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &release);

    test::transcript(rig.model, QStringLiteral("No text box selected"), QStringLiteral("Hello"), false);
    rig.model.setNoticeActionDone(true);
    settle();
    click(centreOf(PillControl::Action));
    EXPECT_TRUE(ran.isEmpty()) << "\"Copied\" takes no clicks";
}

TEST(PillView, ALongTranscriptScrollsWithTheWheelWithinItsText) {
    test::PillRig rig;
    test::transcript(rig.model, QStringLiteral("No text box selected"),
                     test::longTranscript() + QLatin1Char(' ') + test::longTranscript(), false);
    host::PillHUDView& view = rig.make();
    const PillItem* text = view.content().find(PillItem::Kind::Transcript);
    // Without scrolling there would be nothing to turn the wheel on, and the pointer is used in
    // the next lines, so the test ends here if either is missing.
    ASSERT_TRUE(text && text->scrolls);
    const QRectF surface = view.surfaceRect();
    // A settled card fills its surface, so the surface's corner serves as the origin of the item's
    // rectangle.
    const QPointF inside = surface.topLeft() + text->rect.center();
    const auto wheel = [&](int pixels) {
        // Sends both forms of a wheel event, the exact pixels and the angle, which is eight times
        // as large here. The expected scroll of 30 for 30 pixels shows that the pixels are what
        // counts.
        QWheelEvent event(inside, view.mapToGlobal(inside), QPoint(0, pixels), QPoint(0, pixels * 8), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &event);
    };
    // A negative delta moves towards the end of the text, so the scroll position grows.
    wheel(-30);
    EXPECT_DOUBLE_EQ(view.transcriptScroll(), 30);
    // Far more than the text is long: the position has to stop where the end of the text and the
    // room after it meet the bottom of the viewport. With a text of 200, room of 10 and a viewport
    // of 120, that would be 90.
    wheel(-10000);
    EXPECT_DOUBLE_EQ(view.transcriptScroll(),
                     text->contentHeight + PillLayout::transcriptTrailingRoom - PillLayout::transcriptViewport);
    wheel(10000);
    EXPECT_DOUBLE_EQ(view.transcriptScroll(), 0);
}

// A screen reader meets a notice as an alert named by its texts (the announcement itself is
// heard over the bus in the desktop test), and can press its buttons; the pill never takes the
// focus for it.
TEST(PillView, ANoticeIsAnAlertWithButtonsAScreenReaderPresses) {
    test::PillRig rig;
    host::PillHUDView& view = rig.make();
    // Asked for once and kept for the whole test, so its role, name and children have to follow
    // the model and must not be fixed when it is created.
    QAccessibleInterface* pill = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(pill, nullptr);
    EXPECT_NE(pill->role(), QAccessible::AlertMessage) << "the idle pill is no alert";

    QStringList ran;
    QObject::connect(&view, &host::PillHUDView::onAction, [&](qint64) { ran.append(QStringLiteral("retry")); });
    QObject::connect(&view, &host::PillHUDView::onSecondaryAction,
                     [&](qint64) { ran.append(QStringLiteral("history")); });
    QObject::connect(&view, &host::PillHUDView::onDismiss, [&](qint64) { ran.append(QStringLiteral("dismiss")); });
    test::notice(rig.model, host::NoticeKind::Error, QStringLiteral("Dictation failed"), QStringLiteral("Offline"),
                 QStringLiteral("Retry"), QStringLiteral("History"));
    rig.advance(1000ms);
    EXPECT_EQ(pill->role(), QAccessible::AlertMessage);
    EXPECT_TRUE(pill->text(QAccessible::Name).contains(QStringLiteral("Dictation failed")));
    EXPECT_TRUE(pill->text(QAccessible::Name).contains(QStringLiteral("Offline")));
    EXPECT_FALSE(pill->state().focusable);
    EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);

    QStringList names;
    // Walks the buttons as a reader would and checks that each leads back to its place and its
    // parent, since a reader moves in both directions.
    for (int i = 0; i < pill->childCount(); ++i) {
        QAccessibleInterface* button = pill->child(i);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->role(), QAccessible::PushButton);
        EXPECT_EQ(pill->indexOfChild(button), i);
        EXPECT_EQ(button->parent(), pill);
        names << button->text(QAccessible::Name);
    }
    // The close button is offered although the pointer is not on the card. A mouse click on it
    // would do nothing in this state, but someone using a reader has no pointer to bring there.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Retry"), QStringLiteral("History"), QStringLiteral("Dismiss")}));
    for (int i = 0; i < pill->childCount(); ++i) {
        QAccessibleActionInterface* press = pill->child(i)->actionInterface();
        ASSERT_NE(press, nullptr);
        ASSERT_EQ(press->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        // Runs through the same signals as a click with the mouse, one for each button in the
        // order of their names.
        press->doAction(QAccessibleActionInterface::pressAction());
    }
    EXPECT_EQ(ran, (QStringList{QStringLiteral("retry"), QStringLiteral("history"), QStringLiteral("dismiss")}));

    // The role has to go with the notice, or the idle pill would go on being met as an alert.
    rig.model.setState(StatusHUDState::Idle);
    rig.advance(1000ms);
    EXPECT_NE(pill->role(), QAccessible::AlertMessage);
}

// Recording and transcribing are notifications (AT-SPI readers speak an alert or notification
// as it becomes showing, which the desktop test hears over the bus), and a notice reads its title
// and body as sentences and says where its Retry is, as the pill takes no focus.
TEST(PillView, ItsStatesAreNotificationsAndANoticeReadsAsSentences) {
    test::PillRig rig;
    host::PillHUDView& view = rig.make();
    QAccessibleInterface* pill = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(pill, nullptr);

    const struct {
        StatusHUDState state;
        const char* said;
    } states[] = {{StatusHUDState::Recording, "Recording"}, {StatusHUDState::Transcribing, "Transcribing"}};
    for (const auto& c : states) {
        SCOPED_TRACE(c.said);
        rig.model.setState(c.state);
        // Shorter than the second used elsewhere: what a reader is told has to follow the state
        // without waiting for a transition to end.
        rig.advance(100ms);
        EXPECT_EQ(pill->role(), QAccessible::Notification);
        EXPECT_TRUE(pill->text(QAccessible::Name).startsWith(QLatin1String(c.said)));
        EXPECT_FALSE(pill->state().focusable);
    }

    test::notice(rig.model, host::NoticeKind::Error, QStringLiteral("Dictation failed"), QStringLiteral("Offline"),
                 QStringLiteral("Retry"), QStringLiteral("History"));
    rig.advance(1000ms);
    EXPECT_EQ(pill->role(), QAccessible::AlertMessage);
    // Title and message come without a full stop and get one each, so they are read with a pause
    // between them. The last sentence is made from the notice's Retry and History buttons.
    EXPECT_EQ(pill->text(QAccessible::Name),
              QStringLiteral("Dictation failed. Offline. Retry it from History in the VeskVoice window."));
}
