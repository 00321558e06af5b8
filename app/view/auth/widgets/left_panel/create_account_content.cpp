/*
 * Builds the sign-up form on top of AuthPanel: a name slot, a read-only address, a new password,
 * the create button and a way back. The name slot holds either a chip or an editable field, and
 * showName() chooses between them from the intro flag, the name controller and whether Edit was
 * pressed. Text lives in the controllers passed in, so a bound name survives the swap. A submit or
 * a click leaves as createAccountRequested(); the form creates no account itself. Its busy state
 * is read from the login controller and applied in refreshBusy().
 */
#include "app/view/auth/widgets/left_panel/create_account_content.h"

#include "app/config/components/custom_text_field.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/round_button.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view_model/controllers/login/login_controller.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace vesk {

namespace {

constexpr int kFieldPadding = 16;
constexpr int kNameSlotTop = 14; // room for what the name field paints above itself

// The initial on its pale teal disc.
class InitialDisc : public QWidget {
public:
    InitialDisc(QString initial, QWidget* parent) : QWidget(parent), _initial(std::move(initial)) { setFixedSize(30, 30); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFFE6F0EE));
        p.drawEllipse(rect());
        engine::TextStyle style = jakartaStyle(13, 800, QColor::fromRgba(brandTeal()));
        engine::TextLayout::paint(p, rect(), _initial, style, Qt::AlignCenter, 1);
    }

private:
    QString _initial;
};

} // namespace

NameChip::NameChip(const QString& name, QWidget* parent) : QWidget(parent), _name(name) {
    setObjectName(QStringLiteral("nameChip"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* surface = new GlassFieldSurface(content, GlassFieldState::rest, 14, this);
    outer->addWidget(surface);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(10, 10, 6, 10);
    row->setSpacing(0);
    // The disc never stays blank: "anna" gives "A", and an empty name gives "?".
    const QString initial = name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
    row->addWidget(new InitialDisc(initial, content), 0, Qt::AlignVCenter);
    row->addSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(new VeskText(QStringLiteral("Signing up as"), interStyle(11.5, 400, QColor(0xFF757575)), content));
    auto* shown = new VeskText(name, interStyle(14, 700, Qt::black), content);
    shown->setObjectName(QStringLiteral("chipName"));
    texts->addWidget(shown);
    row->addLayout(texts, 1);
    _edit = new PanelTextButton(QStringLiteral("Edit"), interStyle(14, 500, QColor::fromRgba(brandTeal())), content);
    _edit->setObjectName(QStringLiteral("editNameButton"));
    row->addWidget(_edit, 0, Qt::AlignVCenter);
    connect(_edit, &QAbstractButton::clicked, this, &NameChip::editRequested);
}

CreateAccountContent::CreateAccountContent(Params params, LoginController* login, QWidget* parent)
    : AuthPanel(login, parent), _params(params) {
    setObjectName(QStringLiteral("CreateAccountContent"));
    addTitle(QStringLiteral("Create your account"), QStringLiteral("This will take just a minute"));
    // 34 pixels here and the slot's own top margin of 14 make up the 48. The layout owns the item;
    // the pointer is kept because showName() resizes it.
    _topGap = new QSpacerItem(0, 48 - kNameSlotTop, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column()->addItem(_topGap);
    _nameSlot = new QWidget(this);
    auto* slotLayout = new QVBoxLayout(_nameSlot);
    // The field's floating label and glass reach above it, and the slot would cut them.
    slotLayout->setContentsMargins(0, kNameSlotTop, 0, 0);
    column()->addWidget(_nameSlot);
    const QMargins padding(kFieldPadding, kFieldPadding, kFieldPadding, kFieldPadding);

    column()->addSpacing(20);
    _email = addAddressField(padding, _params.emailController);

    column()->addSpacing(20);
    _password = addPasswordField(QStringLiteral("Create a password"), QStringLiteral("Create a secure password"),
                                 padding, &CreateAccountContent::validatePassword, _params.passwordController);
    // AuthPanel holds this signal back while the panel is busy, so it can be passed on without the
    // check the button's click needs below.
    connect(this, &AuthPanel::passwordSubmitted, this, &CreateAccountContent::createAccountRequested);

    column()->addSpacing(32);
    _create = addMainButton(QStringLiteral("Create Account"), 44, 14, QStringLiteral("createAccountButton"));
    connect(_create, &QAbstractButton::clicked, this, [this] {
        if (!isBusy()) emit createAccountRequested();
    });

    column()->addSpacing(16);
    engine::TextStyle back = VeskTheme::lightTheme().textTheme.bodyMedium;
    back.color = QColor(0xFF757575);
    _back = new PanelTextButton(QStringLiteral("Try a different email or login method"), back, this);
    _back->setObjectName(QStringLiteral("backButton"));
    column()->addWidget(_back, 0, Qt::AlignHCenter);
    connect(_back, &QAbstractButton::clicked, this, &CreateAccountContent::backRequested);

    if (auto* terms = TermsText::create(_params.siteUrl, this)) {
        column()->addSpacing(32);
        column()->addWidget(terms);
    }
    // Comes after the rest of the column is built, since it needs the slot and the gap and lays
    // the Tab chain over the controls already there.
    showName();
    // The intro's name may arrive while the step is shown.
    if (_params.nameController)
        connect(_params.nameController, &TextController::textChanged, this, [this] {
            // Only the intro's name arriving turns a blank field into the chip, never typing.
            const bool typing = _name && _name->lineEdit() && _name->lineEdit()->hasFocus();
            // A late name replaces the field only if Edit was never pressed, the field lacks the
            // focus and no chip stands yet. Once a chip is shown, later changes of the controller
            // leave it as it is.
            if (!_editingName && !typing && !_chip && _params.hasIntroName
                && !_params.nameController->text().trimmed().isEmpty())
                showName();
        });
    refreshBusy();
}

// Rebuilds the slot from nothing: it removes the widget that stands there, then makes the chip or
// the field, sets the gap above and renews the Tab order. After it returns exactly one of _chip
// and _name is set.
void CreateAccountContent::showName() {
    // Trimmed for the test and the chip only: a name of nothing but spaces counts as missing and
    // leads to the field, and the controller keeps its text untouched.
    const QString name = _params.nameController ? _params.nameController->text().trimmed() : QString();
    const bool chip = _params.hasIntroName && !_editingName && !name.isEmpty();
    auto* slotLayout = _nameSlot->layout();
    if (_chip) {
        delete _chip;
        _chip = nullptr;
    }
    if (_name) {
        // Takes the field off the list validate() walks, so repeated swaps don't pile up dead
        // entries.
        leaveForm(_name);
        delete _name;
        _name = nullptr;
    }
    if (chip) {
        _chip = new NameChip(name, _nameSlot);
        slotLayout->addWidget(_chip);
        connect(_chip, &NameChip::editRequested, this, [this] {
            _editingName = true;
            showName();
            // The chip that held the focus is gone: the field that replaces it takes it.
            if (_name) _name->editor()->setFocus(Qt::OtherFocusReason);
        });
    } else {
        CustomTextField::Params field;
        field.labelText = QStringLiteral("Enter your full name");
        field.hintText = QStringLiteral("Full name");
        field.contentPadding = QMargins(kFieldPadding, kFieldPadding, kFieldPadding, kFieldPadding);
        field.validator = &CreateAccountContent::validateName;
        field.onFieldSubmitted = [this](const QString&) {
            if (!isBusy()) emit createAccountRequested();
        };
        _name = new CustomTextField(field, _nameSlot);
        _name->setObjectName(QStringLiteral("nameField"));
        // Copies the controller's text into the new field, so editing starts from the name the
        // chip showed, and enters the field for validation.
        bindField(_name, _params.nameController);
        slotLayout->addWidget(_name);
        // refreshBusy() reaches only the field that exists when it runs, so one made during a
        // request has to take the state here.
        _name->setEnabled(!isBusy());
    }
    // The chip gets 28 - 14 = 14 pixels, the field 48 - 14 = 34. The layout must be invalidated
    // afterwards, or it goes on using the old size of the spacer.
    _topGap->changeSize(0, (chip ? 28 : 48) - kNameSlotTop, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column()->invalidate();
    // Made after the fields below it, the name comes first in Tab order all the same, as it reads.
    chainInLayoutOrder(column());
}

std::optional<QString> CreateAccountContent::validateName(const QString& value) {
    if (value.trimmed().isEmpty()) return QStringLiteral("Please enter your full name");
    return std::nullopt;
}

// Empty input has its own message, ahead of the length test. Five characters fail and six pass,
// six spaces included; the length counts UTF-16 units.
std::optional<QString> CreateAccountContent::validatePassword(const QString& value) {
    if (value.isEmpty()) return QStringLiteral("Please enter a password");
    // Spaces count: a password is never trimmed.
    if (value.size() < 6) return QStringLiteral("Password must be at least 6 characters");
    return std::nullopt;
}

// Without a login controller the form is never busy.
bool CreateAccountContent::isBusy() const { return login() && login()->authStatus().status == Status::loading; }

// The focus goes to the create button before the fields are disabled, because a widget that is
// disabled loses it. _name is tested since it is null while the chip shows; the address field is
// left out, being disabled for good.
void CreateAccountContent::refreshBusy() {
    const bool busy = isBusy();
    holdFocusWhileBusy(busy, _create);
    if (_name) _name->setEnabled(!busy);
    _password->setEnabled(!busy);
    _create->setLoading(busy);
    _back->setEnabled(!busy);
}

} // namespace vesk
