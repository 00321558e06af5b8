/*
 * Builds the account page and carries out its actions, with the session controller as the source
 * of what is shown. The constructor lays out the rows, then refresh() fills them and runs again on
 * each session change. Typing in a name field goes through _updateName, which collects the edited
 * parts and restarts a timer; _saveName later merges them with the stored name. Leaving the page
 * or confirming sign-out flushes a waiting edit early, if the same user is still signed in.
 * Sign-out then awaits the session's logout before the navigator swaps the routes for the splash
 * view.
 */
#include "app/view/dashboard/tabs/settings/tabs/account/account_view.h"

#include "app/config/components/custom_text_field.h"
#include "app/config/components/delete_account_dialog.h"
#include "app/config/components/glass_button.h"
#include "app/config/components/glass_dialog.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/round_button.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_text.h"
#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_theme.h"
#include "app/utils/clipboard_text.h"
#include "app/utils/snackbar_utils.h"
#include "app/view/dashboard/tab_parts.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "engine/async.h"
#include "engine/navigator.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

// sizeHint measures with this style and paintEvent draws with it; if the two differed, the text
// would no longer fit the size asked for. The name fields share it.
engine::TextStyle valueStyle() {
    engine::TextStyle style = VeskTheme::lightTheme().textTheme.bodySmall;
    style.color = Qt::black;
    return style;
}

// A missing session and a user without a uid both give an empty string, so two such results
// compare equal.
QString uidOf(const SessionController* session) {
    return session ? session->user().uid.value_or(QString()) : QString();
}

} // namespace

// --- CopyableValue

CopyableValue::CopyableValue(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // Keyboard focus skips the value and lands on the copy button, which does the same thing.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Read as the text it is; the copy button beside it is the control.
    setAccessibleRole(this, QAccessible::StaticText);
}

// Runs on each session change, so an unchanged value returns early and costs no new layout or
// repaint.
void CopyableValue::setValue(const QString& value) {
    if (value == text()) return;
    setText(value);
    setToolTip(value);
    setAccessibleName(value);
    // sizeHint depends on the text, so the layout has to be told to ask again.
    updateGeometry();
    update();
}

// An empty value is measured as one space, which keeps the row at a full line's height before the
// session has data. Fractions round up, so a text 120.3 px wide asks for 121 and is not cut.
QSize CopyableValue::sizeHint() const {
    const QSizeF size = engine::TextLayout::measure(text().isEmpty() ? QStringLiteral(" ") : text(), valueStyle());
    return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

// A minimum width of 0 lets the layout squeeze a long value below its text width; the height stays
// at one line.
QSize CopyableValue::minimumSizeHint() const { return {0, sizeHint().height()}; }

void CopyableValue::paintEvent(QPaintEvent*) {
    QPainter p(this);
    engine::TextLayout::paint(p, QRectF(rect()), text(), valueStyle(), Qt::AlignLeft | Qt::AlignVCenter, 1);
}

// --- AccountView

AccountView::NameParts AccountView::splitName(const QString& name) {
    // split keeps empty pieces and returns at least one, so front() is valid even for an empty
    // name. "Anna Maria Lee" gives "Anna" and "Maria Lee"; "Anna" alone leaves last empty. Joining
    // the two with a space restores a name that had one.
    const QStringList pieces = name.split(QLatin1Char(' '));
    NameParts parts;
    parts.first = pieces.front();
    if (pieces.size() >= 2) parts.last = pieces.mid(1).join(QLatin1Char(' '));
    return parts;
}

AccountView::AccountView(SettingsServices services, QWidget* parent)
    : QWidget(parent), _services(services), _session(services.session) {
    setObjectName(QStringLiteral("accountView"));
    const auto& look = settingsLook();
    QVBoxLayout* column = nullptr;
    (void)makeTabPage(this, &column);
    column->addWidget(VeskText::heading(QStringLiteral("Account"), tabTitleStyle(), 2));
    column->addSpacing(12);

    // Builds one value with its copy button and hands both back through the pointers. It captures
    // the constructor's locals by reference, so it must not outlive the constructor; the click
    // handler made inside therefore captures by value.
    auto copyRow = [&](CopyableValue** value, GlassButton** button, const QString& name, const QString& toast,
                       const QString& action) {
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        *value = new CopyableValue;
        (*value)->setObjectName(name + QStringLiteral("Value"));
        row->addWidget(*value, 1);
        GlassButton::Params params;
        // The icon at its own 14 px, coloured by the button's ink.
        params.child = new VeskIcon(QStringLiteral("icons/copy.svg"), look.iconSize);
        params.padding = QMarginsF(0, 0, 0, 0);
        params.size = GlassSize::small;
        params.tone = GlassTone::clear;
        params.width = 32;
        params.height = 32;
        params.ink = look.grey;
        *button = new GlassButton(params);
        (*button)->setObjectName(name + QStringLiteral("Copy"));
        (*button)->setAccessibleName(action); // what it does, not the toast it leaves

        // 8 px from the text to the button's glass as drawn: its focus ring reaches beyond its box
        // (the layer's last pixel is only the ring's soft edge).
        row->setSpacing(8 + std::max(0, (*button)->glassLayer()->reach().left() - 1));
        row->addWidget(*button);
        // The object name also picks the field to copy: "email" takes the e-mail, anything else
        // the uid.
        const bool email = name == QLatin1String("email");
        // Reads the session at click time, not the painted text, so the clipboard gets the current
        // value in full.
        auto copy = [this, email, toast] {
            if (!_session) return;
            _copy(email ? _session->user().email : _session->user().uid, toast);
        };
        connect(*value, &QAbstractButton::clicked, this, copy);
        connect(*button, &QAbstractButton::clicked, this, copy);
        return box;
    };
    column->addLayout(settingsRow(QStringLiteral("Email"), QStringLiteral("Your account email address"),
                                  copyRow(&_email, &_copyEmail, QStringLiteral("email"),
                                          QStringLiteral("Email copied to clipboard"),
                                          QStringLiteral("Copy e-mail address")),
                                  5));
    column->addWidget(settingsDivider());
    column->addLayout(settingsRow(QStringLiteral("User ID"), QStringLiteral("Your unique user ID"),
                                  copyRow(&_userId, &_copyUserId, QStringLiteral("userId"),
                                          QStringLiteral("User ID copied to clipboard"), QStringLiteral("Copy user ID")),
                                  5));
    column->addWidget(settingsDivider());

    // Both name fields come from here and differ in the flag, which decides the part that
    // onChanged reports. The other part is passed as nullopt, so an edit waiting there is left
    // alone.
    auto nameField = [&](bool first) {
        CustomTextField::Params params;
        params.borderRadius = 12;
        params.fillColor = QColor::fromRgba(0xFFF5F5F5);
        params.contentPadding = QMargins(16, 12, 16, 12);
        params.maxLines = 1;
        params.style = valueStyle();
        params.onChanged = [this, first](const QString& text) {
            if (first) _updateName(text, std::nullopt);
            else _updateName(std::nullopt, text);
        };
        auto* field = new CustomTextField(params);
        field->setObjectName(first ? QStringLiteral("firstNameField") : QStringLiteral("lastNameField"));
        // The row's label names it; the field paints no label of its own.
        field->editor()->setAccessibleName(first ? QStringLiteral("First Name") : QStringLiteral("Last Name"));
        return field;
    };
    _firstName = nameField(true);
    column->addLayout(settingsRow(QStringLiteral("First Name"), QStringLiteral("Your first name"), _firstName, 5));
    column->addWidget(settingsDivider());
    _lastName = nameField(false);
    column->addLayout(settingsRow(QStringLiteral("Last Name"), QStringLiteral("Your last name"), _lastName, 5));
    column->addWidget(settingsDivider());

    auto rightAligned = [](QWidget* button) {
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        row->addWidget(button);
        return box;
    };
    const SettingsButton remove =
        makeSettingsButton(QStringLiteral("icons/trash.svg"), QStringLiteral("Delete Account"), settingsRed(), 40);
    _deleteAccount = remove.button;
    _deleteAccount->setObjectName(QStringLiteral("deleteAccountButton"));
    // Without a deletion controller the click does nothing.
    connect(_deleteAccount, &QAbstractButton::clicked, this, [this] {
        if (!_services.deleteAccount) return;
        engine::fireAndForget(DeleteAccountDialog::show(this, *_services.deleteAccount), "DeleteAccountDialog.show");
    });
    column->addLayout(settingsRow(QStringLiteral("Delete Account"),
                                  QStringLiteral("Permanently delete your account and all associated data"),
                                  rightAligned(_deleteAccount), 5));
    column->addWidget(settingsDivider());
    const SettingsButton signOut =
        makeSettingsButton(QStringLiteral("icons/logout.svg"), QStringLiteral("Sign out"), look.teal, 40);
    _signOut = signOut.button;
    _signOut->setObjectName(QStringLiteral("signOutButton"));
    connect(_signOut, &QAbstractButton::clicked, this, [this] { _showLogoutConfirmation(); });
    column->addLayout(settingsRow(QStringLiteral("Sign out"), QStringLiteral("Sign out of your Vesk account"),
                                  rightAligned(_signOut), 5));
    column->addStretch(1);

    // The first refresh() must follow the building of the rows, since it writes through the value
    // and field pointers.
    if (_session) connect(_session, &engine::ChangeNotifier::changed, this, [this] { refresh(); });
    refresh();
}

AccountView::~AccountView() {
    // An edit typed just before the page goes is still the user's, as long as they are.
    if (_nameTimer.isActive()) {
        // Cancelling first keeps the timer from firing for this edit again. _saveName reads the
        // session and the pending parts, not the fields, so it still works during destruction.
        _nameTimer.cancel();
        if (_session && !_pendingUid.isEmpty() && uidOf(_session) == _pendingUid) _saveName();
    }
}

// Without a session the rows stay blank and _namesShown stays false, so typing schedules no save.
void AccountView::refresh() {
    if (!_session) return;
    const UserModel& user = _session->user();
    _email->setValue(user.email.value_or(QString()));
    _userId->setValue(user.uid.value_or(QString()));
    // The fields are filled once: the save's own notification would otherwise move the cursor.
    if (!_namesShown && _session->hasSession()) {
        const NameParts parts = splitName(user.name.value_or(QString()));
        _firstName->setText(parts.first);
        _lastName->setText(parts.last);
        // Raised only after both setText calls, so a change they report is dropped by _updateName
        // instead of being saved as an edit.
        _namesShown = true;
    }
}

// A missing or empty value leaves the clipboard as it was and shows no toast.
void AccountView::_copy(const std::optional<QString>& value, const QString& toast) {
    if (!value || value->isEmpty()) return;
    setClipboardText(*value);
    SnackbarUtils::showResponsiveSnackBar(toast, SnackbarType::success);
}

// Each keystroke restarts the wait. A first name typed at 0 ms and a last name at 600 ms lead to
// one save at 1600 ms that holds both.
void AccountView::_updateName(std::optional<QString> firstName, std::optional<QString> lastName) {
    if (!_namesShown) return; // the fields being filled, not the user typing
    _nameTimer.cancel();
    // Both fields wait on the one timer, so each keeps its own part until the save.
    if (firstName) _pendingFirst = std::move(firstName);
    if (lastName) _pendingLast = std::move(lastName);
    // Remembers whose name was edited. If another user is signed in when the timer fires, the uids
    // differ and nothing is saved.
    _pendingUid = uidOf(_session);
    _nameTimer = engine::Scheduler::instance().postDelayed(this, kNameSaveDelay, [this] {
        if (_session && uidOf(_session) == _pendingUid) _saveName();
    });
}

// Callers must have checked _session. An unedited part comes from the stored name: "Anna Lee" with
// a pending last name "Kay" becomes "Anna Kay". Trimming drops the joining space when a part is
// empty, so "Anna" with no last name stays "Anna".
void AccountView::_saveName() {
    const QString stored = _session->user().name.value_or(QString());
    const NameParts parts = splitName(stored);
    const QString name = (_pendingFirst.value_or(parts.first) + QLatin1Char(' ') + _pendingLast.value_or(parts.last))
                             .trimmed();
    // Cleared before the comparison, so an edit that was typed and undone does not linger into the
    // next save.
    _pendingFirst.reset();
    _pendingLast.reset();
    if (name == stored) return;
    engine::fireAndForget(_session->updateName(name), "AccountView._updateName");
}

void AccountView::_showLogoutConfirmation() {
    // The coroutine takes the page as a parameter, because parameters live in its frame while
    // captures would die with the temporary lambda at the first suspension. The QPointer turns
    // null if the page is destroyed while the question is open.
    engine::fireAndForget(
        [](QPointer<AccountView> self) -> QCoro::Task<void> {
            auto asked = showVeskConfirm(self, QStringLiteral("Sign out"), QStringLiteral("Are you sure you want to sign out?"),
                                         QStringLiteral("Sign out"));
            const bool yes = co_await asked;
            if (!yes || !self) co_return;
            // A name still being typed is saved for the account that is leaving: its edit waits
            // for that account's next sign-in if the backend does not take it first.
            if (self->_nameTimer.isActive()) {
                self->_nameTimer.cancel();
                if (self->_session && uidOf(self->_session) == self->_pendingUid) self->_saveName();
            }
            // Parts still left here are dropped, so they cannot be merged into the name of the
            // next account.
            self->_pendingFirst.reset();
            self->_pendingLast.reset();
            // Must come after the save above, which needs the leaving user still in the session
            // for its uid check.
            auto out = _handleLogout(self, self->_session);
            co_await out;
        }(this),
        "AccountView._showLogoutConfirmation");
}

// Static, with guarded pointers, because the page or the session may be gone once logout finishes.
// A null session skips the logout and still leads to the splash view.
QCoro::Task<void> AccountView::_handleLogout(QPointer<AccountView> self, QPointer<SessionController> session) {
    if (session) {
        auto out = session->logout();
        co_await out;
    }
    // Checked again after the wait, since finding the navigator needs a live widget.
    if (!self) co_return;
    if (auto* navigator = engine::Navigator::of(self))
        navigator->pushNamedAndRemoveUntil(QString::fromLatin1(Routes::splashView), engine::Navigator::removeAll());
}

} // namespace vesk
