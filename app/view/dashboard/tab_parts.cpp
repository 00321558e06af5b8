/*
 * Builds the pieces that the dashboard's tabs share: a scrolling page, icon and glass buttons, the
 * parts of an editor dialog, and two launchers for dialogs. The editor parts are made separately
 * and meet only inside the finished dialog: on Return a one-line field climbs its parents to find
 * the button that editorButtons() named `editorSave`. Cancel and the close icon close the dialog
 * themselves, while the save button runs nothing but the caller's action. A widget made here
 * without a parent has to be placed in a layout or dialog by the caller. The launchers hand a
 * coroutine to fireAndForget(), so their callers get no result.
 */
#include "app/view/dashboard/tab_parts.h"

#include "app/config/components/custom_text_field.h"
#include "app/config/components/glass_button.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "engine/async.h"
#include "engine/svg_icon.h"

#include <QCoroTask>

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace vesk {

const TabLook& tabLook() {
    // Built on the first call and shared by reference afterwards, so painting code can read it
    // often without a copy.
    static const TabLook look;
    return look;
}

engine::TextStyle tabTitleStyle() {
    // A copy of the theme's style: the changes below stay in this tab title and leave the theme as
    // it was.
    engine::TextStyle style = VeskTheme::lightTheme().textTheme.headlineMedium;
    style.weight = 800;
    style.letterSpacing = -1.2;
    style.color = Qt::black;
    return style;
}

engine::TextStyle tabDescriptionStyle() {
    engine::TextStyle style = VeskTheme::lightTheme().textTheme.bodyMedium;
    style.color = tabLook().grey;
    style.lineHeight = 1.5;
    return style;
}

// Installs its own layout on `owner`, which must not have one yet. `column` is written through
// without a check, so it has to point to a variable; the caller then adds the tab's rows to that
// layout.
QScrollArea* makeTabPage(QWidget* owner, QVBoxLayout** column) {
    auto* scroll = new QScrollArea(owner);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = scroll->palette();
    palette.setColor(QPalette::Window, tabLook().page);
    scroll->setPalette(palette);
    // The fill uses the colour of the widget's background role, and a widget that sets no role
    // takes its parent's. Palette and role therefore go together; the content and the viewport get
    // the same palette, so a page shorter than the window shows no other colour below it.
    scroll->setBackgroundRole(QPalette::Window);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("tabColumn"));
    content->setAutoFillBackground(true);
    content->setPalette(palette);
    *column = new QVBoxLayout(content);
    const int padding = int(tabLook().padding);
    (*column)->setContentsMargins(padding, padding, padding, padding);
    (*column)->setSpacing(0);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(true);
    scroll->viewport()->setPalette(palette);
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    return scroll;
}

FlatIconButton::FlatIconButton(QString icon, double size, QColor color, QString accessibleName, QWidget* parent)
    : GlassControl(parent), _icon(std::move(icon)), _size(size), _color(color) {
    setAccessibleName(accessibleName);
    // `_size` is already set by the initialiser list, so sizeHint() can be used here; the button
    // never stretches in a layout.
    setFixedSize(sizeHint());
    drawFocusRingAround(4);
}

void FlatIconButton::setIcon(const QString& icon, const QColor& color) {
    // An unchanged icon and colour cost no repaint. The size is fixed at construction, so a new
    // icon needs no new layout either.
    if (icon == _icon && color == _color) return;
    _icon = icon;
    _color = color;
    update();
}

QSize FlatIconButton::sizeHint() const {
    // Rounded up so that a fractional icon is not cut: a size of 20.5 gives a 21 px button.
    const int side = int(std::ceil(_size));
    return {side, side};
}

void FlatIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres the exact size in the rounded one: 20.5 in 21 px leaves 0.25 px on each side.
    const QRectF box((width() - _size) / 2, (height() - _size) / 2, _size, _size);
    engine::SvgIcon::paint(p, box, VeskAssets::of(this).path(_icon), _color);
}

GlassButton* makeGlassButton(QString label, QString icon, bool solid, std::function<void()> action,
                             std::optional<QColor> ink) {
    GlassButton::Params params;
    params.label = std::move(label);
    params.icon = std::move(icon);
    params.size = GlassSize::medium;
    params.tone = solid ? GlassTone::solid : GlassTone::clear;
    params.radius = 999;
    params.ink = ink;
    auto* button = new GlassButton(params);
    // The button is also the connection's context, so the action is dropped with it. Whatever the
    // action captures must live as long as the button can be clicked.
    QObject::connect(button, &QAbstractButton::clicked, button, std::move(action));
    return button;
}

QLayout* editorTitleRow(QWidget* dialog, const QString& title, bool closeIcon) {
    auto* row = new QHBoxLayout;
    auto* heading = VeskText::heading(title, interStyle(20, 800, Qt::black, -0.8), 2);
    heading->setObjectName(QStringLiteral("editorTitle"));
    // The heading takes all the spare width, which keeps the close icon at the right edge.
    row->addWidget(heading, 1);
    if (closeIcon) {
        auto* close = new FlatIconButton(QStringLiteral("icons/xmark.svg"), 20, Qt::black, QStringLiteral("Close"));
        close->setObjectName(QStringLiteral("editorClose"));
        QObject::connect(close, &QAbstractButton::clicked, dialog, [dialog] { closeVeskDialog(dialog); });
        row->addWidget(close);
    }
    return row;
}

namespace {

// The save button of the editor that holds `field`: the dialog is rebuilt in place, so it is
// looked for when needed.
QAbstractButton* editorSaveButton(const QWidget* field) {
    // Starts at the parent and stops at the nearest ancestor with such a button below it, at any
    // depth. A null field, or one not yet in a dialog, gives null.
    for (const QWidget* w = field ? field->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* save = w->findChild<QAbstractButton*>(QStringLiteral("editorSave"))) return save;
    return nullptr;
}

} // namespace

CustomTextField* editorField(const QString& hint, const QString& text, bool autofocus, int maxLines) {
    // The callback has to be set before the field exists, so both share this slot, which is filled
    // once the field is made. The QPointer inside turns null if the field is destroyed.
    auto field = std::make_shared<QPointer<CustomTextField>>();
    CustomTextField::Params params;
    // Return in a one-line field saves, as the save button would; a text area keeps it for lines.
    if (maxLines == 1)
        params.onFieldSubmitted = [field](const QString&) {
            QAbstractButton* save = editorSaveButton(*field);
            if (save && save->isEnabled()) save->click();
        };
    params.hintText = hint;
    params.initialValue = text;
    params.autofocus = autofocus;
    params.style = interStyle(14, 400, Qt::black);
    params.hintStyle = interStyle(14, 400, tabLook().grey);
    params.fillColor = QColor(Qt::white);
    params.borderRadius = 12;
    params.maxLines = maxLines;
    *field = new CustomTextField(params);
    return *field;
}

// `save` has to close the dialog itself if it should go, as nothing here does so after the click.
// The name `editorSave` is what a field's Return key looks for; renaming it on one side only would
// stop that without an error.
QLayout* editorButtons(QWidget* dialog, const QString& saveLabel, std::function<void()> save) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    auto* cancel = makeGlassButton(
        QStringLiteral("Cancel"), QString(), false, [dialog] { closeVeskDialog(dialog); }, tabLook().grey);
    cancel->setObjectName(QStringLiteral("editorCancel"));
    row->addWidget(cancel);
    auto* saveButton = makeGlassButton(saveLabel, QString(), true, std::move(save));
    saveButton->setObjectName(QStringLiteral("editorSave"));
    row->addWidget(saveButton);
    return row;
}

QWidget* editorDialog(QWidget* column) {
    GlassDialog::Params frame;
    frame.child = column;
    frame.shape = DialogShape::all(24);
    return new GlassDialog(frame);
}

void confirmThen(QWidget* owner, QString title, QString message, std::function<QCoro::Task<void>()> confirmed,
                 const char* what) {
    // The lambda captures nothing and takes everything as parameters, because those are kept in
    // the coroutine's frame, while captures would be gone with the temporary lambda at the first
    // suspension.
    engine::fireAndForget(
        [](QPointer<QWidget> on, QString t, QString m, std::function<QCoro::Task<void>()> then) -> QCoro::Task<void> {
            auto asked = showVeskConfirm(on, t, m, QStringLiteral("Delete"));
            const bool yes = co_await asked;
            // The owner can be destroyed while the question is open; the QPointer is then null and
            // `confirmed` is not run, even after a yes.
            if (!on || !yes) co_return;
            auto running = then();
            co_await running;
        }(owner, std::move(title), std::move(message), std::move(confirmed)),
        what);
}

void showDialog(QWidget* context, VeskDialogBuilder builder, const char* what) {
    // Parameters again instead of captures, so that the builder outlives this call.
    engine::fireAndForget(
        [](QWidget* on, VeskDialogBuilder build) -> QCoro::Task<void> {
            auto shown = showVeskDialog(on, std::move(build));
            (void)co_await shown;
        }(context, std::move(builder)),
        what);
}

} // namespace vesk
