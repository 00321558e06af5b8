// The sign-in panels and the title bar as they are painted, at the design's window width and at
// the smallest scale, at rest, busy and showing the validators' messages.
#include "app/auth/auth_test_harness.h"
#include "support/drain_events.h"
#include "support/reference_image.h"
#include "support/widget_events.h"

#include "app/config/components/glass_button.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view/auth/widgets/left_panel/create_account_content.h"
#include "app/view/auth/widgets/left_panel/email_verification_content.h"
#include "app/view/auth/widgets/left_panel/login_content.h"
#include "app/view/auth/widgets/left_panel/sign_in_content.h"
#include "app/view/auth/widgets/title_bar_widget.h"
#include "app/view_model/services/app_window.h"
#include "engine/fake_scheduler.h"
#include "engine/fonts.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

// Over a started library, so the panels know the product's web site as they do in the application.
class SignInRender : public test::LibraryFixture {
protected:
    // The panels get pointers to these controllers, so a text set here shows in each panel built
    // afterwards in the same test. A test starts with the address filled in and the password and
    // name empty.
    TextController email, password, name;
    static QString site() { return QString::fromLatin1(test::kSiteUrl); }

    void SetUp() override {
        startLibrary();
        // A static local registers the fonts on the first SetUp and skips it later, since the
        // fixture is built anew for each test but fonts are registered for the process.
        static const int fonts =
            engine::registerFonts(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts"));
        (void)fonts;
        email.setText(QStringLiteral("ada@example.com"));
    }

    // The panel in the left column of a window of `windowWidth`, on the page background.
    QImage render(QWidget* panel, int windowWidth) {
        // Adding the panel to the layout makes it a child of this local host, so the panel is
        // deleted when render returns. Callers pass a fresh panel each time and must do their
        // checks on it before the call.
        QWidget host;
        VeskTheme::lightTheme().applyTo(&host);
        const double s = responsiveScaleForWidth(windowWidth);
        // The side margin shrinks with the scale, between 12 and 32: a window of 1120 gives 32 *
        // 0.933, rounded to 30, and one of 780 gives 32 * 0.65, rounded to 21.
        const int side = static_cast<int>(std::round(std::clamp(32 * s, 12.0, 32.0)));
        auto* column = new QVBoxLayout(&host);
        column->setContentsMargins(side, 20, side, 20);
        column->addWidget(panel);
        column->addStretch(1);
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, QColor(0xFFFAF9F6));
        host.setPalette(palette);
        // The column takes 8 of 19 parts of the window: 1120 gives 472 pixels and 780 gives 328.
        const int width = static_cast<int>(std::round(windowWidth * 8.0 / 19.0));
        // The width must be set first because wrapped text changes the height needed. A layout
        // without height-for-width answers -1 and gets 700 for now; the next line then takes the
        // hinted height, at least 400.
        host.resize(width, host.heightForWidth(width) > 0 ? host.heightForWidth(width) : 700);
        host.resize(width, std::max(host.sizeHint().height(), 400));
        host.show();
        test::drainEvents();
        // Focus and label floats settle on the clock.
        for (int i = 0; i < 4; ++i) {
            // Four steps make one second of fake time. Events are processed between them so that
            // work posted by one step is done before the next.
            scheduler.advance(250ms);
            QCoreApplication::processEvents();
        }
        QImage image(host.size(), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so it is cleared before painting to keep the
        // comparison repeatable.
        image.fill(Qt::transparent);
        host.render(&image);
        return image;
    }
    static void expectReference(const QImage& image, const char* name) {
        EXPECT_TRUE(test::matchesReferenceImage(image, QStringLiteral("app/sign_in/reference/") + name)) << name;
    }
};

TEST_F(SignInRender, TheFourPanelsAtTheDesignWidthAndTheSmallestScale) {
    const struct {
        int width;
        const char* suffix;
    } sizes[] = {{1120, "1120"}, {780, "s065"}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.suffix);
        // The panels get the same scale that render works out for the margins: 0.933 for 1120 and
        // 0.65 for 780.
        const double s = responsiveScaleForWidth(size.width);
        expectReference(render(new SignInContent({&email, false, QString(), s, site()}, nullptr), size.width),
                        (std::string("sign_in_") + size.suffix).c_str());
        expectReference(render(new LoginContent({&email, &password, s, site()}, nullptr), size.width),
                        (std::string("login_") + size.suffix).c_str());
        name.setText(QStringLiteral("Ada Lovelace"));
        expectReference(render(new CreateAccountContent({&name, &email, &password, true, site()}, nullptr), size.width),
                        (std::string("create_account_") + size.suffix).c_str());
        // Emptied again so that the second size starts from the same state as the first.
        name.clear();
        expectReference(render(new EmailVerificationContent({QStringLiteral("ada@example.com"), false, false}),
                               size.width),
                        (std::string("email_verification_") + size.suffix).c_str());
    }
}

TEST_F(SignInRender, BusyAndErrorLooks) {
    auto* busy = new SignInContent({&email, true, QStringLiteral("Ada"), 1, site()}, nullptr);
    expectReference(render(busy, 1120), "sign_in_busy");

    auto* resending = new EmailVerificationContent({QStringLiteral("ada@example.com"), false, true});
    // While the mail is being resent all three buttons are locked, and the resend button shows
    // dots. This is checked before render, which deletes the panel.
    EXPECT_FALSE(resending->continueButton()->isEnabled());
    EXPECT_FALSE(resending->resendButton()->isEnabled());
    EXPECT_FALSE(resending->backButton()->isEnabled());
    EXPECT_TRUE(resending->resendButton()->showsDots());
    expectReference(render(resending, 1120), "email_verification_resending");

    auto* errors = new CreateAccountContent({&name, &email, &password, false, site()}, nullptr);
    // Five characters are one short of the minimum. validate runs before render so that its
    // messages are in the picture.
    password.setText(QStringLiteral("12345"));
    EXPECT_FALSE(errors->validate());
    expectReference(render(errors, 1120), "create_account_error");
}

TEST_F(SignInRender, TheTitleBarGrowsItsLineToAShareOfTheWindow) {
    QWidget window;
    window.resize(1120, 56);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new TitleBarWidget(0, &window);
    layout->addWidget(bar);
    window.show();
    test::drainEvents();
    // The extra 50 ms puts the clock past the end of the growth, so the width is the final one:
    // 0.06 * 1120 = 67.2.
    scheduler.advance(TitleBarWidget::kGrow + 50ms);
    EXPECT_DOUBLE_EQ(bar->progressWidth(), 0.06 * 1120);
    QImage image(window.size(), QImage::Format_ARGB32);
    window.render(&image);
    expectReference(image, "title_bar");
}

// The validators are static and need no started library, hence a plain TEST. Blank input and
// malformed input get different messages, and a one-letter last label such as ".c" is refused.
// Five spaces and an "a" pass as six characters because passwords are not trimmed.
TEST(SignInValidators, TrimmedAddressesAndUntrimmedPasswords) {
    const struct {
        const char* value;
        std::optional<QString> message;
    } emails[] = {{" ada@example.com ", std::nullopt},
                  {"ada@example.c", QStringLiteral("Please enter a valid email")},
                  {" \t", QStringLiteral("Please enter your email")}};
    for (const auto& row : emails) EXPECT_EQ(SignInContent::validateEmail(row.value), row.message) << row.value;
    const struct {
        const char* value;
        std::optional<QString> message;
    } passwords[] = {{"     a", std::nullopt},
                     {"abcde", QStringLiteral("Password must be at least 6 characters")},
                     {"", QStringLiteral("Please enter a password")}};
    for (const auto& row : passwords)
        EXPECT_EQ(CreateAccountContent::validatePassword(row.value), row.message) << row.value;
    // Signing in does not apply the six-character minimum that creating an account does.
    EXPECT_EQ(LoginContent::validatePassword(" "), std::nullopt) << "a space is a password";
    EXPECT_EQ(CreateAccountContent::validateName("  "), std::optional<QString>("Please enter your full name"));
}

} // namespace
