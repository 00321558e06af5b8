// The help and account-deletion dialogs: their toasts, live states and renders, over the real
// service for the sends.
#include "support_fixture.h"

#include "app/config/components/delete_account_dialog.h"
#include "app/config/components/glass_button.h"
#include "app/config/components/glass_chip.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/help_dialog.h"
#include "app/config/components/vesk_text.h"
#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_theme.h"
#include "app/utils/snackbar_utils.h"

#include "engine/async.h"
#include "engine/navigator.h"
#include "engine/overlay.h"
#include "engine/ticker.h"

#include "support/drain_events.h"
#include "support/reference_image.h"
#include "support/widget_events.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include "support/mains/main_setup.h"
#include "support/test_fonts.h"

// Fonts are registered once the application object exists, because Qt's font database needs it.
// The reference pictures depend on them.
VESK_TEST_MAIN(.afterApplication = vesk::test::registerDisplayFonts);

using namespace vesk;
using namespace vesk::test;
using namespace std::chrono_literals;

namespace {

// The fixed size of the window; the rendered pictures have the same size.
constexpr QSize kPage{640, 780};

// Gives each test a shown page with a navigator on it, where dialogs and toasts open in the
// overlay. The tests open a dialog, act on its widgets, and compare what is seen with the
// controller behind it.
class DialogTest : public SupportFixture {
protected:
    std::unique_ptr<QWidget> page{new QWidget};
    // Owned by the page through its layout, so this pointer is valid for as long as the page is.
    engine::Navigator* navigator = nullptr;

    DialogTest() {
        VeskTheme::lightTheme().applyTo(page.get());
        page->setFixedSize(kPage);
        auto* layout = new QVBoxLayout(page.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Builds an empty page for whatever name is asked, as the tests need a route to stand on
        // and not its content.
        navigator = new engine::Navigator([](const engine::RouteSettings& s) {
            return new engine::Route(s, new QWidget, engine::RouteTransition::Instant);
        });
        layout->addWidget(navigator);
        page->show();
        navigator->pushNamed(QStringLiteral("dashboard_view"));
        // The shared key points at this navigator for the length of one test, and the destructor
        // takes it back.
        navigatorKey().attach(navigator);
    }
    ~DialogTest() override {
        // Detached before the page is destroyed, or the shared key would be left pointing at a
        // deleted navigator.
        navigatorKey().attach(nullptr);
        page.reset(); // dialogs and toasts go before the clock
    }

    void runFor(std::chrono::milliseconds ms) {
        // One frame more than asked, so that an animation of exactly this length gets the tick on
        // which it ends. Events are drained afterwards to let the widgets react.
        scheduler.advance(ms + engine::AnimationTicker::kFrameInterval);
        drainEvents();
    }
    template <class D>
    D* shown() const {
        // A closing dialog stays in the overlay until its exit is over, so it has to be passed
        // over. The result is null when no open one is found.
        const auto all = navigator->overlay()->findChildren<D*>();
        for (D* d : all)
            if (VeskDialog* v = VeskDialog::of(d); v && !v->isClosing()) return d;
        return nullptr;
    }
    HelpDialog* openHelp(HelpController& h) {
        // The call is not waited for, because the test has to go on and use the dialog while it is
        // open.
        engine::fireAndForget(HelpDialog::show(navigator, h), "help dialog");
        runFor(VeskDialog::kEnter);
        return shown<HelpDialog>();
    }
    DeleteAccountDialog* openDeletion(DeleteAccountController& d) {
        engine::fireAndForget(DeleteAccountDialog::show(navigator, d), "deletion dialog");
        runFor(VeskDialog::kEnter);
        return shown<DeleteAccountDialog>();
    }
    // Leaves the cached address unset, so a signed-out form has no address to fall back on and
    // asks for one.
    std::unique_ptr<HelpController> help(SupabaseClient& c) {
        HelpController::Services s;
        s.client = [&c]() -> SupabaseClient& { return c; };
        s.deviceInfo = device;
        s.fileDialogs = dialogs;
        return std::make_unique<HelpController>(std::move(s));
    }
    std::unique_ptr<DeleteAccountController> deletion(SupabaseClient& c) {
        return std::make_unique<DeleteAccountController>(
            DeleteAccountController::Services{[&c]() -> SupabaseClient& { return c; }, device});
    }
    // Toasts shown and not on their way out.
    std::vector<std::pair<QString, SnackbarType>> toasts() const {
        // Toasts that were scheduled for deletion are still children of the overlay until this
        // event is handled, and would be counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<std::pair<QString, SnackbarType>> out;
        // A hidden toast, or one whose entrance is at 0, is not visible to the user and is left
        // out.
        for (auto* t : navigator->overlay()->findChildren<VeskToast*>())
            if (!t->isHidden() && t->entrance() > 0) out.emplace_back(t->message(), t->type());
        return out;
    }
    void clearToasts() {
        // Deletes at once instead of letting them fade. The loop runs over a list of its own, so
        // removing children does not disturb it.
        for (auto* t : navigator->overlay()->findChildren<VeskToast*>()) delete t;
    }
    // Clicks and lets the event loop (and the backend) answer until `done`.
    void clickAndWait(QWidget* w, const std::function<bool()>& done) {
        click(w);
        // The answer comes from a real service, so this waits in real time. The clock is moved
        // afterwards, past the dialog's exit, so callers find it gone if it closed.
        EXPECT_TRUE(runUntil([&] {
            QCoreApplication::processEvents();
            return done();
        }));
        runFor(VeskDialog::kExit);
    }
    // Typed key by key, as the keyboard would (into the editor's viewport for a text area).
    static void type(QWidget* editor, const QString& text) {
        // Typing appends: the cursor goes to the end first, so two calls build one text, as with
        // "me@exa" and then "mple.org".
        QWidget* target = editor;
        if (auto* area = qobject_cast<QPlainTextEdit*>(editor)) {
            area->moveCursor(QTextCursor::End);
            target = area;
        } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->end(false);
        }
        // The character travels in the event's text, which is what the editors insert. The key
        // code matters little, apart from the space, which gets its real one.
        for (const QChar c : text) key(target, c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_unknown, Qt::NoModifier, QString(c));
    }
    [[nodiscard]] QImage render() const {
        QImage image(page->size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it is filled with the page's background before
        // the widgets are painted over it.
        image.fill(VeskTheme::lightTheme().scaffoldBackground);
        page->render(&image);
        // Converted so that comparing and saving work on plain colour values, not on ones
        // multiplied by their alpha.
        return image.convertToFormat(QImage::Format_ARGB32);
    }
    // Compares with the reference; the main pictures also go to docs/screens/ at the dialog's size
    // when the references are written anew.
    void expectRender(const char* name, QWidget* dialog, const char* screen = nullptr) {
        const QImage image = render();
        EXPECT_TRUE(matchesReferenceImage(image, QStringLiteral("app/help/reference/") + QString::fromLatin1(name)));
        if (screen && qEnvironmentVariableIntValue("VESK_UPDATE_REFERENCES") == 1) {
            // The dialog's place is mapped to the page, since the picture shows the whole page and
            // the documentation gets just the dialog's part.
            const QRect box(dialog->mapTo(page.get(), QPoint(0, 0)), dialog->size());
            const QString dir = qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/docs/screens");
            QDir().mkpath(dir);
            image.copy(box).save(dir + QLatin1Char('/') + QString::fromLatin1(screen) + QStringLiteral(".png"));
        }
    }
    // A screenshot-like picture: bands of colour, so a thumbnail shows what it crops.
    QString picture(const QString& name, QColor a, QColor b) {
        QImage image(320, 200, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, 320, 200);
        g.setColorAt(0, a);
        g.setColorAt(1, b);
        p.fillRect(image.rect(), g);
        p.fillRect(QRect(20, 20, 180, 24), Qt::white);
        // The painter has to let go of the image before it is saved.
        p.end();
        const QString path = files.filePath(name);
        image.save(path);
        return path;
    }
};

TEST_F(DialogTest, TheFormsToastsComeInOrderOnEachTab) {
    // Signed out, so the contact is required and its checks can be reached.
    SupabaseClient& signedOut = client();
    struct Case {
        HelpDialogType tab;
        QString message;
        QString contact;
        QString toast;
    };
    // The checks run in a fixed order and stop at the first that fails: a blank message, then a
    // blank contact, then a contact that does not fit the pattern. Text made of blanks or newlines
    // counts as blank. The wording for a missing message depends on the tab.
    const std::vector<Case> cases = {
        {HelpDialogType::reportIssue, "", "", "Please describe the issue in detail."},
        {HelpDialogType::shareFeedback, "  \n ", "", "Please enter your feedback message."},
        // The message is checked before the contact.
        {HelpDialogType::shareFeedback, "", "not-an-address", "Please enter your feedback message."},
        {HelpDialogType::reportIssue, "Broken", "", "Please enter a contact email."},
        {HelpDialogType::shareFeedback, "Nice", "  ", "Please enter a contact email."},
        {HelpDialogType::reportIssue, "Broken", "me@example.space", "Please enter a valid email address."},
        {HelpDialogType::shareFeedback, "Nice", "me@", "Please enter a valid email address."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.toast.toStdString() + " / " + k.message.toStdString() + " / " + k.contact.toStdString());
        // A new controller for each row, so no draft is carried over from the one before.
        auto h = help(signedOut);
        h->setDialogType(k.tab);
        h->setMessage(k.message);
        h->setContactEmail(k.contact);
        HelpDialog* dialog = openHelp(*h);
        ASSERT_NE(dialog, nullptr);
        // Toasts outlive the dialog that raised them, so those of the previous row are removed
        // before the click.
        clearToasts();
        click(dialog->sendButton());
        runFor(500ms);
        const auto shownToasts = toasts();
        // Exactly one toast, even where both fields are wrong.
        ASSERT_EQ(shownToasts.size(), 1u);
        EXPECT_EQ(shownToasts[0].first, k.toast);
        EXPECT_EQ(shownToasts[0].second, SnackbarType::error);
        EXPECT_EQ(shown<HelpDialog>(), dialog) << "the form stays open";
        // The form stopped the send itself, so the controller never began one.
        EXPECT_EQ(h->sendStatus().status, Status::initial);
        // Closed and run to its end, so the next row finds its own dialog and not this one.
        click(dialog->closeButton());
        runFor(VeskDialog::kExit);
    }
}

TEST_F(DialogTest, TheResultIsToastedOnlyWhileTheDialogIsShown) {
    SupabaseClient& c = signedIn(uniqueEmail(QStringLiteral("dialog")));
    auto h = help(c);
    h->setMessage(QStringLiteral("It works"));
    HelpDialog* dialog = openHelp(*h);
    ASSERT_NE(dialog, nullptr);
    // Waits for the controller's status rather than for the toast, since the toast is part of what
    // is being tested.
    clickAndWait(dialog->sendButton(), [&] { return h->sendStatus().status == Status::completed; });
    EXPECT_EQ(shown<HelpDialog>(), nullptr);
    EXPECT_EQ(toasts(), (std::vector<std::pair<QString, SnackbarType>>{{"Message sent successfully", SnackbarType::success}}));

    // A failed send closes with the error, and the draft is there on the next opening.
    clearToasts();
    // The path names a file that does not exist. Picking accepts it, and the failure comes when
    // the send reads it.
    dialogs->answers.push_back({files.filePath(QStringLiteral("vanished.png"))});
    dialog = openHelp(*h);
    click(dialog->attachButton());
    // Written into the field itself, so the text must reach the controller through the dialog to
    // be there on the next opening.
    dialog->messageField()->setPlainText(QStringLiteral("With a lost file"));
    clickAndWait(dialog->sendButton(), [&] { return h->sendStatus().status == Status::error; });
    EXPECT_EQ(shown<HelpDialog>(), nullptr);
    EXPECT_EQ(toasts(), (std::vector<std::pair<QString, SnackbarType>>{
                            {"Failed to send request. Please try again later.", SnackbarType::error}}));
    // A new dialog on the same controller: the draft lives in the controller, not in the widgets.
    dialog = openHelp(*h);
    EXPECT_EQ(dialog->messageField()->toPlainText(), "With a lost file");
    EXPECT_EQ(dialog->thumbnails().size(), 1);
    // Thumbnails load in the background, so the missing file is known as undrawable after loading
    // has ended, not at once.
    ASSERT_TRUE(runUntil([&] { return !dialog->thumbnails()[0]->isLoading(); }));
    EXPECT_FALSE(dialog->thumbnails()[0]->isDrawable());

    // Closed during the send: the send goes on, and nothing is announced.
    dialog->thumbnails()[0]->removeButton()->click();
    // Without the lost file the same draft can be sent, so the send that follows is expected to
    // complete.
    EXPECT_TRUE(h->attachments().isEmpty());
    clearToasts();
    click(dialog->sendButton());
    // The status is already loading when the click returns, so the dialog can be closed while the
    // request is surely under way.
    EXPECT_EQ(h->sendStatus().status, Status::loading);
    EXPECT_TRUE(dialog->sendButton()->params().loading || !dialog->sendButton()->isEnabled());
    EXPECT_TRUE(dialog->attachButton()->isEnabled()) << "screenshots can be added during a send";
    click(dialog->closeButton());
    // The controller outlives its dialog and finishes the request on its own.
    ASSERT_TRUE(runUntil([&] { return h->sendStatus().status != Status::loading; }));
    // Leaves time for a late toast to appear before its absence is checked.
    runFor(1s);
    EXPECT_EQ(h->sendStatus().status, Status::completed);
    EXPECT_TRUE(toasts().empty());
}

TEST_F(DialogTest, TheContactFieldShowsItsErrorLiveAndATabSwitchKeepsIt) {
    SupabaseClient& signedOut = client();
    auto h = help(signedOut);
    HelpDialog* dialog = openHelp(*h);
    ASSERT_NE(dialog, nullptr);
    // Signed out, the contact field is shown because it is required, without the note beside it.
    EXPECT_TRUE(dialog->contactSurface()->isVisible());
    EXPECT_FALSE(dialog->contactNote()->isVisible());
    type(dialog->messageField(), QStringLiteral("Typed"));
    type(dialog->contactField(), QStringLiteral("me@exa"));
    EXPECT_EQ(dialog->contactSurface()->state(), GlassFieldState::error);
    EXPECT_TRUE(dialog->contactError()->isVisible());
    type(dialog->contactField(), QStringLiteral("mple.org"));
    EXPECT_EQ(dialog->contactSurface()->state(), GlassFieldState::rest);
    EXPECT_FALSE(dialog->contactError()->isVisible());

    // Goes through the tab itself, so the click, the controller and the refreshed fields are
    // tested as one chain.
    click(dialog->tab(HelpDialogType::shareFeedback));
    EXPECT_EQ(h->dialogType(), HelpDialogType::shareFeedback);
    EXPECT_EQ(dialog->title()->text(), "Share Feedback");
    EXPECT_TRUE(dialog->messageField()->toPlainText().isEmpty());
    EXPECT_EQ(dialog->contactField()->text(), "me@example.org");
    // Request types belong to the issue tab and are hidden here.
    EXPECT_FALSE(dialog->requestChip(RequestType::bug)->isVisible());
    click(dialog->tab(HelpDialogType::reportIssue));
    click(dialog->requestChip(RequestType::bug));
    EXPECT_EQ(h->requestType(), RequestType::bug);
    // The chips exclude each other: choosing bug clears issue, the type the controller started
    // with.
    EXPECT_TRUE(dialog->requestChip(RequestType::bug)->isSelected());
    EXPECT_FALSE(dialog->requestChip(RequestType::issue)->isSelected());
}

TEST_F(DialogTest, TheDeletionButtonFollowsTheReasonAndTheResultIsToasted) {
    SupabaseClient& c = signedIn(uniqueEmail(QStringLiteral("deleting")));
    auto d = deletion(c);
    DeleteAccountDialog* dialog = openDeletion(*d);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->deleteButton()->isEnabled());
    // Blanks are really in the field, yet the button stays off because the trimmed reason is
    // empty. The next character makes it "  x".
    type(dialog->reasonField(), QStringLiteral("  "));
    EXPECT_FALSE(dialog->deleteButton()->isEnabled()) << "a blank reason";
    type(dialog->reasonField(), QStringLiteral("x"));
    EXPECT_TRUE(dialog->deleteButton()->isEnabled()) << "one character enables it at once";
    clickAndWait(dialog->deleteButton(), [&] { return d->deleteStatus().status == Status::completed; });
    EXPECT_EQ(shown<DeleteAccountDialog>(), nullptr);
    EXPECT_EQ(toasts(), (std::vector<std::pair<QString, SnackbarType>>{
                            {"Deletion request sent successfully", SnackbarType::success}}));
    EXPECT_TRUE(d->reason().isEmpty());
    // Sending the request does not sign the user out.
    EXPECT_TRUE(c.auth().currentSession().has_value());

    // Signed out: refused, and the reason waits in the next opening with an enabled button.
    clearToasts();
    SupabaseClient& signedOut = client();
    auto nobody = deletion(signedOut);
    // Set before the dialog exists, so the dialog must read the reason as it opens; without that
    // its button would be disabled and the click would do nothing.
    nobody->setReason(QStringLiteral("Please delete"));
    dialog = openDeletion(*nobody);
    clickAndWait(dialog->deleteButton(), [&] { return nobody->deleteStatus().status == Status::error; });
    EXPECT_EQ(toasts(), (std::vector<std::pair<QString, SnackbarType>>{
                            {"Failed to send request. Please try again later.", SnackbarType::error}}));
    // The failed attempt closed the dialog, so this is a second one showing the kept reason.
    dialog = openDeletion(*nobody);
    EXPECT_EQ(dialog->reasonField()->toPlainText(), "Please delete");
    EXPECT_TRUE(dialog->deleteButton()->isEnabled());
    click(dialog->cancelButton());
    runFor(VeskDialog::kExit);
    EXPECT_EQ(shown<DeleteAccountDialog>(), nullptr);
}

TEST_F(DialogTest, TheHelpButtonOpensTheForm) {
    SupabaseClient& signedOut = client();
    auto h = help(signedOut);
    QWidget* home = navigator->currentRoute()->page();
    auto* button = new HelpButton(h.get(), home);
    // Larger than the button needs, so that its place within the space can be told apart from
    // simply filling it.
    button->setGeometry(20, 20, 300, 200);
    button->show();
    drainEvents();
    EXPECT_EQ(button->button()->labelText()->text(), "Support & Feedback");
    EXPECT_EQ(button->button()->params().size, GlassSize::small);
    // At the bottom left of its space, above the room its shadow takes.
    EXPECT_EQ(button->button()->geometry().left(), 0);
    // QRect::bottom() is the last row inside the rectangle, y + height - 1, which is where the
    // extra 1 comes from.
    EXPECT_EQ(button->button()->geometry().bottom(), button->height() - 1 - HelpButton::kShadowRoom);
    click(button->button());
    runFor(VeskDialog::kEnter);
    EXPECT_NE(shown<HelpDialog>(), nullptr);
}

// Thumbnails wrap onto the next line within the form's width; the fields keep that width.
TEST_F(DialogTest, ManyThumbnailsWrapInsideTheForm) {
    // The sign-in state does not matter here; a signed-out form just has its contact field as
    // well.
    auto h = help(client());
    const QString shot = picture(QStringLiteral("shot.png"), QColor(0x2563eb), QColor(0x93c5fd));
    // One file ten times is enough, because duplicates are kept and each gets its own thumbnail.
    dialogs->answers.push_back(QStringList(10, shot));
    finish(h->pickImages());
    HelpDialog* dialog = openHelp(*h);
    ASSERT_NE(dialog, nullptr);
    const auto all = dialog->thumbnails();
    ASSERT_EQ(all.size(), 10);
    // The editor sits two levels inside the widget that spans the form's width, and that outer one
    // is measured.
    const QWidget* field = dialog->messageField()->parentWidget()->parentWidget();
    // The right edges are compared in the dialog's coordinates, as the thumbnails and the field
    // have different parents.
    const int right = field->mapTo(dialog, QPoint(field->width(), 0)).x();
    for (AttachmentThumbnail* t : all) EXPECT_LE(t->mapTo(dialog, QPoint(t->width(), 0)).x(), right);
    EXPECT_EQ(all.front()->y(), 0);
    EXPECT_EQ(all.back()->y(), AttachmentThumbnail::kSide + 8) << "the second line, 8 px below the first";
    EXPECT_LE(field->width(), dialog->width());
}

TEST_F(DialogTest, RendersMatchTheirReferences) {
    SupabaseClient& signedOut = client();
    auto h = help(signedOut);
    h->setRequestType(RequestType::bug);
    // Two pictures and a missing file, so the reference shows the loaded and the failed thumbnail
    // side by side.
    dialogs->answers.push_back({picture(QStringLiteral("one.png"), QColor(0x2563eb), QColor(0x93c5fd)),
                                picture(QStringLiteral("two.png"), QColor(0x059669), QColor(0xa7f3d0)),
                                files.filePath(QStringLiteral("missing.png"))});
    finish(h->pickImages());
    h->setMessage(QStringLiteral("The pill stays on screen after pasting\ninto a terminal."));
    // Has no domain ending, so the picture includes the contact error.
    h->setContactEmail(QStringLiteral("me@example"));
    HelpDialog* dialog = openHelp(*h);
    ASSERT_NE(dialog, nullptr);
    // Waits until no thumbnail is loading; otherwise the picture would depend on how fast the
    // files were read.
    ASSERT_TRUE(runUntil([&] {
        const auto all = dialog->thumbnails();
        return std::none_of(all.begin(), all.end(), [](AttachmentThumbnail* t) { return t->isLoading(); });
    }));
    EXPECT_EQ(dialog->thumbnails().size(), 3);
    // The body scrolls within the dialog's 700 px: down to the contact field and its error.
    auto* body = dialog->findChild<QScrollArea*>();
    ASSERT_NE(body, nullptr);
    // The maximum is right after layout, which the dialog's opening has already run, so this shows
    // the very end of the form.
    body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
    runFor(100ms);
    expectRender("help_report_issue", dialog->child(), "help_dialog");
    h->setDialogType(HelpDialogType::shareFeedback);
    // Set after the tab, because switching tabs empties the message.
    h->setMessage(QStringLiteral("Love the glass look."));
    // Back to the top, as the scroll position survives the switch.
    body->verticalScrollBar()->setValue(0);
    // Lets the transitions of the tab switch end, so the picture shows a settled form.
    runFor(500ms);
    expectRender("help_share_feedback", dialog->child());
    click(dialog->closeButton());
    runFor(VeskDialog::kExit);

    SupabaseClient& c = signedIn(uniqueEmail(QStringLiteral("render")));
    auto d = deletion(c);
    DeleteAccountDialog* deleting = openDeletion(*d);
    ASSERT_NE(deleting, nullptr);
    expectRender("delete_account_empty", deleting->child());
    // Set on the controller while the dialog is open, so the open field and its button have to
    // follow it.
    d->setReason(QStringLiteral("I moved to another tool."));
    runFor(500ms);
    expectRender("delete_account_typed", deleting->child(), "delete_account_dialog");
    // The status is set by hand, so the loading look can be drawn without sending a request or
    // racing its answer.
    d->setDeleteStatus(ApiResponse<bool>::loading());
    runFor(300ms);
    expectRender("delete_account_loading", deleting->child());
}

} // namespace
