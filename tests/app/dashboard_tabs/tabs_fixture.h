#pragma once

// A dashboard tab on its own: a themed 1120 x 760 window whose navigator shows the tab as its
// page, the real controllers over the test's SQLite file, an account made by the library's own
// sign-up, the real service, and the fake clock.
#include "app/vocabulary/vocabulary_fixture.h"

#include "app/config/components/custom_text_field.h"
#include "app/config/components/glass_dialog.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "engine/fonts.h"
#include "engine/navigator.h"
#include "engine/ticker.h"
#include "support/drain_events.h"
#include "support/qt_print.h"
#include "support/reference_image.h"
#include "support/wait_for.h"
#include "support/widget_events.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>

namespace vesk::test {

using namespace std::chrono_literals;

class TabsFixture : public VocabularyFixture {
protected:
    std::unique_ptr<SessionController> session;
    std::unique_ptr<QWidget> window;
    engine::Navigator* navigator = nullptr;
    QString uid;
    // The pages of every other route name; none: the tab again.
    std::function<engine::Route*(const engine::RouteSettings&)> otherRoutes;
    // Where expectRender's references lie, under tests/.
    QString referenceFolder = QStringLiteral("app/dashboard_tabs/reference/");

    void SetUp() override {
        VocabularyFixture::SetUp();
        static const bool fonts =
            engine::registerFonts(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts"));
        (void)fonts;
    }
    void TearDown() override {
        window.reset();
        session.reset();
    }

    // A new account, signed in, and the session that holds it.
    void signIn(const char* tag) {
        uid = signUp(tag);
        session = std::make_unique<SessionController>(database.get());
        finish(awaitLoaded(session->loaded()));
        ASSERT_TRUE(waitFor([&] { return session->hasSession(); }));
    }
    static QCoro::Task<void> awaitLoaded(engine::Future<bool> loaded) { co_await loaded; }

    // Shows the view made by `make` as the navigator's one page and lets its first frame pass.
    template <class View>
    View* showTab(std::function<View*()> make) {
        window = std::make_unique<QWidget>();
        VeskTheme::lightTheme().applyTo(window.get());
        window->resize(1120, 760);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto made = std::make_shared<View*>(nullptr);
        navigator = new engine::Navigator([make, made, others = otherRoutes](const engine::RouteSettings& s) {
            if (others && s.name != QLatin1String("tab")) return others(s);
            *made = make();
            return new engine::Route(s, *made, engine::RouteTransition::Instant);
        });
        layout->addWidget(navigator);
        navigator->pushNamed(QStringLiteral("tab"));
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        layout->activate();
        drainEvents();
        (void)shot(); // its first frame
        scheduler.runUntilIdle();
        return *made;
    }

    [[nodiscard]] QImage shot() const {
        QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        window->render(&image);
        return image;
    }
    // Past every entrance and transition on the fake clock.
    void settleMotion(std::chrono::milliseconds ms = 800ms) { scheduler.advance(ms); }

    // The render against tests/app/dashboard_tabs/reference/<name>.png; a main screen also goes
    // to docs/screens/ when references are written.
    void expectRender(const QString& name, bool screen = false) {
        settleMotion();
        // The layouts a change asked for, each level on a turn of its own, as the running loop would.
        drainEvents();
        const QImage image = shot();
        EXPECT_TRUE(matchesReferenceImage(image, referenceFolder + name));
        if (screen && qEnvironmentVariableIntValue("VESK_UPDATE_REFERENCES") == 1)
            image.save(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/docs/screens/") + name
                       + QStringLiteral(".png"));
    }

    // The dialog on top, or null.
    [[nodiscard]] VeskDialog* dialog() const {
        const engine::Route* route = navigator->currentRoute();
        return route ? qobject_cast<VeskDialog*>(route->page()) : nullptr;
    }
    // No dialog on top, or the one there is leaving.
    [[nodiscard]] bool dialogClosing() const { return !dialog() || dialog()->isClosing(); }
    // Waits for the dialog on top to have come in.
    VeskDialog* openedDialog() {
        scheduler.advance(VeskDialog::kEnter + engine::AnimationTicker::kFrameInterval);
        return dialog();
    }
    template <class W = QWidget>
    W* inDialog(const char* name) const {
        VeskDialog* d = dialog();
        return d ? d->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    }
    // Lets a closing dialog leave.
    void dialogGone() { scheduler.advance(VeskDialog::kExit + engine::AnimationTicker::kFrameInterval); }

    // Types text key by key into a line edit or a text area; "\n" is Return.
    static void type(QWidget* editor, const QString& text) {
        editor->setFocus();
        for (const QChar c : text) {
            if (c == QLatin1Char('\n')) key(editor, Qt::Key_Return);
            else key(editor, c.isLetter() ? c.toUpper().unicode() : Qt::Key_unknown, Qt::NoModifier, QString(c));
        }
    }
    static void typeInto(CustomTextField* field, const QString& text) { type(field->editor(), text); }
    static void erase(QLineEdit* field) {
        field->setFocus();
        while (!field->text().isEmpty()) key(field, Qt::Key_Backspace);
    }

    // The lines of the service's request log after `from` characters that hold `what`.
    [[nodiscard]] static int requests(std::size_t from, const std::string& what) {
        const std::string log = backend().log();
        int n = 0;
        for (std::size_t at = log.find(what, from); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    }
    [[nodiscard]] static std::size_t logMark() { return backend().log().size(); }
};

} // namespace vesk::test
