#include "gallery_scenes.h"

#include "app/config/components/get_mobile_app_dialog.h"
#include "app/config/components/glass_button.h"
#include "app/config/routes/routes.h"
#include "app/utils/snackbar_utils.h"
#include "app/utils/url_launcher_utils.h"
#include "engine/async.h"
#include "engine/overlay.h"
#include "engine/plugins/url_launcher.h"

#include "glass_test_support.h"
#include "kit_test_support.h"

#include <QCoroTask>
#include <QUrlQuery>
#include "support/mains/main_setup.h"
#include "support/test_fonts.h"

VESK_TEST_MAIN(.afterApplication = vesk::test::registerDisplayFonts);

using namespace vesk;
using namespace vesk::test;

// Every scene of the gallery, rendered at a fixed clock, matches its reference picture; the
// pictures are the gallery's own renders (VESK_UPDATE_REFERENCES=1 writes them anew).
TEST(KitGallery, EveryControlInEveryStateMatchesItsReference) {
    for (const gallery::Scene& scene : gallery::scenes()) {
        SCOPED_TRACE(scene.name.toStdString());
        engine::FakeScheduler clock;
        auto page = gallery::stage(scene, [&clock](std::chrono::milliseconds ms) { clock.advance(ms); });
        expectMatchesReference(gallery::render(page.get()), scene.name, 4);
    }
}

namespace {

struct RecordingLauncher : engine::UrlLauncher {
    bool answer = true;
    std::vector<QUrl> asked;
    bool openUrl(const QUrl& url) override {
        asked.push_back(url);
        return answer;
    }
};

class MobileAppDialogTest : public KitTest {
protected:
    engine::Navigator* navigator = nullptr;
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    GetMobileAppDialog* dialog = nullptr;

    MobileAppDialogTest() {
        navigator = place(new engine::Navigator([](const engine::RouteSettings& s) {
            return new engine::Route(s, new QWidget, engine::RouteTransition::Instant);
        }));
        navigator->setFixedSize(620, 640);
        navigator->pushNamed(QStringLiteral("home"));
        navigatorKey().attach(navigator);
        engine::fireAndForget(
            [](QWidget* context, GetMobileAppDialog** made, UrlLauncherUtils urls) -> QCoro::Task<void> {
                auto shown =
                    showVeskDialog(context, [made, urls](QWidget*) { return *made = new GetMobileAppDialog(urls); });
                (void)co_await shown;
            }(navigator, &dialog, UrlLauncherUtils(launcher)),
            "mobile app dialog");
        runFor(VeskDialog::kEnter);
    }
    ~MobileAppDialogTest() override {
        navigatorKey().attach(nullptr);
    }

    [[nodiscard]] std::vector<VeskToast*> toasts() const {
        std::vector<VeskToast*> shown;
        for (auto* t : navigator->overlay()->findChildren<VeskToast*>())
            if (t->isVisible()) shown.push_back(t);
        return shown;
    }
};

} // namespace

TEST_F(MobileAppDialogTest, TheBadgesTellOfTheIosAppAndOpenTheAndroidStorePage) {
    ASSERT_NE(dialog, nullptr);
    EXPECT_DOUBLE_EQ(dialog->painter().radius(), 32);
    for (GlassButton* badge : {dialog->appStoreBadge(), dialog->googlePlayBadge()}) {
        EXPECT_EQ(badge->size(), QSize(140, 44));
        EXPECT_EQ(badge->params().tone, GlassTone::dark);
    }

    click(dialog->appStoreBadge());
    click(dialog->appStoreBadge());
    clock.runUntilIdle();
    ASSERT_EQ(toasts().size(), 1u) << "the second replaces the first";
    EXPECT_EQ(toasts()[0]->message(), QStringLiteral("Vesk for iOS is coming soon! Stay tuned."));
    EXPECT_EQ(toasts()[0]->type(), SnackbarType::success);

    click(dialog->googlePlayBadge());
    clock.runUntilIdle();
    ASSERT_EQ(launcher->asked.size(), 1u);
    const QUrl store = launcher->asked[0];
    EXPECT_EQ(store.scheme(), QStringLiteral("https"));
    EXPECT_EQ(store.path(), QStringLiteral("/store/apps/details"));
    EXPECT_EQ(QUrlQuery(store).queryItemValue(QStringLiteral("id")), QStringLiteral("com.vesk.voiceapp"));
    // When the desktop cannot open it, nothing visible happens; the dialog stays either way.
    launcher->answer = false;
    click(dialog->googlePlayBadge());
    clock.runUntilIdle();
    EXPECT_EQ(launcher->asked.size(), 2u);
    EXPECT_EQ(toasts().size(), 1u);
    EXPECT_TRUE(navigator->currentRoute()->isModal());

    click(dialog->closeButton());
    clock.runUntilIdle();
    EXPECT_FALSE(navigator->currentRoute()->isModal());
}

// The QR code is made by the library from the store page's address: a real code with its
// finder pattern in the corner, on white with the quiet zone scanners need.
TEST(MobileAppQrCode, CarriesTheStoreAddress) {
    const QImage qr = GetMobileAppDialog::qrCode(GetMobileAppDialog::androidStoreUrl(), 380);
    ASSERT_EQ(qr.size(), QSize(380, 380));
    EXPECT_EQ(qGray(qr.pixel(2, 2)), 255) << "the quiet zone";
    // Find the first dark pixel on the diagonal: the finder's corner; one module is a seventh of the finder.
    int corner = 0;
    while (corner < 190 && qGray(qr.pixel(corner, corner)) > 128) ++corner;
    // Along the finder's top edge the code stays dark for seven modules.
    int run = corner;
    while (run < 380 && qGray(qr.pixel(run, corner)) < 128) ++run;
    const int module = (run - corner) / 7;
    ASSERT_GT(module, 2);
    EXPECT_GE(corner, 4 * module) << "a quiet zone of four modules";
    const auto dark = [&](int mx, int my) {
        return qGray(qr.pixel(corner + mx * module + module / 2, corner + my * module + module / 2)) < 128;
    };
    EXPECT_TRUE(dark(0, 0));
    EXPECT_FALSE(dark(1, 1)) << "the white ring";
    EXPECT_TRUE(dark(3, 3)) << "the dark centre";
    EXPECT_FALSE(dark(7, 7)) << "the separator";
}
