// The intro's screen over the model: each layer's transition keyed to its field, the buttons'
// clicks, the captions, and every phase against its reference render.
#include "intro_view_support.h"

#include "host/glass/glass_button.h"
#include "host/voice_intro/glass_field.h"
#include "host/voice_intro/language_card.h"
#include "host/voice_intro/name_entry.h"
#include "host/voice_intro/vesk_mark_view.h"
#include "host/voice_intro/voice_intro_view.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QPainter>

using namespace vesk;
using namespace vesk::host;
using namespace std::chrono_literals;
using vesk::test::IntroRig;

namespace {

// Clicks where the view's layout puts a point, as the pointer would: on whatever takes it there.
bool clickAt(QWidget& view, QPoint at) {
    // childAt gives the deepest visible child under the point and passes over widgets that are
    // transparent for mouse events. With no child there the result is null and no event is sent;
    // the view itself is not tried as a target.
    QWidget* target = view.childAt(at);
    if (!target) return false;
    const QPointF local = target->mapFrom(&view, QPointF(at));
    // The press lists the left button as held, while the release below lists none, because
    // buttons() describes the state after the event. The local position must be in the target's
    // own coordinates, hence the mapping above.
    QMouseEvent press(QEvent::MouseButtonPress, local, view.mapToGlobal(QPointF(at)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent delivers synchronously, so whatever the press and release trigger has run by the
    // time clickAt returns.
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, view.mapToGlobal(QPointF(at)), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    // True means that some widget lay under the point, not that it acted on the click. Tests learn
    // that from the recorded actions.
    return true;
}

// geometry() is in the parent's coordinates, so the result suits clickAt only for a direct child
// of the view passed there.
QPoint centreOf(const QWidget* w) { return w->geometry().center(); }

// A desktop picture with shapes and colours, so the blur and the dim show.
QImage wallpaper() {
    // The same size as the views below, so the picture maps onto them without scaling.
    QImage image(1120, 760, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 760);
    sky.setColorAt(0, QColor(40, 90, 180));
    sky.setColorAt(1, QColor(250, 180, 90));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 240, 200));
    p.drawEllipse(QPointF(840, 210), 90, 90);
    p.setBrush(QColor(20, 60, 40));
    // The dark block runs from y 540 to 760, the bottom edge, which puts a hard horizontal border
    // into the lower part of the picture.
    p.drawRect(0, 540, 1120, 220);
    return image;
}

// Non-ASCII names are spelled as UTF-8 bytes. The French one is split after \xA7 because a hex
// escape takes as many hex digits as follow and would swallow the "a" of "ais".
QList<IntroLanguage> someLanguages() {
    return {{"en", "English", "English", QString::fromUtf8("\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7")},
            {"de", "German", "Deutsch", QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA")},
            {"fr", "French", QString::fromUtf8("Fran\xC3\xA7" "ais"), QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7")},
            {"es", "Spanish", QString::fromUtf8("Espa\xC3\xB1ol"), QString::fromUtf8("\xF0\x9F\x87\xAA\xF0\x9F\x87\xB8")},
            {"it", "Italian", "Italiano", QString::fromUtf8("\xF0\x9F\x87\xAE\xF0\x9F\x87\xB9")},
            {"sv", "Swedish", "Svenska", QString::fromUtf8("\xF0\x9F\x87\xB8\xF0\x9F\x87\xAA")},
            {"pl", "Polish", "Polski", QString::fromUtf8("\xF0\x9F\x87\xB5\xF0\x9F\x87\xB1")},
            {"nl", "Dutch", "Nederlands", QString::fromUtf8("\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1")}};
}

// Here the levels come before the flight, the other way round from MarkState's use in a
// flight-first helper, so check the order when passing all four. The mark is always visible; a
// test that needs it hidden clears the flag on the result.
MarkState mark(double draw, double fold, std::array<double, 3> levels = {0, 0, 0}, double flight = 0) {
    MarkState m;
    m.visible = true;
    m.draw = draw;
    m.fold = fold;
    m.levels = levels;
    m.flight = flight;
    return m;
}

} // namespace

// Each test calls make() itself, so it can choose which model fields are set before the view
// exists and which change under it.
class VoiceIntroViewTest : public ::testing::Test {
protected:
    VoiceIntroView& make() {
        view = std::make_unique<VoiceIntroView>(rig.model, rig.actions(), test::introIcons());
        view->resize(1120, 760);
        view->show();
        view->activateWindow();
        QApplication::setActiveWindow(view.get());
        // Advancing by zero leaves the fake time where it is but drains the pending events, so
        // showing and activation are dealt with before a test looks at the view.
        rig.advance(0ms);
        return *view;
    }
    // The view goes first, while the model and clock it was built over still exist. The member
    // order below gives the same guarantee, as members are destroyed in reverse.
    void TearDown() override { view.reset(); }
    IntroRig rig;
    std::unique_ptr<VoiceIntroView> view;
};

TEST_F(VoiceIntroViewTest, TheWordmarkShowsTheTypedLettersBesideItsCursor) {
    VoiceIntroView& v = make();
    struct Row {
        int typed;
        bool cursor;
        QString text;
    };
    // The rows run on one view, so each is also a change from the row before: the fourth drops the
    // cursor but keeps the word, the last empties both.
    const Row rows[] = {{0, true, ""}, {2, true, "Ve"}, {4, true, "Vesk"}, {4, false, "Vesk"}, {0, false, ""}};
    for (const Row& row : rows) {
        rig.model.setTypedWord(row.typed);
        rig.model.setWordCursor(row.cursor);
        // Read with no clock advance after the setters, so letters and cursor have to follow the
        // model at once rather than fade.
        const VoiceIntroView::Layers l = v.layers();
        EXPECT_EQ(l.wordmarkText, row.text) << row.typed;
        EXPECT_EQ(l.cursor, row.cursor) << row.typed;
        // Centred, 26 points above the middle.
        if (row.cursor || row.typed) EXPECT_NEAR(l.wordmark.center().y(), 760 / 2.0 - 26, 1e-9);
        // With no letters the wordmark is just its cursor, as wide as the fully folded mark's
        // middle bar and at the same height, so one can replace the other without a jump.
        if (row.typed == 0 && row.cursor) EXPECT_NEAR(l.wordmark.width(), 5, 1e-9);
    }
    // The cursor blinks only with the whole word and the tagline.
    rig.model.setWordCursor(true);
    rig.model.setTypedWord(3);
    // 550 ms is half a blink, where a blinking cursor would be at opacity 0. A value of 1
    // therefore shows that three letters leave it steady.
    rig.advance(550ms);
    EXPECT_EQ(v.layers().cursorOpacity, 1);
    rig.model.setTypedWord(4);
    rig.model.setShowTagline(true);
    // 10 ms past the half blink, so the opacity is close to 0 but not exactly there, hence the
    // small allowance.
    rig.advance(560ms);
    EXPECT_LT(v.layers().cursorOpacity, 0.05);
}

TEST_F(VoiceIntroViewTest, EachLayerFollowsItsOwnField) {
    VoiceIntroView& v = make();
    rig.model.setBackdropVisible(true);
    // A time chosen between two durations: 620 ms is past the controls' 600 ms but well inside the
    // backdrop's 1600 ms.
    rig.advance(620ms);
    EXPECT_GT(v.layers().backdrop, 0.1);
    EXPECT_LT(v.layers().backdrop, 0.9); // 1.6 s
    EXPECT_EQ(v.layers().controls, 1);   // 0.6 s
    // 620 + 1100 = 1720 ms, past the backdrop's 1600.
    rig.advance(1100ms);
    EXPECT_EQ(v.layers().backdrop, 1);
    rig.model.setShowTagline(true);
    // Checked at 350 ms and again at 750 ms in all, so the tagline's fade has to end between the
    // two.
    rig.advance(350ms);
    EXPECT_GT(v.layers().tagline, 0.5);
    EXPECT_LT(v.layers().tagline, 1);
    rig.advance(400ms);
    EXPECT_EQ(v.layers().tagline, 1);
    // Finishing: the controls vanish at once, the backdrop fades out over 0.9 s.
    rig.model.setFinishing(true);
    EXPECT_EQ(v.layers().controls, 0);
    // The click may still find some widget at that point, so clickAt's answer alone proves
    // nothing; the expectation fails only if a skip was recorded as well.
    EXPECT_FALSE(clickAt(v, centreOf(v.skipButton())) && rig.count("skip") > 0);
    // Half of the 900 ms fade, so the backdrop should be in its middle range. The next 500 ms
    // bring it to 950 and past the end.
    rig.advance(450ms);
    EXPECT_GT(v.layers().backdrop, 0.2);
    EXPECT_LT(v.layers().backdrop, 0.8);
    rig.advance(500ms);
    EXPECT_EQ(v.layers().backdrop, 0);
    EXPECT_EQ(rig.count("skip"), 0);
}

TEST_F(VoiceIntroViewTest, GetStartedTakesClicksExactlyWhileItIsOffered) {
    VoiceIntroView& v = make();
    const QPoint at = centreOf(v.getStartedButton());
    // The return value is ignored because a button that is not offered may not be found at all.
    // What counts is that no action was recorded.
    clickAt(v, at);
    EXPECT_EQ(rig.count("getStarted"), 0);
    rig.model.setShowGetStarted(true);
    rig.advance(100ms); // still fading in
    EXPECT_LT(v.layers().getStarted, 1);
    // The centre is read again for each click, so the click follows the button wherever the layout
    // has put it by then.
    clickAt(v, centreOf(v.getStartedButton()));
    EXPECT_EQ(rig.count("getStarted"), 1);
    rig.advance(600ms);
    rig.model.setShowGetStarted(false);
    rig.advance(100ms); // fading out
    // The button can still be seen here, yet the count stays at 1 below: whether it takes clicks
    // follows the model's flag, not its opacity.
    EXPECT_GT(v.layers().getStarted, 0);
    clickAt(v, centreOf(v.getStartedButton()));
    EXPECT_EQ(rig.count("getStarted"), 1);
}

TEST_F(VoiceIntroViewTest, MuteAndSkipSitBottomRightAndMutingSwapsTheSymbolAtOnce) {
    VoiceIntroView& v = make();
    // Transparent: no clicks.
    clickAt(v, centreOf(v.skipButton()));
    EXPECT_EQ(rig.count("skip"), 0);
    rig.model.setBackdropVisible(true);
    rig.advance(100ms); // fading in: they take clicks
    clickAt(v, centreOf(v.muteButton()));
    clickAt(v, centreOf(v.skipButton()));
    // Comparing the whole list checks the order too, and that neither click set off a second
    // action.
    EXPECT_EQ(rig.called, (std::vector<std::string>{"toggleMute", "skip"}));
    // QRect::right() is x + width - 1, so adding 1 gives the real edge: 1098 of 1120 here, and 742
    // of 760 for the bottom below.
    EXPECT_EQ(v.skipButton()->geometry().right() + 1, 1120 - 22);
    EXPECT_EQ(v.skipButton()->geometry().bottom() + 1, 760 - 18);
    // Mute's right edge plus a gap of 6 is where Skip begins.
    EXPECT_EQ(v.muteButton()->geometry().right() + 1 + 6, v.skipButton()->x());
    EXPECT_EQ(v.muteButton()->toolTip(), "Mute");
    EXPECT_EQ(v.muteButton()->symbolSize(), QSizeF(11, 11)) << "the symbol at 11 points";
    rig.model.setMuted(true);
    // No time passes between setMuted and this check, so the change cannot wait for an animation.
    EXPECT_EQ(v.muteButton()->toolTip(), "Unmute");
}

TEST_F(VoiceIntroViewTest, CaptionsShowEarlierLinesWholeAndTypeTheLastOne) {
    VoiceIntroView& v = make();
    rig.model.setLines({{QUuid::createUuid(), QStringLiteral("Welcome to Vesk.")},
                        {QUuid::createUuid(), QString::fromUtf8("Hey \xC5\x81ukasz, it's great to meet you!")}});
    // The count applies to the last line and is in characters, not bytes: "Hey", a space and two
    // letters make 6, although the first of those letters takes two bytes in UTF-8.
    rig.model.setTypedChars(6);
    rig.advance(500ms);
    const std::vector<VoiceIntroView::Caption> c = v.captions();
    // An assertion rather than an expectation, because the lines below index both captions.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_FALSE(c[0].current);
    // The first line reports itself as fully typed although the model's count is 6, since that
    // count belongs to the current line.
    EXPECT_EQ(c[0].typed, VoiceIntroModel::allTyped);
    EXPECT_TRUE(c[1].current);
    EXPECT_EQ(c[1].typed, 6);
    EXPECT_EQ(TypedLine::runs(c[1].text, c[1].typed, true).shown, QString::fromUtf8("Hey \xC5\x81u"));
    for (const auto& line : c) EXPECT_LE(line.rect.width(), 720);
    EXPECT_EQ(c[0].rect.bottom() + 12, c[1].rect.top());
    // Cleared, they leave where they were.
    const QRectF was = c[1].rect;
    // The model has no lines from here on, so the view must keep its own text and places for the
    // captions while they fade.
    rig.model.setLines({});
    rig.advance(100ms);
    const std::vector<VoiceIntroView::Caption> leaving = v.captions();
    ASSERT_EQ(leaving.size(), 2u);
    EXPECT_LT(leaving[1].opacity, 1);
    EXPECT_NEAR(leaving[1].rect.left(), was.left(), 1e-9);
    rig.advance(500ms);
    // 600 ms after clearing, the faded captions must be gone from the list, not merely
    // transparent.
    EXPECT_TRUE(v.captions().empty());
}

TEST_F(VoiceIntroViewTest, ALeavingInputTakesNoInputAndLeavesTheFocusCycle) {
    VoiceIntroView& v = make();
    rig.model.setLanguages(someLanguages());
    rig.model.setInput(VoiceIntroModel::Input::Name);
    rig.advance(300ms);
    NameEntry* entry = v.nameEntry();
    ASSERT_NE(entry, nullptr);
    // The first field takes the focus by itself within 300 ms of the input's appearance; the test
    // does not click it.
    EXPECT_TRUE(entry->firstField()->field()->hasFocus());
    rig.advance(700ms);
    // Above the middle by 3 % of the height, under the captions' gap.
    const double inputTop = v.layers().input.top();
    // The 30-point gap and the input are centred as one block, which is then raised by 0.03 * 760
    // = 22.8. For an input 100 high: (760 - 130) / 2 - 22.8 + 30 = 322.2.
    EXPECT_NEAR(inputTop, (760 - (30 + v.layers().input.height())) / 2 - 0.03 * 760 + 30, 1.0);
    rig.model.setInput(VoiceIntroModel::Input::Language);
    rig.advance(50ms);
    // The old entry still exists 50 ms into the change, as it is fading out, but is already
    // disabled so that it cannot take keys or clicks meant for the card.
    EXPECT_FALSE(entry->isEnabled());
    const QList<CaretTextField*> fields = GlassFieldContainer::fields(v.window());
    // Both inputs exist at this moment, yet just one field may be in the cycle. It is asserted
    // because first() needs a list that is not empty.
    ASSERT_EQ(fields.size(), 1);
    EXPECT_EQ(fields.first(), v.languageCard()->searchField()->field());
    rig.advance(1000ms);
    EXPECT_TRUE(v.languageCard()->searchField()->field()->hasFocus());
    // The card sits in the exact middle.
    EXPECT_NEAR(v.layers().input.center().y(), 760 / 2.0 + 11, 1.0);
}

// --- Renders

class VoiceIntroRenderTest : public ::testing::Test {
protected:
    // Runs before each test's own body, so the view is built with the wallpaper and languages in
    // place. A test may still override the selection, as the language card's does.
    void SetUp() override {
        rig.model.setWallpaper(wallpaper());
        rig.model.setLanguages(someLanguages());
        rig.model.setSelectedLanguage(QStringLiteral("de"));
    }
    VoiceIntroView& make() {
        view = std::make_unique<VoiceIntroView>(rig.model, rig.actions(), test::introIcons());
        view->resize(1120, 760);
        view->show();
        view->activateWindow();
        QApplication::setActiveWindow(view.get());
        rig.advance(0ms);
        return *view;
    }
    // Longer than the backdrop's 1.6 s fade, the longest one timed in these tests.
    void settle() { rig.advance(2000ms); }
    QImage render(double ratio) {
        // The image is in device pixels: 1120 x 760 points at ratio 2 make 2240 x 1520. Setting
        // the same ratio on the image lets the view go on painting in points.
        QImage image((QSizeF(view->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        // A new QImage holds undefined pixels, and DrawChildren alone leaves out the window's
        // background. The fill gives parts that the view does not cover the same colour in each
        // run.
        image.fill(QColor(24, 24, 28));
        view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    void expectRenders(const QString& name) {
        // Both ratios are compared even if the first fails. The name "wordmark" leads to
        // view_wordmark_1x and view_wordmark_2x.
        for (const double ratio : {1.0, 2.0})
            EXPECT_TRUE(test::matchesReferenceImage(
                render(ratio), QStringLiteral("host/voice_intro/references/view_%1_%2x").arg(name).arg(int(ratio))));
    }
    void TearDown() override { view.reset(); }
    IntroRig rig;
    std::unique_ptr<VoiceIntroView> view;
};

TEST_F(VoiceIntroRenderTest, OpeningWordmarkInvitationAndFlight) {
    rig.model.setBackdropVisible(true);
    rig.model.setMark(mark(0.5, 0));
    make();
    settle();
    expectRenders(QStringLiteral("opening_drawing"));
    // There is no settle() after a mark change because the model's values are the animation state
    // itself; the view draws them as they are.
    rig.model.setMark(mark(1, 0, {0.3, 0.9, 0.5}));
    expectRenders(QStringLiteral("opening_speaking"));
    rig.model.setMark(mark(1, 0.5));
    expectRenders(QStringLiteral("opening_folding"));
    // Fully drawn and folded but hidden: the wordmark's own cursor now stands where the folded bar
    // was.
    MarkState hidden = mark(1, 1);
    hidden.visible = false;
    rig.model.setMark(hidden);
    rig.model.setWordCursor(true);
    rig.model.setTypedWord(2);
    expectRenders(QStringLiteral("wordmark"));
    rig.model.setTypedWord(4);
    rig.model.setShowTagline(true);
    rig.model.setShowGetStarted(true);
    settle();
    // 2000 % 1100 is 900, so this adds 200 ms, and with settle() 2200 ms have passed, exactly two
    // blinks. If settle()'s duration changes, the 2000 here has to change with it.
    rig.advance(1100ms - 2000ms % 1100ms); // a whole number of blinks: the cursor opaque
    expectRenders(QStringLiteral("invitation"));
    rig.model.setShowTagline(false);
    rig.model.setShowGetStarted(false);
    rig.model.setTypedWord(0);
    rig.model.setWordCursor(false);
    rig.model.setMark(mark(1, 0, {0, 0, 0}, 0.5));
    // Gives the tagline and the button time to fade out, so that the flight is rendered without
    // them.
    settle();
    expectRenders(QStringLiteral("flight"));
}

TEST_F(VoiceIntroRenderTest, CaptionsMidTypingAndTheNameEntry) {
    rig.model.setBackdropVisible(true);
    rig.model.setLines({{QUuid::createUuid(), QStringLiteral("Welcome to Vesk. I'll help you write by speaking.")},
                        {QUuid::createUuid(), QString::fromUtf8("Hey \xC5\x81ukasz, it's great to meet you!")}});
    // Twelve characters of the second line, up to and including the space after the comma.
    rig.model.setTypedChars(12);
    make();
    settle();
    expectRenders(QStringLiteral("captions_typing"));

    rig.model.setLines({{QUuid::createUuid(), QStringLiteral("What should I call you?")}});
    rig.model.setTypedChars(VoiceIntroModel::allTyped);
    rig.model.setInput(VoiceIntroModel::Input::Name);
    rig.advance(100ms); // before the autofocus: at rest
    rig.advance(2000ms);
    // Taken away only after the automatic focus has come; cleared any earlier, the field could
    // gain it again before the render.
    view->nameEntry()->firstField()->field()->clearFocus();
    // Lets the field's change of look run out, as the same wait does after each change below.
    rig.advance(300ms);
    expectRenders(QStringLiteral("name_rest"));
    view->nameEntry()->firstField()->field()->setFocus();
    rig.model.setFirstName(QString::fromUtf8("\xC5\x81ukasz"));
    rig.advance(300ms);
    expectRenders(QStringLiteral("name_focused"));
    rig.model.setFirstName(QStringLiteral("J"));
    // The error is set straight on the model, so this shows how the view displays one, not when a
    // name is refused.
    rig.model.setNameError(QStringLiteral("Please enter your full first name."));
    rig.advance(300ms);
    expectRenders(QStringLiteral("name_error"));
}

TEST_F(VoiceIntroRenderTest, TheLanguageCard) {
    rig.model.setBackdropVisible(true);
    rig.model.setLines({{QUuid::createUuid(), QStringLiteral("Which language will you dictate in?")}});
    rig.model.setInput(VoiceIntroModel::Input::Language);
    rig.model.setSelectedLanguage(QStringLiteral("auto"));
    make();
    settle();
    expectRenders(QStringLiteral("card_auto"));
    rig.model.setSearch(QStringLiteral("s"));
    settle();
    expectRenders(QStringLiteral("card_matches"));
    // Text that looks like markup: if it were shown as rich text, the tag would disappear and a
    // bold x remain, which the reference would reveal.
    rig.model.setSearch(QStringLiteral("<b>x"));
    settle();
    expectRenders(QStringLiteral("card_none"));
    // The search is emptied first, so that the muted render shows the full card again.
    rig.model.setSearch(QString());
    rig.model.setMuted(true);
    settle();
    expectRenders(QStringLiteral("card_muted"));
}

TEST_F(VoiceIntroRenderTest, Finishing) {
    rig.model.setBackdropVisible(true);
    rig.model.setLines({{QUuid::createUuid(), QStringLiteral("You're all set.")}});
    make();
    settle();
    rig.model.setLines({});
    rig.model.setFinishing(true);
    // A third of the way through the 900 ms backdrop fade, with the captions leaving at the same
    // time.
    rig.advance(300ms);
    expectRenders(QStringLiteral("finishing"));
}

namespace {

// The areas a widget was asked to paint.
class PaintRecorder final : public QObject {
public:
    // Records the paint events of this one widget, not those of its children. Qt drops the filter
    // by itself when the recorder is destroyed.
    explicit PaintRecorder(QWidget& widget) { widget.installEventFilter(this); }
    QRegion painted;
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // The regions are in the widget's coordinates and add up over several events, so a
            // change animated in many frames gives the union of them all.
            painted += static_cast<QPaintEvent*>(event)->region();
            ++count;
        }
        // False passes the event on; true would keep the widget from painting.
        return false;
    }
};

// Counts the pixels where red, green or blue differs by more than 2, so a difference of 2 is
// accepted and 3 is counted. Alpha is not compared. The out parameter is written only if some
// pixel differs.
qint64 differingPixels(const QImage& a, const QImage& b, QPoint* first) {
    // Both are brought to one 32-bit format so that each scan line can be read as QRgb and
    // premultiplied colours are compared by their plain values.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    // Images of different sizes give -1, which fails a comparison with 0 just as differing pixels
    // do.
    if (x.size() != y.size()) return -1;
    qint64 off = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            if (std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                          std::abs(qBlue(p[col]) - qBlue(q[col]))})
                > 2) {
                // The old count is tested before it rises, so the point is stored once: the
                // leftmost difference in the topmost row that has one.
                if (off++ == 0) *first = QPoint(col, row);
            }
    }
    return off;
}

} // namespace

// Each change repaints only the layers it moves, and what the window shows after changes painted
// piece by piece is what a whole render shows.
TEST_F(VoiceIntroRenderTest, RepaintsOnlyWhatChangesAndShowsWhatAWholeRenderShows) {
    rig.model.setBackdropVisible(true);
    rig.model.setMark(mark(1, 0));
    make();
    settle();
    const QSize size = view->size();
    // Worked out from the model at the time of the call: before a change it gives where the mark
    // was, afterwards where it is.
    const auto markArea = [&] { return VeskMarkView::paintedRect(size, rig.model.mark(), rig.model.pillTarget).toAlignedRect(); };
    struct Step {
        const char* what;
        std::function<void()> change;
        // Called after the change, so it can depend on the new state.
        std::function<QRect()> allowed; // none: nothing may repaint
    };
    const QUuid line = QUuid::createUuid();
    // The steps run in order on one view, each starting from what the last one left, so moving one
    // changes the area that the next may repaint.
    const Step steps[] = {
        {"a voice level moves nothing of the view", [&] { rig.model.setLevel(0.6); }, {}},
        {"the mark speaking repaints the mark", [&] { rig.model.setMark(mark(1, 0, {0.2, 0.9, 0.4})); }, markArea},
        {"the mark flying repaints where it was and where it is",
         [&] { rig.model.setMark(mark(1, 0, {0, 0, 0}, 0.3)); }, markArea},
        {"a caption typed repaints the captions",
         [&] {
             // Hiding the mark belongs to the same step, so its old place must be repainted too;
             // that area is still held in "before".
             MarkState gone = rig.model.mark();
             gone.visible = false;
             rig.model.setMark(gone);
             rig.model.setLines({{line, QStringLiteral("Welcome to Vesk.")}});
             rig.model.setTypedChars(3);
         },
         [&] { return QRect(0, 80, size.width(), size.height() - 160); }},
        {"another letter typed", [&] { rig.model.setTypedChars(6); },
         [&] { return QRect(140, 200, size.width() - 280, size.height() - 400); }},
    };
    QRect before = markArea();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // A fresh recorder for each step, installed before the change, so that paints of earlier
        // steps do not count.
        auto paints = std::make_unique<PaintRecorder>(*view);
        step.change();
        rig.advance(1000ms);
        // An empty std::function tests as false. Such a step leaves "before" alone, as nothing
        // moved.
        if (!step.allowed) {
            EXPECT_EQ(paints->count, 0);
        } else {
            // A layer that moves has to be erased where it was as well as drawn where it is, so
            // both areas are permitted.
            const QRect allowed = step.allowed().united(before);
            before = step.allowed();
            const QRect painted = paints->painted.boundingRect();
            EXPECT_GT(paints->count, 0);
            // The exact region is tested, not its bounding box, which serves the message alone:
            // two small distant repaints would otherwise look like one large one.
            EXPECT_TRUE(paints->painted.subtracted(allowed).isEmpty())
                << "painted " << painted.x() << "," << painted.y() << " " << painted.width() << "x" << painted.height();
        }
        // Ends the recording before render() paints the whole view, which belongs to no step.
        paints.reset();
        QPoint where;
        // The grab holds what the partial repaints have built up on screen, so a layer that missed
        // its repaint shows up as stale pixels. render(1) matches a screen with a device pixel
        // ratio of 1; at another ratio the sizes differ and the result is -1.
        EXPECT_EQ(differingPixels(view->screen()->grabWindow(view->winId()).toImage(), render(1), &where), 0)
            << "first at " << where.x() << "," << where.y();
    }
}

// A screen reader reads the painted texts where they stand, a caption whole while it is still being
// typed; Escape is "Skip intro".
TEST_F(VoiceIntroViewTest, ItsPaintedTextsReachAScreenReaderAndEscapeSkips) {
    VoiceIntroView& v = make();
    rig.model.setShowTagline(true);
    rig.model.setLines({{QUuid::createUuid(), QStringLiteral("Welcome to Vesk.")}});
    rig.model.setTypedChars(3);
    rig.advance(500ms);
    // This local name hides the fixture's member "view", so the widget is reached through v below.
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(&v);
    ASSERT_NE(view, nullptr);
    QStringList texts, read;
    QAccessibleInterface* caption = nullptr;
    for (int i = 0; i < view->childCount(); ++i) {
        QAccessibleInterface* c = view->child(i);
        ASSERT_NE(c, nullptr);
        // child() and indexOfChild() must be inverses, or a screen reader could not step from one
        // child to the next.
        EXPECT_EQ(view->indexOfChild(c), i);
        // "read" takes the names of all children in order, while "texts" takes just the painted
        // ones, so the controls can be placed relative to the caption below.
        read << c->text(QAccessible::Name);
        if (c->role() != QAccessible::StaticText) continue;
        texts << c->text(QAccessible::Name);
        if (c->text(QAccessible::Name) == QStringLiteral("Welcome to Vesk.")) caption = c;
        EXPECT_FALSE(c->rect().isEmpty());
    }
    // In the order the eye meets them: the caption in the middle before the tagline beneath it and
    // the corner's controls.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Welcome to Vesk."), QStringLiteral("Stop typing. Start saying it.")}));
    // A control that is missing has index -1, which is less than the caption's, so the check fails
    // for absence as well as for wrong order.
    for (const char* control : {"Mute", "Skip intro"})
        EXPECT_LT(read.indexOf(QStringLiteral("Welcome to Vesk.")), read.indexOf(QLatin1String(control)))
            << read.join(QStringLiteral(" | ")).toStdString();
    ASSERT_NE(caption, nullptr);
    rig.model.setLines({});
    rig.advance(500ms);
    // The pointer is used after its caption has gone, so the interface has to remain callable and
    // answer false rather than be deleted with the line.
    EXPECT_FALSE(caption->isValid()) << "a caption gone is no longer read";

    // Sent straight to the view, so no focus is needed. The backdrop was not shown in this test, a
    // state in which the Skip button takes no clicks, but the key works all the same.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&v, &escape);
    EXPECT_EQ(rig.count("skip"), 1);
}
