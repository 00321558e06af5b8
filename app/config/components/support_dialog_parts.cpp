/*
 * Builds the widgets and text styles a dialog is put together from. The styles take a role of the
 * light theme and override its colour, weight, spacing or line height. The two field builders
 * restyle an editor the caller made, pad it and wrap it in a glass surface. The builder functions
 * return widgets without a parent, so the caller has to place them in a layout or own them
 * otherwise.
 */
#include "app/config/components/support_dialog_parts.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_dialog.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"

#include "engine/colors.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>

#include <cmath>

namespace vesk::support_dialog {
namespace {

const VeskTextTheme& roles() { return VeskTheme::lightTheme().textTheme; }

// Transparent, in the body's text style, with the hint at 60 % of the text colour.
void prepareEditor(QWidget* editor, const engine::TextStyle& style) {
    QPalette palette = editor->palette();
    // The colours are set for each of the three groups; a group left out would keep the platform's
    // colours, and the field would change its look when its window loses focus or it is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Qt::transparent);
        palette.setColor(group, QPalette::Text, style.color);
        palette.setColor(group, QPalette::PlaceholderText, engine::colors::withOpacity(style.color, 0.6));
    }
    editor->setPalette(palette);
    editor->setFont(engine::TextLayout::font(style));
    editor->setProperty("veskOwnFrame", true); // the glass around it is the field
}

// The layout makes `box` the parent of `child`, so from here on the editor lives and dies with its
// padding.
QWidget* padded(QWidget* child, const QMargins& margins) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->addWidget(child);
    return box;
}

// QScrollArea bounds its own size hint, so a long body would open in a needlessly short dialog.
// This one asks for the body's full height at the dialog's fixed width.
class FittingScrollArea final : public QScrollArea {
public:
    [[nodiscard]] QSize sizeHint() const override {
        if (widget() == nullptr) return QScrollArea::sizeHint();
        // The dialogs are of one fixed width, so the body's wrapped texts know their height early.
        const int h = widget()->hasHeightForWidth() ? widget()->heightForWidth(kWidth) : widget()->sizeHint().height();
        return {kWidth, h};
    }
    // With no minimum, a layout may squeeze the area below the height it hints; the body then
    // scrolls instead of forcing the dialog taller.
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, 0}; }
};

engine::TextStyle fieldText() { return withColor(roles().bodyLarge, VeskTheme::lightTheme().colorScheme.onSurface); }

} // namespace

engine::TextStyle titleStyle() {
    engine::TextStyle s = withColor(roles().headlineSmall, Qt::black);
    // `s` is a local copy, so these overrides leave the theme's own role as it was.
    s.weight = 800;
    s.letterSpacing = -0.8;
    return s;
}

engine::TextStyle introStyle() {
    engine::TextStyle s = withColor(roles().bodyMedium, kGrey);
    s.lineHeight = 1.5;
    return s;
}

engine::TextStyle labelStyle() {
    engine::TextStyle s = withColor(roles().titleSmall, kHeading);
    s.weight = 600;
    return s;
}

engine::TextStyle noteStyle(const QColor& color) {
    engine::TextStyle s = withColor(roles().bodySmall, color);
    s.weight = 500;
    return s;
}

// `closeButton` is written without a check, so it must point to a real variable. The bar becomes
// the parent of both the title and the button.
QWidget* header(VeskText* title, GlassButton** closeButton) {
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(kInset, kInset, kInset, 0);
    // The stretch of 1 gives the title all the spare width, which keeps the button at the right
    // edge.
    row->addWidget(title, 1, Qt::AlignVCenter);
    GlassButton::Params close;
    close.icon = QStringLiteral("icons/close.svg");
    close.size = GlassSize::small;
    close.tone = GlassTone::clear;
    close.ink = kGrey;
    close.padding = QMarginsF();
    close.tooltip = QStringLiteral("Close");
    auto* button = new GlassButton(close);
    // The button is sender and context at once, so the connection ends with it and the captured
    // pointer is not used after its deletion.
    QObject::connect(button, &QAbstractButton::clicked, button, [button] { (void)closeVeskDialog(button); });
    row->addWidget(button, 0, Qt::AlignVCenter);
    *closeButton = button;
    return bar;
}

// The row starts out empty; callers fill it through row().
BottomBar::BottomBar(QWidget* parent) : QWidget(parent), _row(new QHBoxLayout(this)) {
    _row->setContentsMargins(kInset, kInset, kInset, kInset);
}

void BottomBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kHairline, 0.5));
    // A stroke is centred on its line: 0.5 px wide at y = 0.25 it covers 0 to 0.5, whereas at y =
    // 0 half of it would be clipped away.
    p.drawLine(QPointF(0, 0.25), QPointF(width(), 0.25));
}

QScrollArea* scrolling(QWidget* body) {
    auto* area = new FittingScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so its texts wrap there; with the horizontal bar off,
    // wider content could not be reached.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    area->setAutoFillBackground(false);
    area->setWidget(body);
    body->setAutoFillBackground(false); // setWidget turns it on; the dialog's glass shows through
    return area;
}

GlassFieldSurface* textArea(QPlainTextEdit* editor, const QString& hint) {
    const engine::TextStyle style = fieldText();
    prepareEditor(editor, style);
    editor->setFrameShape(QFrame::NoFrame);
    editor->viewport()->setAutoFillBackground(false);
    // The document's default margin would otherwise add to the padding of 16 and shift the text.
    editor->document()->setDocumentMargin(0);
    editor->setPlaceholderText(hint);
    // A field without a label above it is named by its hint.
    if (editor->accessibleName().isEmpty()) editor->setAccessibleName(hint);
    // Tab moves on to the next control instead of typing a tab, so the keyboard does not get stuck
    // in the field.
    editor->setTabChangesFocus(true);
    const double line = QFontMetricsF(editor->font()).lineSpacing();
    // Each height is rounded up and given 2 px to spare: a line spacing of 18.5 gives 74 + 2 = 76
    // at least and 93 + 2 = 95 at most.
    editor->setMinimumHeight(int(std::ceil(line * 4)) + 2);
    editor->setMaximumHeight(int(std::ceil(line * 5)) + 2);
    return new GlassFieldSurface(padded(editor, QMargins(16, 16, 16, 16)), GlassFieldState::rest, 14);
}

GlassFieldSurface* lineField(QLineEdit* editor, const QString& hint) {
    prepareEditor(editor, fieldText());
    editor->setFrame(false);
    editor->setPlaceholderText(hint);
    if (editor->accessibleName().isEmpty()) editor->setAccessibleName(hint);
    // This only advises input methods such as on-screen keyboards and checks nothing. It applies
    // to each field built here, so a field for other text would need its own hints.
    editor->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    return new GlassFieldSurface(padded(editor, QMargins(16, 12, 16, 12)), GlassFieldState::rest, 14);
}

NoteBox::NoteBox(const QString& icon, const QString& text, const QColor& color, QWidget* parent)
    : QWidget(parent), _color(color) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    // Aligned to the top, the icon stays beside the first line when the note wraps.
    row->addWidget(new VeskIcon(icon, 16, color), 0, Qt::AlignTop);
    auto* note = new VeskText(text, noteStyle(color));
    note->setMaxLines(0);
    row->addWidget(note, 1);
}

// Qt paints a parent before its children, so the tint lies beneath the icon and the text.
void NoteBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(engine::colors::withOpacity(_color, 0.05));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

} // namespace vesk::support_dialog
