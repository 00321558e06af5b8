// The setup pages' pieces: key names as the caps show them, the practice totals, the progress
// bar on the fake clock, the caps' sizes and light, the brand mark's pixels, the frame's drag
// area and language pill, and their renders.
#include "app/glass/kit_test_support.h"

#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/view/auth/setup_kit.h"
#include "app/view_model/services/app_window.h"
#include "engine/plugins/window_manager.h"
#include "support/reference_image.h"

#include <QPainter>

#include <cmath>
#include "support/mains/main_setup.h"
#include "support/test_fonts.h"

// Checks the setup widgets on their own, without an account or a server. Plain functions such as
// key names, speed and pill texts are run over tables of rows; widgets are placed in the window of
// KitTest and moved along on its clock; painting is checked by single pixels or against reference
// images. One piece of state is shared by the whole process: the progress bar remembers the value
// last shown, so the test that needs its untouched start must run first. Bars made later, also
// those inside a shell, grow from wherever the one before them ended.
VESK_TEST_MAIN(.afterApplication = vesk::test::registerDisplayFonts);

using namespace vesk;
using namespace std::chrono_literals;

namespace {

class SetupKitTest : public test::KitTest {};

void expectMatchesReference(const QImage& rendered, const QString& name) {
    EXPECT_TRUE(test::matchesReferenceImage(rendered, QStringLiteral("app/setup_kit/reference/") + name));
}

// Fast at first, slow at the end: at half time it gives 1 - 0.5^3 = 0.875.
double easeOutCubic(double t) { return 1 - std::pow(1 - t, 3); }

// Declared first: the bar's memory lives for the whole run, and this test needs its start.
TEST_F(SetupKitTest, EachBarGrowsFromTheOneShownBeforeItForTheWholeRun) {
    ASSERT_FALSE(SetupProgressBar::lastShown()) << "no bar may be made before this test";
    auto* first = place(new SetupProgressBar(0.5));
    EXPECT_DOUBLE_EQ(first->value(), 0.5) << "the run's first bar stands still at its own value";
    runFor(100ms);
    EXPECT_DOUBLE_EQ(first->value(), 0.5);

    // Made after a bar at 0.5, so it starts there and not at its own 0.75.
    auto* second = place(new SetupProgressBar(0.75));
    EXPECT_DOUBLE_EQ(second->from(), 0.5);
    EXPECT_DOUBLE_EQ(second->value(), 0.5);
    advance(350ms);
    // 0.5 + 0.25 * 0.875 is about 0.719. The tolerance leaves room for a last frame that falls
    // slightly before the half.
    EXPECT_NEAR(second->value(), 0.5 + 0.25 * easeOutCubic(0.5), 0.01) << "ease-out cubic over 700 ms";
    runFor(350ms);
    EXPECT_DOUBLE_EQ(second->value(), 0.75);

    // A page rebuilt with another value: the next page grows from that value, this bar from where it stands.
    second->setProgress(0.9);
    // The memory changes with the call, before the bar has moved at all.
    EXPECT_EQ(SetupProgressBar::lastShown(), 0.9);
    // from() stays what it was when the bar was built, although this run goes from 0.75 to 0.9.
    EXPECT_DOUBLE_EQ(second->from(), 0.5);
    runFor(700ms);
    EXPECT_DOUBLE_EQ(second->value(), 0.9);

    // The rows build on each other through the bar's memory. 0.0 starts at the 0.9 left above and
    // is held at 0.02; 1.5 starts at that 0.02 and is held at 1; 0.3 then starts at 1 and shrinks.
    struct Row {
        double progress;
        double from; // clamped to 0.02 .. 1
    } rows[] = {{0.0, 0.9}, {1.5, 0.02}, {0.3, 1.0}};
    for (const Row& r : rows) {
        auto* bar = place(new SetupProgressBar(r.progress));
        EXPECT_DOUBLE_EQ(bar->from(), r.from) << r.progress;
        // One full run of the animation, so the value below is the final one.
        runFor(700ms);
        EXPECT_DOUBLE_EQ(bar->value(), std::clamp(r.progress, 0.02, 1.0)) << r.progress;
    }
}

// The name is read without regard to case, and an ending of _left or _right becomes the side. The
// cmd key reads "super", and an empty rest reads "key". A name without a label of its own stays
// whole: page_up keeps its underscore.
TEST(KeySpecTest, StoredNamesReadAsGlyphLabelAndSide) {
    struct Row {
        const char* name;
        const char* glyph;
        const char* label;
        const char* side;
        const char* inlineText;
    } rows[] = {
        {"cmd_right", "", "super", "right", "super (right)"},
        {"Alt_Left", "", "alt", "left", "alt (left)"},
        {"CTRL_RIGHT", "", "ctrl", "right", "ctrl (right)"},
        {"shift_left", "\u21E7", "shift", "left", "shift (left)"},
        {"fn", "\U0001F310", "fn", "", "fn"},
        {"caps_lock", "\u21EA", "caps lock", "", "caps lock"},
        {"escape", "", "esc", "", "esc"},
        {"f5", "", "f5", "", "f5"},
        {"F12", "", "f12", "", "f12"},
        {"page_up", "", "page_up", "", "page_up"},
        {"", "", "key", "", "key"},
        {"_right", "", "key", "right", "key (right)"},
        {"fn_left", "\U0001F310", "fn", "", "fn"}, // fn has no side
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const KeySpec spec = KeySpec::of(QString::fromUtf8(r.name));
        EXPECT_EQ(spec.glyph, QString::fromUtf8(r.glyph));
        EXPECT_EQ(spec.label, QString::fromUtf8(r.label));
        EXPECT_EQ(spec.side, QString::fromUtf8(r.side));
        // The side goes in brackets behind the label and is left out, brackets included, when
        // there is none.
        EXPECT_EQ(spec.inlineText(), QString::fromUtf8(r.inlineText));
    }
}

TEST(SetupStatsTest, SpeedNeedsWordsAndMoreThan800WholeMilliseconds) {
    // The speed is words divided by minutes, from whole milliseconds: 12 words in 6 s are 12 / 0.1
    // = 120, and 30 words in 90 s are 30 / 1.5 = 20. Without data it is 0, which also keeps a tiny
    // duration from giving a huge speed.
    struct Row {
        int words;
        std::chrono::microseconds duration;
        bool hasData;
        double wpm;
    } rows[] = {
        {12, 800ms, false, 0},
        {12, 800999us, false, 0}, // still 800 whole milliseconds
        {12, 801ms, true, 12 / (801 / 60000.0)},
        {0, 6s, false, 0},
        {12, 6s, true, 120},
        {30, 90s, true, 20},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.words << " words over " << r.duration.count() << " us");
        const SetupStats stats{r.words, r.duration};
        EXPECT_EQ(stats.hasData(), r.hasData);
        EXPECT_DOUBLE_EQ(stats.wordsPerMinute(), r.wpm);
    }
}

TEST_F(SetupKitTest, CapsAt84AreSquareUpToSixCharactersAndLightIn140Ms) {
    // The label's length decides, not the stored name's: "shift" has five characters and stays
    // square. "caps lock" has nine and gets 84 * 1.35 = 113.4.
    struct Row {
        const char* name;
        double width;
    } rows[] = {{"cmd_left", 84}, {"alt_right", 84}, {"shift_left", 84}, {"caps_lock", 113.4}, {"volume_up", 113.4},
                {"f5", 84}};
    for (const Row& r : rows)
        EXPECT_NEAR(SetupKeycap::boxFor(KeySpec::of(r.name), 84).width(), r.width, 1e-9) << r.name;

    auto* cap = place(new SetupKeycap(KeySpec::of("shift_left"), false));
    EXPECT_EQ(cap->sizeHint(), QSize(84, 84));
    // All measures are shares of the cap's size of 84: the glyph 0.24, the label 0.15, the side
    // 0.11 and the corner 0.21.
    EXPECT_NEAR(cap->glyphStyle().pixelSize, 20.16, 1e-9);
    EXPECT_NEAR(cap->labelStyle().pixelSize, 12.6, 1e-9);
    EXPECT_NEAR(cap->sideStyle().pixelSize, 9.24, 1e-9);
    EXPECT_NEAR(cap->cornerRadius(), 17.64, 1e-9);
    // t runs from 0 at rest to 1 when fully lit; scale, colours and glass are read from it.
    EXPECT_EQ(cap->t(), 0);

    cap->setPressed(true);
    advance(70ms);
    // The last frame before half-time, on the ease-out: ahead of a linear run.
    EXPECT_GT(cap->t(), 0.5);
    EXPECT_LT(cap->t(), engine::curves::easeOut(0.5) + 0.01);
    // The second half of the 140 ms, after which t must be exactly 1.
    runFor(70ms);
    EXPECT_EQ(cap->t(), 1);
    EXPECT_DOUBLE_EQ(cap->scale(), 0.96);
    EXPECT_EQ(cap->labelStyle().color, QColor(Qt::white));
    EXPECT_EQ(cap->recipe(), VeskGlass::keyLit());
    cap->setPressed(false);
    runFor(140ms);
    EXPECT_EQ(cap->t(), 0);
    EXPECT_EQ(cap->labelStyle().color, QColor::fromRgba(0xFF323232));

    auto* lit = place(new SetupKeycap(KeySpec::of("alt_right"), true));
    EXPECT_EQ(lit->t(), 1) << "a cap first shown pressed starts lit";
    // The chip in a line of text follows the same rule as the cap: lit at once when made pressed,
    // back at rest after 140 ms.
    auto* chip = place(new InlineKeyChip(QStringLiteral("ctrl (right)"), true));
    EXPECT_EQ(chip->t(), 1);
    chip->setPressed(false);
    runFor(140ms);
    EXPECT_EQ(chip->t(), 0);
    EXPECT_EQ(chip->labelStyle().color, QColor(Qt::black));
}

TEST(VeskMarkTest, ThreeBarsWithTwoRoundedCornersEach) {
    // u = 10 px: bars at x 0, 12.857 and 25.714, the first 29.02 high, the second full, the third from 8.39.
    const QSizeF size = VeskMarkPainter::sizeFor(38.66);
    // The third bar starts at 25.714 and is one u of 10 px wide, which gives the total width.
    EXPECT_NEAR(size.width(), 35.71, 1e-9);
    // 35.71 by 38.66 rounds to 36 by 39; one pixel more each way keeps the outer edges inside the
    // image.
    QImage image(size.toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in a block of its own, so it has finished before the pixels are read.
        QPainter p(&image);
        VeskMarkPainter(Qt::black).paint(p, size);
    }
    const auto alpha = [&](int x, int y) { return qAlpha(image.pixel(x, y)); };
    // The points follow from the bars' places: x 11 lies in the gap between 10 and 12.857, y 31 is
    // below the first bar's 29.02, and y 5 is above the third bar's start at 8.39.
    struct Row {
        const char* what;
        int x, y;
        bool filled;
    } rows[] = {
        {"first bar", 5, 15, true},
        {"first bar's square top-left corner", 0, 0, true},
        {"first bar's rounded top-right corner", 9, 0, false},
        {"first bar's square bottom-right corner", 9, 28, true},
        {"first bar's rounded bottom-left corner", 0, 28, false},
        {"below the first bar", 5, 31, false},
        {"gap between the first two bars", 11, 15, false},
        {"second bar at the bottom, by its square corner", 21, 37, true},
        {"above the third bar", 30, 5, false},
        {"third bar", 30, 20, true},
        {"third bar's square bottom-right corner", 34, 37, true},
    };
    // Filled means an alpha above 200, and the next loop wants empty points below 60. A pixel in
    // between, half covered by an edge, therefore fails in either case.
    for (const Row& r : rows) EXPECT_EQ(alpha(r.x, r.y) > 200, r.filled) << r.what;
    for (const Row& r : rows)
        if (!r.filled) EXPECT_LT(alpha(r.x, r.y), 60) << r.what;

    // Only a change of colour calls for a new painting.
    EXPECT_FALSE(VeskMarkPainter(Qt::black).shouldRepaint(VeskMarkPainter(Qt::black)));
    EXPECT_TRUE(VeskMarkPainter(Qt::white).shouldRepaint(VeskMarkPainter(Qt::black)));
}

TEST(SetupLanguagePillTest, AutoAndUnknownCodesReadAutoDetect) {
    // A code that is not in the list is shown like "auto", so the pill never stands empty or shows
    // a raw code.
    struct Row {
        const char* code;
        const char* text;
    } rows[] = {{"auto", "Auto-detect"}, {"xx", "Auto-detect"}, {"", "Auto-detect"}, {"de", "German"},
                {"en", "English"}};
    for (const Row& r : rows) EXPECT_EQ(SetupLanguagePill::textFor(r.code), QString::fromUtf8(r.text)) << r.code;
}

// A window manager that only counts drags. The other overrides do nothing or return fixed values,
// so no real window is touched.
struct DragWindows : engine::WindowManager {
    int drags = 0;
    void ensureInitialized() override {}
    void waitUntilReadyToShow(const engine::WindowOptions&, std::function<void()>) override {}
    void setSize(QSize) override {}
    QSize size() const override { return {}; }
    QSize screenSize() const override { return {}; }
    void center() override {}
    void setResizable(bool) override {}
    bool isResizable() const override { return true; }
    void setOpacity(double) override {}
    double opacity() const override { return 1; }
    void show() override {}
    void focus() override {}
    bool isVisible() const override { return true; }
    void startDragging() override { ++drags; }
};

TEST_F(SetupKitTest, TheTopBarDragsTheWindowAndTheBackChipGoesBack) {
    auto windows = std::make_shared<DragWindows>();
    // Set for the whole process, so it is taken out again at the end of the test; otherwise later
    // tests would go on using this double.
    AppWindow::setWindowManager(windows);
    int backs = 0;
    SetupShell::Params params;
    params.progress = 0.3;
    auto* shell = place(new SetupShell(params));
    QObject::connect(shell, &SetupShell::back, [&backs] { ++backs; });
    shell->setFixedSize(560, 400);
    // Runs the layout now, so that the bar, the pill and the chip have their places before they
    // are pressed.
    window->layout()->activate();

    test::press(shell->topBar(), QPointF(40, 20));
    test::release(shell->topBar(), QPointF(40, 20));
    EXPECT_EQ(windows->drags, 1);
    // The progress bar does not take the press for itself, so it counts as a second drag.
    test::press(shell->progressBar());
    EXPECT_EQ(windows->drags, 2) << "the bar lies on the drag area";
    test::click(shell->languagePill());
    EXPECT_EQ(windows->drags, 2) << "the pill is pressed, not dragged";
    test::click(shell->backButton());
    EXPECT_EQ(backs, 1);
    // No session was put into the parameters, and the pill then reads as it does for auto-detect.
    EXPECT_EQ(shell->languagePill()->text(), QStringLiteral("Auto-detect"));
    AppWindow::setWindowManager(nullptr);
}

// --- Renders

TEST_F(SetupKitTest, ShellRender) {
    SetupShell::Params params;
    params.progress = 0.4;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(90, 40, 90, 40);
    column->addWidget(new VeskText(QStringLiteral("STEP 2 OF 5"), SetupText::eyebrow()));
    column->addWidget(new VeskText(QStringLiteral("Try your dictation key"), SetupText::title()));
    column->addWidget(new VeskText(QStringLiteral("Hold it, speak, let go."), SetupText::serif(34)));
    auto* card = new QWidget;
    auto* cardColumn = new QHBoxLayout(card);
    cardColumn->addWidget(new VeskText(QStringLiteral("Press"), SetupText::body()));
    cardColumn->addWidget(new InlineKeyChip(KeySpec::of("ctrl_right").inlineText(), false));
    cardColumn->addWidget(new VeskText(QStringLiteral("to start."), SetupText::body()));
    cardColumn->addStretch(1);
    column->addWidget(new SetupCard(card));
    column->addStretch(1);
    params.child = page;
    params.trailing = new SetupPrimaryButton(QStringLiteral("Continue"), 160);
    auto* shell = place(new SetupShell(params));
    shell->setFixedSize(560, 400);
    // 80 px more than the shell each way, so the image also holds what surrounds its edges.
    window->resize(640, 480);
    // The bar starts at whatever an earlier test left behind; after its full 700 ms it stands at
    // 0.4 in any order of tests.
    runFor(700ms);
    expectMatchesReference(shot(), QStringLiteral("setup_shell"));
}

TEST(SetupKeycapRender, CapsAtRestHalfAndFullyLit) {
    // Columns: shift (glyph and side), super right (no glyph), caps lock (wide); rows: t = 0, 0.5, 1.
    const char* names[] = {"shift_left", "cmd_right", "caps_lock"};
    // Nine cells of 140 by 110 px, three in each direction.
    QImage image(3 * 140, 3 * 110, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgba(0xFFFAF9F6));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double ts[] = {0, 0.5, 1};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const KeySpec spec = KeySpec::of(names[column]);
            const QSizeF box = SetupKeycap::boxFor(spec, 84);
            // Centres the cap in its cell: a square one gets (140 - 84) / 2 = 28 px at the side,
            // the wide one (140 - 113.4) / 2 = 13.3, and both (110 - 84) / 2 = 13 above.
            const QRectF at(QPointF(column * 140 + (140 - box.width()) / 2, row * 110 + 13), box);
            // Both painting functions take t as an argument, so the half-lit state can be drawn
            // without a widget or a clock. The glass comes first because the content lies on it.
            SetupKeycap::paintGlass(p, at, 84, ts[row]);
            SetupKeycap::paintContent(p, at, spec, 84, ts[row]);
        }
    }
    // Ends the painting before the image is compared.
    p.end();
    expectMatchesReference(image, QStringLiteral("setup_caps"));
}

TEST_F(SetupKitTest, LanguagePillRender) {
    // A null session is allowed here, so the image needs no account.
    place(new SetupLanguagePill(nullptr), Qt::AlignCenter);
    window->resize(240, 120);
    expectMatchesReference(shot(), QStringLiteral("setup_language_pill"));
}

} // namespace
