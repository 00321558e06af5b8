/*
 * Tests whether the dictation key reaches the app: raw events from the modifier-key service and
 * key events of the window both end in _setPressed(), which lights the cap and the chip and sets
 * the status line. The constructor builds the widgets, suspends the hotkey grab and hooks the key
 * events, and the raw listener follows after the first frame; the destructor undoes all of this.
 * While the key dialog is open the page leaves the keys alone, and when it closes the test starts
 * over with the key then stored.
 */
#include "app/view/auth/setup_key_test_page.h"

#include "app/config/components/vesk_accessible.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view/auth/setup_flow_text.h"
#include "app/view/auth/setup_kit.h"
#include "app/view/dashboard/tabs/settings/tabs/general/widgets/hotkey_binding_dialog.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/modifier_key_service.h"
#include "app/view_model/services/voice/voice_guide.h"

#include "engine/async.h"
#include "engine/colors.h"
#include "engine/hardware_keyboard.h"
#include "engine/subtree_picture.h"
#include "engine/ticker.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace vesk {

namespace {


using engine::colors::argb;

const QString kWorking = QStringLiteral("The key is working.");
const QString kPressNow = QStringLiteral("Press and hold it now");

engine::TextStyle statusStyle(bool working) {
    return SetupText::body(argb(working ? brandTeal() : SetupText::kGrey), 1.5, 13, 600);
}

// The grey well the cap stands in.
class CapWell : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(argb(0xFFF6F6F4));
        p.drawRoundedRect(QRectF(rect()), 14, 14);
    }
};

} // namespace

// The status under the cap; a new text cross-fades with the old one.
// A screen reader hears it as a notification each time it says the key works.
class KeyStatusLine : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString spokenText READ text)
public:
    explicit KeyStatusLine(bool working) : _working(working) {
        // One line of 13 px text at a line height of 1.5 is 19.5, rounded up to 20.
        setFixedHeight(int(std::ceil(13 * 1.5)));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleRole(this, QAccessible::Notification);
    }
    void setWorking(bool working) {
        if (working == _working) return;
        // Set before the fade starts, so text() and the announcement give the new text at once
        // while the painted one follows.
        _working = working;
        // Only the change to the working text is announced; going back to the prompt is silent.
        if (working) announce(this);
        _fade.start(
            0, 1, SetupKeyTestPage::kStatusFade,
            [this](double c) {
                _c = c;
                update();
                engine::SubtreePicture::changed(this); // follows the key, not widget events
            },
            engine::curves::linear);
    }
    [[nodiscard]] QString text() const { return _working ? kWorking : kPressNow; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto paint = [&](bool working, double opacity) {
            if (opacity <= 0) return;
            p.setOpacity(opacity);
            engine::TextLayout::paint(p, QRectF(rect()), working ? kWorking : kPressNow, statusStyle(working),
                                      Qt::AlignCenter, 1);
        };
        // There are just two texts, so the old one is always the other one and need not be stored.
        // At _c 0.25 it is drawn at 0.75 and the new one at 0.25; at rest _c is 1 and the old one
        // is skipped.
        paint(!_working, 1 - _c);
        paint(_working, _c);
    }

private:
    bool _working;
    double _c = 1;
    engine::Animation _fade;
};

SetupKeyTestPage::SetupKeyTestPage(Params params, QWidget* parent)
    : QWidget(parent), _services(params.services.resolved(parent)) {
    setObjectName(QStringLiteral("setupPage1"));
    const KeySpec spec = KeySpec::of(shortcut());

    auto* body = new QWidget;
    auto* outer = new QHBoxLayout(body);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget;
    column->setFixedWidth(560);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    _chip = new InlineKeyChip(spec.inlineText(), false);
    // Both texts are whole, so the sentence can break only beside the chip. They carry no spaces
    // at their ends because the chip keeps clear room on its own sides.
    auto* question = new SetupFlowText({{QStringLiteral("When pressing"), SetupText::title(26), nullptr, true},
                                        {{}, {}, _chip},
                                        {QStringLiteral("does the key light up green?"), SetupText::title(26), nullptr, true}},
                                       6);
    question->setHeadingLevel(1);
    col->addWidget(question);
    col->addSpacing(22);

    auto* inside = new QWidget;
    auto* card = new QVBoxLayout(inside);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(0);
    auto* well = new CapWell;
    well->setFixedHeight(168);
    auto* wellColumn = new QVBoxLayout(well);
    wellColumn->setContentsMargins(0, 0, 0, 0);
    wellColumn->setSpacing(0);
    // This stretch and the equal one at the end keep the cap and its status centred in the well's
    // height.
    wellColumn->addStretch(1);
    _cap = new SetupKeycap(spec, false, 84);
    wellColumn->addWidget(_cap, 0, Qt::AlignHCenter);
    wellColumn->addSpacing(14);
    _status = new KeyStatusLine(false);
    wellColumn->addWidget(_status);
    wellColumn->addStretch(1);
    card->addWidget(well);
    card->addSpacing(16);
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(0);
    actions->addStretch(1);
    _changeKeyButton = new SetupQuietButton(QStringLiteral("No, change key"));
    actions->addWidget(_changeKeyButton, 0, Qt::AlignVCenter);
    actions->addSpacing(10);
    _yes = new SetupPrimaryButton(QStringLiteral("Yes"), 140);
    actions->addWidget(_yes, 0, Qt::AlignVCenter);
    card->addLayout(actions);
    col->addWidget(new SetupCard(inside));
    outer->addWidget(column, 0, Qt::AlignCenter);

    SetupShell::Params shell;
    shell.progress = params.progress;
    shell.child = body;
    shell.session = _services.session;
    _shell = new SetupShell(shell);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_shell);

    connect(_shell, &SetupShell::back, this, &SetupKeyTestPage::back);
    connect(_yes, &QAbstractButton::clicked, this, &SetupKeyTestPage::next);
    connect(_changeKeyButton, &QAbstractButton::clicked, this, &SetupKeyTestPage::_changeKey);
    if (_services.session) connect(_services.session, &SessionController::changed, this, &SetupKeyTestPage::keyChanged);

    // A key grabbed for the whole desktop never reaches the window.
    if (_services.hotKeys) {
        _services.hotKeys->suspendGrab();
        // Remembered so that the destructor resumes only a grab this page has suspended.
        _grabSuspended = true;
    }
    // The guarded pointer turns null with the page, so a callback that comes late does nothing.
    QPointer<SetupKeyTestPage> self(this);
    engine::HardwareKeyboard::instance().addHandler(this, [self](const QKeyEvent& event) {
        return self && self->_handleHardwareKey(event);
    });
    engine::afterFirstFrame(this, [self] {
        if (!self) return;
        self->_listen();
        if (self->_services.guide) engine::fireAndForget(self->_services.guide->say(QStringLiteral("key_test")), "VoiceGuide.say");
    });
}

SetupKeyTestPage::~SetupKeyTestPage() {
    // Both registrations are made under the page's address and must not outlive it.
    engine::HardwareKeyboard::instance().removeHandler(this);
    ModifierKeyService::instance().clearRawListener(this);
    if (_grabSuspended && _services.hotKeys) _services.hotKeys->resumeGrab();
}

QString SetupKeyTestPage::shortcut() const {
    // Without a session the name is empty, which KeySpec::of() shows as the plain label "key".
    return _services.session ? _services.session->user().hotKeySettings.dictationShortcut.toLower() : QString();
}

QString SetupKeyTestPage::statusText() const { return _status->text(); }

QString SetupKeyTestPage::logicalLabel(const QKeyEvent& event) {
    return HotKeyBindingDialog::_getLogicalKeyLabel(WindowKey::from(event));
}

void SetupKeyTestPage::_listen() {
    QPointer<SetupKeyTestPage> self(this);
    ModifierKeyService::instance().setRawListener(this, [self](const QString& key, const QString& type) {
        // The shortcut is read anew at each event, so a key changed in the session counts without
        // listening again. Both sides are lower-cased to compare alike.
        if (!self || key.toLower() != self->shortcut()) return;
        self->_setPressed(type == QLatin1String("down"));
    });
    ModifierKeyService::instance().startListening();
}

bool SetupKeyTestPage::_handleHardwareKey(const QKeyEvent& event) {
    if (_dialogOpen || logicalLabel(event) != shortcut()) return false;
    // X sends a held key's repeats as release and press pairs: neither ends the hold.
    _setPressed(event.type() == QEvent::KeyPress || event.isAutoRepeat());
    return true;
}

void SetupKeyTestPage::_setPressed(bool down) {
    // The same press can arrive from both sources, the raw listener and the window. The second
    // report ends here, so nothing runs twice for it.
    if (down == _pressed) return;
    // Worked out before _everPressed is set below; after that it could never be true.
    const bool first = down && !_everPressed;
    _pressed = down;
    if (down) _everPressed = true;
    _cap->setPressed(down);
    _chip->setPressed(down);
    // Follows _everPressed, not the key's present state: letting go darkens the cap but leaves the
    // working text in place.
    _status->setWorking(_everPressed);
    if (first && _services.guide)
        engine::fireAndForget(_services.guide->say(QStringLiteral("key_working")), "VoiceGuide.say");
}

void SetupKeyTestPage::keyChanged() {
    const KeySpec spec = KeySpec::of(shortcut());
    _cap->setSpec(spec);
    _chip->setLabel(spec.inlineText());
}

void SetupKeyTestPage::_changeKey() {
    if (_dialogOpen) return;
    // Set before the dialog opens, so its first key is already left to it. It also keeps a second
    // click from opening another dialog.
    _dialogOpen = true;
    // The page and the services go in as parameters, not captures: a coroutine copies its
    // parameters into its own frame, while captures would die with this temporary lambda at the
    // first suspension.
    engine::fireAndForget(
        [](QPointer<SetupKeyTestPage> self, SetupServices services) -> QCoro::Task<void> {
            auto shown = showSetupKeyDialog(self, services);
            co_await shown;
            // The page may have been destroyed while the dialog was open.
            if (!self) co_return;
            self->_dialogOpen = false;
            // The dialog's own raw listener went with it.
            self->_listen();
            // The state is reset by hand because _setPressed(false) returns early when the key is
            // up and never clears _everPressed. A release made during the dialog was not seen here
            // either, so a key held at its opening would stay lit.
            self->_pressed = false;
            self->_everPressed = false;
            self->_cap->setPressed(false);
            self->_chip->setPressed(false);
            self->_status->setWorking(false);
            // Takes over the stored key whether or not the session has signalled a change; the
            // setters ignore an equal value.
            self->keyChanged();
        }(this, _services),
        "SetupKeyTestPage.changeKey");
}

} // namespace vesk

#include "setup_key_test_page.moc"
