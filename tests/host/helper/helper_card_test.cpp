// The permission helper's card on the headless desktop and the fake clock: where it stands,
// which settings window it stands beside, when it closes, what it says, what its row drags.
#include "host/helper/accessibility_helper.h"
#include "host/helper/accessibility_helper_card.h"
#include "host/helper/helper_card_placement.h"
#include "host/pill/window_levels.h"

#include "engine/fake_scheduler.h"
#include "platform/headless/headless_platform.h"
#include "platform/settings_window.h"

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QMouseEvent>
#include <QUrl>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vesk;
using host::AccessibilityHelper;
using host::AccessibilityHelperCard;
using host::HelperKind;
using platform::MicrophoneAuthorization;
using platform::ScreenWindow;
using platform::SettingsSection;

namespace {

// The size of the card, from which the expected positions below are worked out. The first tests
// check plain functions with tables: where the card goes, which window counts as settings, and
// what the card says. The fixture then runs the whole helper on a fake scheduler, where showing
// and hiding take effect only once queued work has run, and where the helper looks again at the
// windows and permissions at a fixed interval. A test therefore changes the desktop first and
// advances the clock afterwards. The last test builds cards directly to check what their row
// drags.
const QSize kCard(452, 112);

// The class is the instance name with a capital first letter, so "pavucontrol" becomes
// "Pavucontrol". The bounds leave out the top 24 of the frame, as a title bar would; passing false
// for normal makes a window such as a dialog.
ScreenWindow window(const char* instance, const char* title, QRect frame, bool normal = true) {
    ScreenWindow w;
    w.instanceName = QString::fromLatin1(instance);
    w.windowClass = w.instanceName.left(1).toUpper() + w.instanceName.mid(1);
    w.title = QString::fromLatin1(title);
    w.frame = frame;
    w.bounds = frame.adjusted(0, 24, 0, 0);
    w.normal = normal;
    return w;
}

} // namespace

// Beside a window, x is the window's middle less half the card's width, and y is its bottom less
// 14 and the card's height of 112.
TEST(HelperCardPlacement, BesideTheSettingsWindowElseAboveTheScreensBottom) {
    const QRect screen(0, 0, 1920, 1040);
    // An empty origin means that there is nothing to stand by, so the card is not moved.
    struct Row {
        const char* name;
        std::optional<QRect> settings;
        std::optional<QRect> area;
        std::optional<QPoint> origin;
    };
    // First row: 600 + 400 - 226 is 774, and 1100 - 14 - 112 is 974. In the second the middle is
    // 1001.5, so 775.5 is rounded up to 776. In the fourth the result 1074 lies below the screen's
    // 1040 and is kept: the card is not pushed back onto the screen. Without a window the free
    // area ends at 1080, and 1080 - 40 - 112 is 928.
    const Row rows[] = {
        // Centred on the window, the card's bottom 14 above the window's bottom (600 + 500).
        {"beside the window", QRect(600, 600, 800, 500), screen, QPoint(774, 974)},
        {"an odd middle rounds", QRect(601, 100, 801, 400), screen, QPoint(776, 374)},
        {"a window narrower than the card", QRect(100, 100, 320, 320), screen, QPoint(34, 294)},
        {"a window partly off the screen stays its own", QRect(-300, 800, 600, 400), screen, QPoint(-226, 1074)},
        {"no window: 40 above the free area's bottom", std::nullopt, QRect(0, 32, 1920, 1048), QPoint(734, 928)},
        {"neither: the card keeps its place", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(host::helperCardOrigin(kCard, row.settings, row.area), row.origin) << row.name;
}

// The class decides whether a window can count at all, and the title only ranks those that do. A
// window whose title is known wins over one further forward with a title in another language,
// which is taken only when no better one exists.
TEST(SettingsWindowFinder, TheFrontmostLargeNormalWindowOfASettingsProgram) {
    const QRect big(100, 100, 800, 600);
    struct Row {
        const char* name;
        QList<ScreenWindow> frontToBack;
        std::optional<QRect> found;
    };
    // Both sides must be larger than 300, so exactly 300 is refused. In the front-to-back row the
    // browser is passed over for its class, although its title fits, and the next window wins over
    // the smaller one behind it.
    const Row rows[] = {
        {"GNOME Settings", {window("gnome-control-center", "Settings", big)}, big},
        {"KDE System Settings", {window("systemsettings", "Audio — System Settings", big)}, big},
        {"the volume control", {window("pavucontrol", "Volume Control", big)}, big},
        {"the class is told without case", {window("Pavucontrol-qt", "Volume Control", big)}, big},
        {"a title without the class is not one", {window("firefox", "Settings", big)}, std::nullopt},
        {"another language's title", {window("pavucontrol", "Lautstärkeregler", big)}, big},
        {"not wider than 300", {window("pavucontrol", "Volume Control", QRect(0, 0, 300, 600))}, std::nullopt},
        {"not taller than 300", {window("pavucontrol", "Volume Control", QRect(0, 0, 600, 300))}, std::nullopt},
        {"a dialog of it", {window("gnome-control-center", "Settings", big, false)}, std::nullopt},
        {"front to back",
         {window("firefox", "Settings", QRect(0, 0, 1000, 900)), window("systemsettings", "System Settings", big),
          window("pavucontrol", "Volume Control", QRect(50, 50, 400, 400))},
         big},
        {"its own title before another language's",
         {window("pavucontrol", "Lautstärkeregler", QRect(0, 0, 500, 500)),
          window("gnome-control-center", "Settings", big)},
         big},
        {"nothing on screen", {}, std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(platform::findSettingsWindow(row.frontToBack), row.found) << row.name;
}

// The microphone card has two forms: with a device it names that device and asks to make it the
// default, and without one it asks for a microphone to be connected or switched on.
TEST(HelperCardContent, TheTextsOfEachCard) {
    struct Row {
        HelperKind kind;
        std::optional<QString> device;
        const char* sentence;
        const char* rowName;
        const char* hint;
    };
    const Row rows[] = {
        {HelperKind::Accessibility, std::nullopt,
         "Drag Vesk Test into the Accessibility list, then turn its switch on.", "Vesk Test", "Drag me"},
        {HelperKind::Microphone, QStringLiteral("Built-in Audio Analog Stereo"),
         "Choose Built-in Audio Analog Stereo as the input device in this list, and check that it is not muted.",
         "Built-in Audio Analog Stereo", "Set as default"},
        {HelperKind::Microphone, std::nullopt, "Connect a microphone, or turn on your sound card's input in this list.",
         "Your microphone", "Switch it on"},
    };
    for (const Row& row : rows) {
        const auto content = host::helperCardContent(row.kind, QStringLiteral("Vesk Test"), row.device, false);
        EXPECT_EQ(content.sentence, QString::fromUtf8(row.sentence));
        EXPECT_EQ(content.rowName, QString::fromUtf8(row.rowName));
        EXPECT_EQ(content.hint, QString::fromUtf8(row.hint));
    }
    // The display name is cleared first so that the fallback to the application name is what gets
    // tested. Both names belong to the whole process and stay set after this test.
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(QStringLiteral("VeskVoice"));
    EXPECT_EQ(host::helperAppName(), QStringLiteral("VeskVoice")) << "the name stands in for a display name";
    QApplication::setApplicationDisplayName(QStringLiteral("Vesk Voice"));
    EXPECT_EQ(host::helperAppName(), QStringLiteral("Vesk Voice"));
}

namespace {

class HelperTest : public ::testing::Test {
protected:
    // The card closes by itself once its permission is granted, so the microphone starts as denied
    // to keep the card open. The compositor is off, and the fading test turns it on for itself.
    HelperTest() {
        platform.windows().setCompositor(false);
        platform.permissions().setMicrophoneAuthorization(MicrophoneAuthorization::Denied);
    }
    // Runs what show and hide have queued; before this call a test sees the state from before
    // them.
    void run() { scheduler.runUntilIdle(); }
    // As the window system delivers it: to the widget under the point.
    static void click(QWidget* window, QPoint at) {
        // childAt gives null where no child lies under the point, and then the window itself
        // receives the click.
        QWidget* widget = window->childAt(at);
        if (widget == nullptr) widget = window;
        // The event must carry the point in the receiving widget's own coordinates, not the
        // window's.
        const QPointF local = widget->mapFrom(window, QPointF(at));
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // The held buttons differ between the two events: the left one during the press and
            // none at the release, as Qt reports them for a real click.
            QMouseEvent event(type, local, widget->mapToGlobal(local), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(widget, &event);
        }
    }
    // Moves the clock by exactly one tracking interval, enough for one more look at the desktop.
    void tick() { scheduler.advance(AccessibilityHelper::kTrackInterval); }
    [[nodiscard]] QRect screenArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    engine::FakeScheduler scheduler;
    platform::HeadlessPlatform platform;
    host::WindowLevels levels;
    // Declared last because it is built from the three members above; it is also destroyed before
    // them.
    AccessibilityHelper helper{platform, scheduler, levels};
};

} // namespace

// A permission that is already granted does not stop the card from appearing or the settings from
// opening. It is noticed only at the first look, 200 ms later.
TEST_F(HelperTest, AnAccessibilityCardClosesAtTheFirstLookOnceTrusted) {
    platform.permissions().setAccessibilityTrusted(true);
    helper.show(HelperKind::Accessibility);
    EXPECT_FALSE(helper.panel()) << "shown from the event loop";
    run();
    ASSERT_TRUE(helper.panel());
    EXPECT_TRUE(helper.panel()->isVisible());
    EXPECT_EQ(platform.permissions().openedSettings(), QList<SettingsSection>{SettingsSection::Accessibility});
    // 199 ms is just short of the interval, so the pair of steps pins the look to 200 ms exactly.
    scheduler.advance(199ms);
    EXPECT_TRUE(helper.panel());
    scheduler.advance(1ms);
    EXPECT_FALSE(helper.panel());
}

TEST_F(HelperTest, TheCardFollowsTheSettingsWindowAndANewKindBuildsANewCard) {
    const QRect settings(200, 150, 900, 700);
    platform.workspace().setWindows({window("pavucontrol", "Volume Control", settings)});
    helper.show(HelperKind::Accessibility);
    run();
    QPointer<AccessibilityHelperCard> first = helper.panel();
    ASSERT_TRUE(first);
    // x is 200 + 450 - 226 = 424 and y is 850 - 14 - 112 = 724.
    EXPECT_EQ(first->geometry(), QRect(QPoint(424, 724), kCard)) << "centred, 14 above the window's bottom";

    helper.show(HelperKind::Microphone);
    run();
    // A QPointer turns null when its object is deleted, so this shows that the old card was
    // destroyed and not just hidden.
    EXPECT_FALSE(first) << "the accessibility card is gone";
    ASSERT_TRUE(helper.panel());
    EXPECT_EQ(helper.panel()->content().kind, HelperKind::Microphone);
    // Each show opens the settings section of its own kind, in the order of the calls.
    EXPECT_EQ(platform.permissions().openedSettings(),
              QList<SettingsSection>({SettingsSection::Accessibility, SettingsSection::Microphone}));

    // Moved: the card follows at the next look.
    platform.workspace().setWindows({window("pavucontrol", "Volume Control", settings.translated(100, -50))});
    scheduler.advance(199ms);
    EXPECT_EQ(helper.panel()->pos(), QPoint(424, 724));
    scheduler.advance(1ms);
    // The card moves by the same 100 and -50 as the window, from (424, 724) to (524, 674).
    EXPECT_EQ(helper.panel()->pos(), QPoint(524, 674));

    // Closed: the bottom centre of the screen.
    platform.workspace().setWindows({});
    tick();
    const QRect area = screenArea();
    // QRect's right and bottom lie one short of the true edge, so 1 is added to both: an area 800
    // wide has its centre at 399, while its middle is 400. 226 is half the card's width, 40 the
    // gap and 112 the card's height.
    EXPECT_EQ(helper.panel()->pos(), QPoint(area.center().x() + 1 - 226, area.bottom() + 1 - 40 - 112));

    // The microphone granted: the card closes by itself.
    QPointer<AccessibilityHelperCard> second = helper.panel();
    platform.permissions().setMicrophoneAuthorization(MicrophoneAuthorization::Authorized);
    tick();
    EXPECT_FALSE(second);
}

TEST_F(HelperTest, TheCloseButtonHidesTheCardAndALaterShowBuildsItAgain) {
    // Hiding before any show must neither fail nor build a card.
    helper.hide();
    run();
    EXPECT_FALSE(helper.panel()) << "hiding nothing does nothing";

    helper.show(HelperKind::Microphone);
    run();
    QPointer<AccessibilityHelperCard> card = helper.panel();
    ASSERT_TRUE(card);
    // The point is in the card's own coordinates, which is what click expects.
    const QPoint close = card->closeButtonRect().center();
    click(card, card->rowRect().center());
    run();
    EXPECT_TRUE(card) << "a click elsewhere keeps it";
    click(card, close);
    run();
    EXPECT_FALSE(card);
    // One more interval passes after the close, so a look that was still scheduled would run now.
    tick();
    EXPECT_FALSE(helper.panel()) << "no timer left behind";

    helper.show(HelperKind::Microphone);
    run();
    EXPECT_TRUE(helper.panel());
}

// The card is kept as the same object when its kind does not change; only its opacity starts again
// from zero.
TEST_F(HelperTest, ShowingTheSameKindAgainKeepsTheCardAndFadesItInAgain) {
    platform.windows().setCompositor(true);
    helper.show(HelperKind::Microphone);
    // Two calls before the event loop runs still lead to a single card.
    helper.show(HelperKind::Microphone);
    run();
    QPointer<AccessibilityHelperCard> card = helper.panel();
    ASSERT_TRUE(card);
    scheduler.advance(AccessibilityHelper::kFadeIn);
    EXPECT_NEAR(card->windowOpacity(), 1.0, 0.01);
    helper.show(HelperKind::Microphone);
    run();
    EXPECT_EQ(helper.panel(), card.data());
    // The new fade begins at zero at once, without first fading the visible card out.
    EXPECT_EQ(card->windowOpacity(), 0.0);
    scheduler.advance(AccessibilityHelper::kFadeIn);
    EXPECT_NEAR(card->windowOpacity(), 1.0, 0.01);
    // The two calls made before the loop ran count separately, which makes three with the later
    // one.
    EXPECT_EQ(platform.permissions().openedSettings().size(), 3) << "the settings are opened each time";
}

TEST_F(HelperTest, TheMicrophoneCardNamesTheDefaultInput) {
    // The default device stands second in the list, so a helper that simply took the first would
    // show the wrong name.
    platform.audioInputs().setDevices({{"usb", "USB Microphone", false}, {"builtin", "Built-in Audio", true}});
    helper.show(HelperKind::Microphone);
    run();
    ASSERT_TRUE(helper.panel());
    EXPECT_EQ(helper.panel()->content().rowName, QStringLiteral("Built-in Audio"));
}

TEST(HelperCardDrag, OnlyTheAccessibilityRowDragsTheApplication) {
    AccessibilityHelperCard accessibility(
        host::helperCardContent(HelperKind::Accessibility, "Vesk", std::nullopt, false), {}, false);
    // The caller owns the drag. It is declared after the card, so it is deleted first, and the
    // drag is inspected without ever being started.
    std::unique_ptr<QDrag> drag(accessibility.makeDrag());
    ASSERT_TRUE(drag);
    ASSERT_EQ(drag->mimeData()->urls().size(), 1);
    const QUrl url = drag->mimeData()->urls().front();
    EXPECT_TRUE(url.isLocalFile());
    // The row must hand over a file that is really on disk, not just a well-formed address.
    EXPECT_TRUE(QFileInfo::exists(url.toLocalFile())) << url.toString().toStdString();
    // The size is measured in device-independent units, so the check also holds on a scaled
    // display; half of 44 gives the hot spot of 22.
    EXPECT_EQ(drag->pixmap().deviceIndependentSize(), QSizeF(44, 44));
    EXPECT_EQ(drag->hotSpot(), QPoint(22, 22)) << "the icon is centred on the pointer";

    AccessibilityHelperCard microphone(host::helperCardContent(HelperKind::Microphone, "Vesk", std::nullopt, false), {},
                                       false);
    // A microphone has no file to drop into a list, so its row gives no drag at all.
    EXPECT_EQ(microphone.makeDrag(), nullptr);
}
