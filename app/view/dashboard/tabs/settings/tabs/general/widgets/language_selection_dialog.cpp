/*
 * Offers the dictation languages in a searchable list, with a toggle that leaves the choice to
 * auto-detection. Row clicks and the toggle both go to _choose, which starts a write on the
 * session and, for a row, closes the dialog. The choice itself marks no row: the session's changed
 * signal runs _refresh, which reads the preferred language and sets the toggle, the chosen row and
 * the dimming from it. A new search text rebuilds the rows and, if any match, ends in the same
 * _refresh. The rows handle focus among themselves, so that the list takes a single Tab stop.
 */
#include "app/view/dashboard/tabs/settings/tabs/general/widgets/language_selection_dialog.h"

#include "app/config/components/custom_text_field.h"
#include "app/config/components/glass_button.h"
#include "app/config/components/glass_toggle.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "app/utils/snackbar_utils.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "contract/voice_languages.h"
#include "engine/async.h"
#include "engine/colors.h"
#include "engine/svg_icon.h"

#include <QCoroTask>
#include <algorithm>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vesk {

namespace {

constexpr uint32_t kListGrey = 0xFF757575;
constexpr uint32_t kPaper = 0xFFFAF9F6;
constexpr int kListWidth = 450;
constexpr int kHeight = 600;
constexpr int kRowHeight = 48;
constexpr int kRowGap = 4;
const char* const kLogPrefix = "LanguageSelectionDialog: ";

using engine::colors::argb;

// Takes its arguments by value because it may still be running after the dialog has closed; it
// needs only the session, which it checks before use. The result of the write is dropped, as
// nothing here depends on it.
QCoro::Task<void> storeLanguage(QPointer<SessionController> session, QString code) {
    if (!session) co_return;
    auto write = session->updateLanguage(code);
    (void)co_await awaitAccountWrite(std::move(write), QString::fromLatin1(kLogPrefix),
                                     QStringLiteral("Your language is set. Vesk will save it to your account when the "
                                                    "connection is back."));
}

// The auto-detect card's fill and border: the dark teal, faint.
class AutoDetectCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(engine::colors::withOpacity(argb(brandTeal()), 0.10), 1));
        p.setBrush(engine::colors::withOpacity(argb(brandTeal()), 0.03));
        // Half a pixel inwards on each side, so the 1 px border lies wholly inside the widget and
        // is not cut off at its edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }
};

// The language icon in its paper circle.
class EmptyBadge : public QWidget {
public:
    EmptyBadge() { setFixedSize(80, 80); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(argb(kPaper));
        p.drawEllipse(rect());
        // 20 + 40 + 20 fills the 80 px circle, which centres the icon.
        engine::SvgIcon::paint(p, QRectF(20, 20, 40, 40), VeskAssets::of(this).path(QStringLiteral("icons/globe.svg")),
                               engine::colors::withOpacity(argb(kListGrey), 0.5));
    }
};

class Divider : public QWidget {
public:
    Divider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), VeskTheme::lightTheme().controls.divider.color);
    }
};

} // namespace

// --- LanguageRow

LanguageRow::LanguageRow(const contract::VoiceLanguage& language, QWidget* parent) : QAbstractButton(parent), _language(language) {
    setAccessibleRole(this, QAccessible::ListItem); // before anything asks for its interface
    setAccessibleSelected(this, false);
    // Names may hold characters outside Latin-1 and are read as UTF-8. The text is also what
    // paintEvent draws and what the accessible name is taken from.
    setText(QString::fromUtf8(language.name));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kRowHeight);
}

QString LanguageRow::code() const { return QString::fromLatin1(_language.code); }

void LanguageRow::setChosen(bool chosen) {
    // _refresh calls this for each row on every session change; leaving early avoids a repaint and
    // an accessibility update for rows that stay as they are.
    if (chosen == _chosen) return;
    _chosen = chosen;
    setAccessibleSelected(this, chosen);
    update();
}

// Return and Enter choose the row, Up and Down move the focus, and other keys keep the button's
// usual behaviour.
void LanguageRow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        // One choice per press. Repeats are accepted all the same, so a held key does not travel
        // on to a parent widget.
        if (!event->isAutoRepeat()) click();
        return;
    }
    if (key != Qt::Key_Up && key != Qt::Key_Down) return QAbstractButton::keyPressEvent(event);
    // The arrows go along the list's shown rows.
    event->accept();
    QWidget* list = parentWidget();
    if (!list) return;
    QList<LanguageRow*> rows;
    for (auto* row : list->findChildren<LanguageRow*>(QString(), Qt::FindDirectChildrenOnly))
        if (row->isVisibleTo(list)) rows << row;
    // Ordered by position on screen, so that the next index is the row below, whatever order the
    // children are listed in.
    std::sort(rows.begin(), rows.end(), [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
    const auto at = rows.indexOf(this);
    const auto next = key == Qt::Key_Down ? at + 1 : at - 1;
    // The ends do not wrap: with three rows, Down on the last gives index 3 and Up on the first
    // gives -1, and both leave the focus where it is.
    if (at < 0 || next < 0 || next >= rows.size()) return;
    // Moving the focus runs the target's focusInEvent, which makes it the Tab stop as well.
    rows[next]->setFocus(Qt::TabFocusReason);
    // The rows' parent sits in the scroll area's viewport, so the area is found by climbing.
    // Outside a scroll area the focus still moves and nothing scrolls.
    for (QWidget* up = list; up; up = up->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->ensureWidgetVisible(rows[next]);
            break;
        }
}

// However the focus arrives, the row that gets it becomes the Tab stop, so tabbing away and back
// returns to the same row.
void LanguageRow::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    makeTabStop(this);
}

// Keeps exactly one row among its siblings reachable by Tab; otherwise Tab would have to pass
// through every language to leave the list. The others keep ClickFocus and can still be focused by
// mouse or by setFocus.
void LanguageRow::makeTabStop(LanguageRow* row) {
    QWidget* list = row->parentWidget();
    if (!list) return;
    for (auto* other : list->findChildren<LanguageRow*>(QString(), Qt::FindDirectChildrenOnly))
        other->setFocusPolicy(other == row ? Qt::StrongFocus : Qt::ClickFocus);
}

void LanguageRow::setDim(double opacity) {
    // An exact comparison is enough, since _refresh passes only the constants 0.5 and 1.
    if (opacity == _opacity) return;
    _opacity = opacity;
    update();
}

engine::TextStyle LanguageRow::nameStyle() const {
    return _chosen ? interStyle(15, 700, argb(brandTeal())) : interStyle(15, 500, Qt::black);
}

QSize LanguageRow::sizeHint() const { return {kListWidth, kRowHeight}; }

void LanguageRow::enterEvent(QEnterEvent*) {
    _hovered = true;
    update();
}

void LanguageRow::leaveEvent(QEvent*) {
    _hovered = false;
    update();
}

void LanguageRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so the hover fill, flag, name and icon are all dimmed alike.
    p.setOpacity(_opacity);
    if (_hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(argb(kPaper));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    const QRectF content = QRectF(rect()).adjusted(16, 2, -16, -2);
    const auto& theme = VeskTheme::lightTheme();
    engine::TextStyle flag = theme.textTheme.headlineSmall;
    const QSizeF flagSize = engine::TextLayout::measure(QString::fromUtf8(_language.flag), flag);
    engine::TextLayout::paint(p, QRectF(content.left(), content.top(), flagSize.width(), content.height()),
                              QString::fromUtf8(_language.flag), flag, Qt::AlignLeft | Qt::AlignVCenter, 1);
    // Flags differ in width, so the name starts after at least 40 px of flag column. With a 28 px
    // flag it begins at 16 + 40 + 16 = 72, in line with the other rows; only a flag wider than 40
    // pushes it further.
    const double nameLeft = content.left() + std::max(flagSize.width(), 40.0) + 16;
    const double trailing = _chosen ? 22 : 18;
    // The name stops 16 px before the icon. In a row 434 px wide the content ends at 418, so a
    // chosen row leaves 418 - 22 - 16 - 72 = 308 px for it.
    engine::TextLayout::paint(p, QRectF(nameLeft, content.top(), content.right() - trailing - 16 - nameLeft, content.height()),
                              text(), nameStyle(), Qt::AlignLeft | Qt::AlignVCenter, 1);
    const QRectF icon(content.right() - trailing, content.center().y() - trailing / 2, trailing, trailing);
    if (_chosen)
        engine::SvgIcon::paint(p, icon, VeskAssets::of(this).path(QStringLiteral("icons/checkmark.circle.fill.svg")),
                               argb(brandTeal()));
    else
        engine::SvgIcon::paint(p, icon, VeskAssets::of(this).path(QStringLiteral("icons/chevron.right.svg")),
                               engine::colors::withOpacity(argb(kListGrey), 0.3));
}

// --- LanguageSelectionDialog

std::vector<const contract::VoiceLanguage*> LanguageSelectionDialog::filter(const QString& search) {
    // Matches without regard to case, anywhere in the name or the code. An empty search is
    // contained in every string and so keeps the whole table; "en" matches the code en and also a
    // name such as French.
    const QString needle = search.toLower();
    std::vector<const contract::VoiceLanguage*> kept;
    // The result points into the table and copies nothing, so the table has to outlive it. Its
    // order is kept.
    for (const contract::VoiceLanguage& l : contract::voiceLanguages()) {
        if (QString::fromUtf8(l.name).toLower().contains(needle) || QString::fromLatin1(l.code).toLower().contains(needle))
            kept.push_back(&l);
    }
    return kept;
}

LanguageSelectionDialog::LanguageSelectionDialog(SessionController* session, QWidget* parent)
    : GlassDialog({.radius = 24}, parent), _session(session) {
    const auto& theme = VeskTheme::lightTheme();
    auto* box = new QWidget;
    box->setFixedSize(kListWidth, kHeight);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(28, 28, 28, 16);
    headerColumn->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(0);
    engine::TextStyle titleStyle = theme.textTheme.titleLarge;
    titleStyle.weight = 800;
    titleRow->addWidget(VeskText::heading(QStringLiteral("Select Language"), titleStyle, 2), 1, Qt::AlignVCenter);
    _close = dialogCloseButton(this);
    titleRow->addWidget(_close, 0, Qt::AlignVCenter);
    headerColumn->addLayout(titleRow);
    headerColumn->addSpacing(4);
    headerColumn->addWidget(new VeskText(QStringLiteral("Choose your preferred language for dictation"),
                                         withColor(theme.textTheme.bodyMedium, argb(kListGrey))));
    column->addWidget(header);

    // Search.
    column->addSpacing(8);
    CustomTextField::Params search;
    search.hintText = QStringLiteral("Search...");
    search.prefixIcon = QStringLiteral("icons/magnifyingglass.svg");
    search.prefixIconSize = 16;
    search.fillColor = QColor::fromRgba(0xFFFAF9F6);
    search.borderRadius = 10;
    search.contentPadding = QMargins(12, 8, 12, 8);
    search.maxLines = 1;
    search.floatingLabelBehavior = CustomTextField::FloatingLabelBehavior::never;
    // Runs for each change of the text; _setSearch drops calls that bring the same text again.
    search.onChanged = [this](const QString& text) { _setSearch(text); };
    _search = new CustomTextField(search);
    _search->setFixedWidth(220);
    column->addWidget(_search, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    // Auto-detect card.
    column->addSpacing(8);
    auto* cardHolder = new QWidget;
    auto* cardMargin = new QVBoxLayout(cardHolder);
    cardMargin->setContentsMargins(24, 8, 24, 8);
    auto* card = new AutoDetectCard;
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(16, 12, 16, 12);
    cardRow->setSpacing(12);
    auto* cardText = new QVBoxLayout;
    cardText->setSpacing(2);
    cardText->addWidget(new VeskText(QStringLiteral("Auto Detect Language"), withColor(theme.textTheme.titleSmall, Qt::black)));
    auto* cardHint =
        new VeskText(QStringLiteral("Vesk will automatically detect the language you speak."), theme.textTheme.labelSmall);
    cardHint->setMaxLines(0);
    cardText->addWidget(cardHint);
    cardRow->addLayout(cardText, 1);
    // Only the starting value: the _refresh reached at the end of this constructor sets the toggle
    // anew, and there a missing session counts as auto.
    const bool isAuto = _session && _session->user().preferredLanguage == QLatin1String("auto");
    _toggle = new GlassToggle(isAuto);
    // Switching off chooses "en", because "auto" has taken the place of the earlier preference and
    // the dialog keeps no memory of it. The dialog stays open, so the list can be used right away.
    connect(_toggle, &GlassToggle::changeRequested, this,
            [this](bool on) { _choose(on ? QStringLiteral("auto") : QStringLiteral("en"), false); });
    _toggle->setAccessibleName(QStringLiteral("Auto Detect Language"));
    cardRow->addWidget(_toggle, 0, Qt::AlignVCenter);
    cardMargin->addWidget(card);
    column->addWidget(cardHolder);

    // The list.
    column->addSpacing(8);
    column->addWidget(new Divider);
    _list = new QScrollArea;
    _list->setFrameShape(QFrame::NoFrame);
    // The rows follow the width of the viewport, which goes with the horizontal scroll bar being
    // off.
    _list->setWidgetResizable(true);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The dialog's glass shows through the list.
    QPalette clear = _list->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    _list->setPalette(clear);
    _list->viewport()->setAutoFillBackground(false);
    _rows = new QWidget;
    _rows->setAutoFillBackground(false);
    setAccessibleRole(_rows, QAccessible::List);
    _rows->setAccessibleName(QStringLiteral("Languages"));
    _rowLayout = new QVBoxLayout(_rows);
    _rowLayout->setContentsMargins(8, 8, 8, 8);
    _rowLayout->setSpacing(kRowGap);
    _list->setWidget(_rows);
    // The list and the empty message both take the stretch, and _buildLanguageList shows just one
    // of them, so they fill the same space in turn.
    column->addWidget(_list, 1);

    _empty = new QWidget;
    auto* emptyColumn = new QVBoxLayout(_empty);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new EmptyBadge, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(20);
    emptyColumn->addWidget(new VeskText(QStringLiteral("No results found"), withColor(theme.textTheme.titleMedium, Qt::black)),
                           0, Qt::AlignHCenter);
    emptyColumn->addSpacing(4);
    _emptyMessage = new VeskText(QString(), withColor(theme.textTheme.bodySmall, argb(kListGrey)));
    _emptyMessage->setMaxLines(0);
    _emptyMessage->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    emptyColumn->addWidget(_emptyMessage);
    emptyColumn->addStretch(1);
    column->addWidget(_empty, 1);

    layout()->addWidget(box);
    // A session change only marks the rows again and does not rebuild them, so the scroll position
    // and the focused row survive.
    if (_session) connect(_session, &SessionController::changed, this, &LanguageSelectionDialog::_refresh);
    // Comes last, as it uses the toggle, the list and the empty message made above.
    _buildLanguageList();
}

// Gives the shown rows from top to bottom, or none while the empty message stands in for the list.
// isHidden looks at the list's own state, so this also works before the dialog is on screen.
std::vector<LanguageRow*> LanguageSelectionDialog::rows() const {
    std::vector<LanguageRow*> shown;
    if (_list->isHidden()) return shown;
    // The closing stretch is a layout item without a widget; the cast yields null for it and it is
    // skipped.
    for (int i = 0; i < _rowLayout->count(); ++i)
        if (auto* row = qobject_cast<LanguageRow*>(_rowLayout->itemAt(i)->widget())) shown.push_back(row);
    return shown;
}

// Reads the attribute that _refresh sets, so there is no second flag to keep in step.
bool LanguageSelectionDialog::isListDimmed() const { return _list->testAttribute(Qt::WA_TransparentForMouseEvents); }

void LanguageSelectionDialog::_setSearch(const QString& text) {
    // A rebuild deletes the rows and loses the focus among them, so it is done only for a real
    // change.
    if (text == _searchText) return;
    _searchText = text;
    _buildLanguageList();
}

void LanguageSelectionDialog::_buildLanguageList() {
    // takeAt hands over the layout item but not the widget in it, so both are deleted; for the
    // stretch the widget is null, which delete allows. The rows go at once and not later, so this
    // must not be run from a row's own signal.
    while (QLayoutItem* item = _rowLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto languages = filter(_searchText);
    _list->setVisible(!languages.empty());
    _empty->setVisible(languages.empty());
    // Returns before _refresh, as there are no rows to mark and the toggle does not depend on the
    // search.
    if (languages.empty()) {
        // The search is the user's text: shown as it was typed, never read as markup.
        _emptyMessage->setText(QStringLiteral("We couldn't find any languages\nmatching \"%1\"").arg(_searchText));
        return;
    }
    for (const contract::VoiceLanguage* language : languages) {
        auto* row = new LanguageRow(*language);
        // The handler gets its own copy of the code and does not need the row.
        const QString code = row->code();
        connect(row, &QAbstractButton::clicked, this, [this, code] { _choose(code, true); });
        _rowLayout->addWidget(row);
        row->show(); // into a list already shown, it would show only on the next turn of the event loop
    }
    // Takes up the height left over, so a few matches stay together at the top.
    _rowLayout->addStretch(1);
    _refresh();
}

void LanguageSelectionDialog::_refresh() {
    const QString preferred = _session ? _session->user().preferredLanguage : QStringLiteral("auto");
    const bool isAuto = preferred == QLatin1String("auto");
    _toggle->setValue(isAuto);
    // While auto is on, mouse events pass by the list and the rows in it; focus and keys are not
    // affected by this attribute.
    _list->setAttribute(Qt::WA_TransparentForMouseEvents, isAuto);
    LanguageRow* stop = nullptr;
    bool focused = false;
    for (LanguageRow* row : rows()) {
        row->setChosen(row->code() == preferred);
        row->setDim(isAuto ? 0.5 : 1);
        // The first row is taken to begin with and the preferred one replaces it. With de, en, fr
        // and en preferred, stop goes from de to en and stays there.
        if (!stop || row->code() == preferred) stop = row;
        // A focused row is already the Tab stop through focusInEvent; moving the stop then would
        // take it away from under the user.
        focused = focused || row->hasFocus();
    }
    // Tab enters the list at the chosen language, else its first.
    if (stop && !focused) LanguageRow::makeTabStop(stop);
}

void LanguageSelectionDialog::_choose(const QString& code, bool close) {
    // Started before the dialog closes. The coroutine holds the session and the code itself, so
    // the write goes on without the dialog.
    engine::fireAndForget(storeLanguage(_session, code), "LanguageSelectionDialog.updateLanguage");
    if (close) closeVeskDialog(this);
}

} // namespace vesk
