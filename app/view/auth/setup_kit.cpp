/*
 * Holds the parts the setup pages share, up to the shell that stacks a draggable top bar, the
 * page's content and a bottom row. A stored key name becomes a glyph, a label and a side, which
 * the key cap and the inline chip use over a glass layer; both take their colours from a KeyLight
 * value that runs between unlit and lit. The progress bar keeps its last value for the whole run,
 * so the next bar can start there. The language pill follows a session, looked up when shown if
 * none was given. The shell moves the keyboard focus into the content once it is visible.
 */
#include "app/view/auth/setup_kit.h"

#include "app/config/components/glass_dialog.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "app/main.h"
#include "app/view/dashboard/tabs/settings/tabs/general/widgets/language_selection_dialog.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/app_window.h"
#include "contract/voice_languages.h"
#include "engine/async.h"
#include "engine/colors.h"
#include "engine/curves.h"
#include "engine/subtree_picture.h"

#include <QApplication>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

using engine::colors::argb;

} // namespace

// --- KeySpec

QString KeySpec::inlineText() const { return side.isEmpty() ? label : label + QStringLiteral(" (") + side + ')'; }

// Splits a stored name into base and side, then looks the base up. "cmd_right" has the base "cmd"
// and the side "right", so it is shown as "super" and, in a sentence, as "super (right)".
KeySpec KeySpec::of(const QString& name) {
    const QString lower = name.toLower();
    QString side;
    if (lower.endsWith(QLatin1String("_left"))) side = QStringLiteral("left");
    else if (lower.endsWith(QLatin1String("_right"))) side = QStringLiteral("right");
    QString base = lower;
    base.remove(QLatin1String("_left")).remove(QLatin1String("_right"));

    // PC keyboards print words, not the Mac glyphs: glyphs only where one is common on PCs.
    struct Known {
        const char* base;
        const char* glyph;
        const char* label;
        bool sided;
    };
    static const Known known[] = {
        {"fn", "\U0001F310", "fn", false},
        {"alt", "", "alt", true},
        {"ctrl", "", "ctrl", true},
        {"cmd", "", "super", true},
        {"shift", "\u21E7", "shift", true},
        {"caps_lock", "\u21EA", "caps lock", false},
        {"escape", "", "esc", false},
    };
    for (const Known& k : known) {
        if (base != QLatin1String(k.base)) continue;
        // A key marked as not sided drops its side: "fn_left" would be shown as plain "fn".
        return {QString::fromUtf8(k.glyph), QString::fromUtf8(k.label), k.sided ? side : QString()};
    }
    // An empty name still gets a label, so a cap is never blank.
    if (base.isEmpty()) return {QString(), QStringLiteral("key"), side};
    // A name not in the table is its own label, lower-cased, so "F5" is shown as "f5".
    return {QString(), base, side};
}

// --- VeskMark

QSizeF VeskMarkPainter::sizeFor(double height) { return {height * 3.571 / 3.866, height}; }

void VeskMarkPainter::paint(QPainter& p, const QSizeF& size) const {
    // The coordinates are in units of one bar's width, with a full height of 3.866. At a height of
    // 38.66 the unit is 10: the bars start at 0, 12.86 and 25.71, and the last one ends at 35.71,
    // the width that sizeFor() gives.
    const double u = size.height() / 3.866;
    struct Bar {
        double x, y, h;
    };
    static constexpr Bar bars[] = {{0, 0, 2.902}, {1.2857, 0, 3.866}, {2.5714, 0.839, 3.026}};
    const double r = 0.955 * u;
    p.setRenderHint(QPainter::Antialiasing);
    for (const Bar& b : bars) {
        const QRectF box(b.x * u, b.y * u, u, b.h * u);
        // Top-right and bottom-left rounded, the other two corners square.
        QPainterPath path;
        path.moveTo(box.topLeft());
        path.lineTo(box.right() - r, box.top());
        // Angles run counter-clockwise from three o'clock, so 90 with a sweep of -90 goes from the
        // top of the circle to its right side. The circle is wider than the bar (2r is 1.91
        // units), but only this quarter is drawn.
        path.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
        path.lineTo(box.bottomRight());
        path.lineTo(box.left() + r, box.bottom());
        // The same quarter turned round: from the bottom of the circle, at 270, to its left side.
        path.arcTo(QRectF(box.left(), box.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
        path.closeSubpath();
        p.fillPath(path, _color);
    }
}

VeskMark::VeskMark(double size, QColor color, QWidget* parent) : QWidget(parent), _size(size), _painter(color) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

void VeskMark::setColor(QColor color) {
    VeskMarkPainter next(color);
    // An equal painter changes nothing on screen, so no repaint is asked for.
    if (!next.shouldRepaint(_painter)) return;
    _painter = next;
    update();
}

QSize VeskMark::sizeHint() const { return VeskMarkPainter::sizeFor(_size).toSize(); }

void VeskMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _painter.paint(p, VeskMarkPainter::sizeFor(_size));
}

// --- SetupText

engine::TextStyle SetupText::title(double size) { return jakartaStyle(size, 700, Qt::black, -0.8, 1.2); }

engine::TextStyle SetupText::body(QColor color, double height, double size, int weight) {
    return interStyle(size, weight, color, 0, height);
}

engine::TextStyle SetupText::at(double size, int weight, QColor color, double height) {
    return body(color, height, size, weight);
}

engine::TextStyle SetupText::serif(double size, QColor color) {
    engine::TextStyle s;
    s.family = QStringLiteral("Instrument Serif");
    s.pixelSize = size;
    s.weight = 400;
    s.letterSpacing = -1.5;
    s.lineHeight = 1.0;
    s.color = color;
    return s;
}

engine::TextStyle SetupText::eyebrow() { return interStyle(11, 700, argb(kGrey), 1.6); }

// --- Layouts

QVBoxLayout* setupColumn(QWidget* w, const QMargins& margins) {
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(margins);
    column->setSpacing(0);
    return column;
}

QHBoxLayout* setupRow(QWidget* w) {
    // Without a widget the row has no owner until the caller adds it to another layout.
    auto* row = w ? new QHBoxLayout(w) : new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

// --- SetupProgressBar

namespace {
// The progress of the bar shown last, for the whole run: the next page's bar grows from it.
std::optional<double> lastShownProgress;
// The lower bound leaves a sliver to see at progress 0: 20 px on a bar 1000 px wide.
double clampProgress(double v) { return std::clamp(v, 0.02, 1.0); }
} // namespace

std::optional<double> SetupProgressBar::lastShown() { return lastShownProgress; }

SetupProgressBar::SetupProgressBar(double progress, QWidget* parent)
    : QWidget(parent), _progress(progress), _from(clampProgress(lastShownProgress.value_or(progress))), _v(_from) {
    // Must come after the initialisers, which read the earlier value as the starting point. Going
    // from a page at 0.2 to one at 0.4, the new bar opens at 0.2 and grows. The first bar of a run
    // finds no earlier value and starts at its own progress.
    lastShownProgress = progress;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(5);
    setAccessibleRole(this, QAccessible::ProgressBar);
    setAccessibleName(QStringLiteral("Setup progress"));
    setAccessibleProgress(this, progress);
    runTo(progress);
}

void SetupProgressBar::setProgress(double progress) {
    if (progress == _progress) return;
    _progress = progress;
    lastShownProgress = progress;
    setAccessibleProgress(this, progress);
    runTo(progress);
}

void SetupProgressBar::runTo(double progress) {
    // The bar is marked live for the length of the run, and the callback at the end of the
    // animation takes the mark away.
    engine::SubtreePicture::setLive(this, true);
    // Starts from the value now drawn, so a change in the middle of a run goes on from there
    // without a jump.
    _animation.start(
        _v, clampProgress(progress), kGrow,
        [this](double v) {
            _v = v;
            update();
        },
        engine::curves::easeOutCubic, [this] { engine::SubtreePicture::setLive(this, false); });
}

void SetupProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(0, 0, width(), 5);
    p.setBrush(argb(0xFFEDEDEA));
    p.drawRoundedRect(track, 3, 3);
    const QRectF fill(0, 0, width() * _v, 5);
    // The gradient spans the fill and not the track, so the paler tip moves along with the end of
    // the bar.
    QLinearGradient g(fill.topLeft(), fill.topRight());
    g.setColorAt(0, argb(brandTeal()));
    g.setColorAt(0.75, argb(SetupText::kTeal));
    g.setColorAt(1, argb(0x662E9E8F));
    p.setBrush(g);
    p.drawRoundedRect(fill, 3, 3);
}

// --- Buttons and card

namespace {
GlassButton::Params primaryParams(QString label, std::optional<double> width) {
    GlassButton::Params params;
    params.label = std::move(label);
    params.size = GlassSize::large;
    params.tone = GlassTone::clear;
    params.width = width;
    return params;
}

QWidget* backLabelText(const QString& label) {
    return new VeskText(label, SetupText::body(argb(0xFF5B6360), 1.2, 13.5, 500));
}
} // namespace

SetupPrimaryButton::SetupPrimaryButton(QString label, std::optional<double> width, QWidget* parent)
    : GlassButton(primaryParams(std::move(label), width), parent) {}

SetupBackButton::SetupBackButton(QString label, QWidget* parent)
    : GlassChip({backLabelText(label), QMarginsF(18, 9, 18, 9), 999, {}, false, false, false}, parent) {
    setAccessibleName(label);
}

SetupQuietButton::SetupQuietButton(QString label, bool underline, QWidget* parent)
    : GlassControl(parent), _underline(underline) {
    setText(label);
    drawFocusRingAround(8);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

engine::TextStyle SetupQuietButton::labelStyle() const { return SetupText::body(argb(SetupText::kGrey), 1.5, 13.5, 600); }

QSize SetupQuietButton::sizeHint() const {
    const QSizeF text = engine::TextLayout::measure(this->text(), labelStyle());
    // The 24 and 20 are twice the insets of 12 and 10 that paintEvent() takes off again. Change
    // them together, or the label no longer fits its box.
    return QSizeF(text.width() + 24, text.height() + 20).toSize();
}

void SetupQuietButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF box = QRectF(rect()).adjusted(12, 10, -12, -10);
    engine::TextLayout::paint(p, box, text(), labelStyle(), Qt::AlignCenter);
    if (!_underline) return;
    const QSizeF text = engine::TextLayout::measure(this->text(), labelStyle());
    // The text's measured box is centred in the button, so half its height below the centre is its
    // bottom edge. The line runs 3 px above that: a text 20 px high centred at 30 ends at 40 and
    // is underlined at 37.
    const double baseline = box.center().y() + text.height() / 2 - 3;
    p.setPen(QPen(argb(SetupText::kGrey), 1));
    p.drawLine(QPointF(box.center().x() - text.width() / 2, baseline),
               QPointF(box.center().x() + text.width() / 2, baseline));
}

SetupCard::SetupCard(QWidget* child, QWidget* parent)
    : GlassPanel(child, 24, QMargins(18, 18, 18, 18), VeskGlass::panel(), parent) {}

// --- Key caps

KeyLight::KeyLight(bool pressed, std::function<void()> onChange) : _pressed(pressed), _t(std::move(onChange), pressed) {}

void KeyLight::setPressed(bool pressed) {
    if (pressed == _pressed) return;
    // _pressed is the goal and changes at once, while _t takes time to reach it. The spoken text
    // goes by the first, the colours by the second.
    _pressed = pressed;
    _t.runTo(pressed ? 1 : 0, kRun, engine::curves::easeOut, GlassValue::Pace::whole);
}

namespace {
constexpr double kKeyEm = 16;
constexpr double kChipEm = 15;
constexpr double kChipClear = 5; // room on each side of an inline chip

// The room around the glass is fixed when the layer is made, but the recipe changes as the key
// lights up. Taking the larger margin on each side over all three recipes leaves room for the cap
// and for the chip in either state.
QMargins keyGlassRoom(double radius, double em) {
    return GlassLayer::roomFor(GlassPainter(VeskGlass::button(), radius, em).reach())
           | GlassLayer::roomFor(GlassPainter(VeskGlass::keyLit(), radius, em).reach())
           | GlassLayer::roomFor(GlassPainter(VeskGlass::chip(), radius, em).reach());
}
} // namespace

SetupKeycap::SetupKeycap(KeySpec spec, bool pressed, double size, QWidget* parent)
    : QWidget(parent), _spec(std::move(spec)), _size(size), _light(pressed, [this] { changed(); }) {
    installKitAccessibility();
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The callback reads t() at each paint, so the same layer shows every stage between unlit and
    // lit.
    _glass = new GlassLayer(this, keyGlassRoom(cornerRadius(), kKeyEm),
                            [this](QPainter& p, const QRectF& box) { paintGlass(p, box, _size, t()); });
}

QSizeF SetupKeycap::boxFor(const KeySpec& spec, double size) {
    // A label of more than 6 characters gets a wider cap. At size 84, "caps lock" has 9 characters
    // and a box of 113.4 by 84, which sizeHint() rounds up to 114 by 84; "shift" stays square.
    return {spec.label.size() > 6 ? 1.35 * size : size, size};
}

QSize SetupKeycap::sizeHint() const {
    const QSizeF box = boxFor(_spec, _size);
    return {static_cast<int>(std::ceil(box.width())), static_cast<int>(std::ceil(box.height()))};
}

void SetupKeycap::setSpec(KeySpec spec) {
    if (spec == _spec) return;
    _spec = std::move(spec);
    // A longer or shorter label can change the cap's width, so the layout has to ask for the size
    // again.
    updateGeometry();
    changed();
}

void SetupKeycap::setPressed(bool pressed) { _light.setPressed(pressed); }

QString SetupKeycap::spokenText() const {
    return _spec.inlineText() + (_light.isPressed() ? QStringLiteral(" key, lit") : QStringLiteral(" key"));
}

GlassRecipePtr SetupKeycap::recipe() const { return GlassRecipe::lerp(VeskGlass::button(), VeskGlass::keyLit(), t()); }

// The three text styles scale with the cap: at size 84 the glyph is 20.16 px, the label 12.6 and
// the side 9.24.
engine::TextStyle SetupKeycap::glyphStyle(double size, double t) {
    return interStyle(0.24 * size, 400, engine::colors::lerp(argb(0xFF323232), Qt::white, t), 0, 1.1);
}

engine::TextStyle SetupKeycap::labelStyle(double size, double t) {
    return SetupText::body(engine::colors::lerp(argb(0xFF323232), Qt::white, t), 1.3, 0.15 * size, 600);
}

engine::TextStyle SetupKeycap::sideStyle(double size, double t) {
    const QColor white70 = engine::colors::withOpacity(Qt::white, 0.7);
    return SetupText::body(engine::colors::lerp(argb(SetupText::kGrey), white70, t), 1.2, 0.11 * size);
}

namespace {
void scaleAbout(QPainter& p, const QRectF& box, double t) {
    const QPointF c = box.center();
    // A fully lit key shrinks to 0.96 of its size. Moving the centre to the origin and back keeps
    // the key in place while it scales. Glass and text both go through here, so they shrink as
    // one.
    const double s = 1 - 0.04 * t;
    p.translate(c);
    p.scale(s, s);
    p.translate(-c);
}
} // namespace

void SetupKeycap::paintGlass(QPainter& p, const QRectF& box, double size, double t) {
    p.save();
    scaleAbout(p, box, t);
    GlassPainter(GlassRecipe::lerp(VeskGlass::button(), VeskGlass::keyLit(), t), 0.21 * size, kKeyEm).paint(p, box);
    p.restore();
}

void SetupKeycap::paintContent(QPainter& p, const QRectF& box, const KeySpec& spec, double size, double t) {
    p.save();
    scaleAbout(p, box, t);
    struct Line {
        const QString* text;
        engine::TextStyle style;
    };
    std::vector<Line> lines;
    if (!spec.glyph.isEmpty()) lines.push_back({&spec.glyph, glyphStyle(size, t)});
    lines.push_back({&spec.label, labelStyle(size, t)});
    if (!spec.side.isEmpty()) lines.push_back({&spec.side, sideStyle(size, t)});
    double total = 0;
    // The block's height is the sum of the line heights, so it is centred however many lines there
    // are. A left shift key at size 84 has 22.18 for the glyph, 16.38 for the label and 11.09 for
    // the side, 49.64 in all, so it starts 24.82 above the centre.
    for (const Line& l : lines) total += l.style.pixelSize * l.style.lineHeight;
    double y = box.center().y() - total / 2;
    for (const Line& l : lines) {
        const double h = l.style.pixelSize * l.style.lineHeight;
        engine::TextLayout::paint(p, QRectF(box.left(), y, box.width(), h), *l.text, l.style, Qt::AlignCenter, 1);
        y += h;
    }
    p.restore();
}

void SetupKeycap::changed() {
    // The glass is a layer of its own, so updating the widget alone would not be enough to ask it
    // for a repaint.
    _glass->update();
    update();
    // Lit by the key's own events, which never reach the widget.
    engine::SubtreePicture::changed(this);
}

void SetupKeycap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The glass goes first, so the text lies on top of it.
    _glass->paintInControl(p);
    paintContent(p, QRectF(QPointF(0, 0), boxFor(_spec, _size)), _spec, _size, t());
}

InlineKeyChip::InlineKeyChip(QString label, bool pressed, QWidget* parent)
    : QWidget(parent), _label(std::move(label)), _light(pressed, [this] { changed(); }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The layer hands the chip's rectangle in its own coordinates, which lie outside the chip's.
    _glass = new GlassLayer(this, keyGlassRoom(999, kChipEm), [this](QPainter& p, const QRectF& box) {
        GlassPainter(recipe(), 999, kChipEm).paint(p, box.adjusted(kChipClear, 0, -kChipClear, 0));
    });
}

engine::TextStyle InlineKeyChip::labelStyle() const {
    // Only the colour depends on t(), never the size or weight, so the chip keeps its width as it
    // lights up and the sentence around it does not shift.
    return SetupText::body(engine::colors::lerp(Qt::black, Qt::white, t()), 1.3, 12.5, 600);
}

GlassRecipePtr InlineKeyChip::recipe() const { return GlassRecipe::lerp(VeskGlass::chip(), VeskGlass::keyLit(), t()); }

QSize InlineKeyChip::sizeHint() const {
    const QSizeF text = engine::TextLayout::measure(_label, labelStyle());
    // The 22 and 8 are twice the insets of 11 and 4 in paintEvent(), and the clear room is added
    // on both sides. A label 30.2 px wide gives 31 + 22 + 10 = 63; the height is 16.25 rounded up
    // to 17, plus 8, which is 25.
    return QSizeF(std::ceil(text.width()) + 22 + 2 * kChipClear, std::ceil(12.5 * 1.3) + 8).toSize();
}

// The widget is wider than the visible chip by the clear room on each side, which keeps
// neighbouring words off its edge.
QRectF InlineKeyChip::chipRect() const { return QRectF(rect()).adjusted(kChipClear, 0, -kChipClear, 0); }

void InlineKeyChip::setLabel(const QString& label) {
    if (label == _label) return;
    _label = label;
    // A visible chip whose parent has no layout, as in SetupFlowText, sends the parent a layout
    // request this way, and the parent then places its pieces again.
    updateGeometry();
    changed();
}

void InlineKeyChip::setPressed(bool pressed) { _light.setPressed(pressed); }

void InlineKeyChip::changed() {
    _glass->update();
    update();
    engine::SubtreePicture::changed(this);
}

void InlineKeyChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _glass->paintInControl(p);
    engine::TextLayout::paint(p, chipRect().adjusted(11, 4, -11, -4), _label, labelStyle(), Qt::AlignCenter, 1);
}

// --- SetupLanguagePill

namespace {
// Gives null for a code that is not in the list; callers then treat it like automatic detection.
const contract::VoiceLanguage* languageOf(const QString& code) {
    for (const contract::VoiceLanguage& l : contract::voiceLanguages())
        if (code == QLatin1String(l.code)) return &l;
    return nullptr;
}

engine::TextStyle pillTextStyle() { return SetupText::body(Qt::black, 1.2, 12.5, 600); }

GlassChip::Params pillParams(QWidget* row) {
    GlassChip::Params params;
    params.child = row;
    params.padding = QMarginsF(13, 7, 13, 7);
    params.radius = 999;
    params.tooltip = QStringLiteral("The language you'll dictate in");
    return params;
}

// Taking guarded pointers lets the coroutine see that the widget or the session is gone, or was
// never there; in that case no dialog opens.
QCoro::Task<void> openLanguageDialog(QPointer<QWidget> context, QPointer<SessionController> session) {
    if (!context || !session) co_return;
    SessionController* s = session;
    // The black passed with the dialog has an alpha of 89, from 0.35 * 255 = 89.25 rounded.
    auto shown = showVeskDialog(
        context, [s](QWidget*) -> QWidget* { return new LanguageSelectionDialog(s); },
        QColor(0, 0, 0, static_cast<int>(std::round(0.35 * 255))));
    (void)co_await shown;
}
} // namespace

SetupLanguagePill::SetupLanguagePill(SessionController* session, QWidget* parent)
    : GlassChip(pillParams(new QWidget), parent), _session(session) {
    // The base class needs its child before this class has any members to fill it with, so it is
    // given an empty row, which is fetched back here and filled.
    _row = params().child;
    auto* row = new QHBoxLayout(_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _sparkle = new VeskIcon(QStringLiteral("icons/sparkle.svg"), 13, argb(SetupText::kTeal));
    engine::TextStyle flagStyle = interStyle(14);
    _flag = new VeskText(QString(), flagStyle);
    _text = new VeskText(QString(), pillTextStyle());
    row->addWidget(_sparkle, 0, Qt::AlignVCenter);
    row->addWidget(_flag, 0, Qt::AlignVCenter);
    row->addSpacing(7);
    row->addWidget(_text, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    row->addWidget(new VeskIcon(QStringLiteral("icons/chevron.down.svg"), 16, argb(SetupText::kGrey)), 0,
                   Qt::AlignVCenter);
    connect(this, &QAbstractButton::clicked, this, &SetupLanguagePill::open);
    if (_session) connect(_session, &SessionController::changed, this, &SetupLanguagePill::rebuild);
    // Fills the still empty flag and text, with or without a session.
    rebuild();
}

QString SetupLanguagePill::textFor(const QString& code) {
    // Both "auto" and an unknown code end as "Auto-detect", so the pill always has a text.
    const contract::VoiceLanguage* language = code == QLatin1String("auto") ? nullptr : languageOf(code);
    return language ? QString::fromUtf8(language->name) : QStringLiteral("Auto-detect");
}

QString SetupLanguagePill::text() const { return _text->text(); }

// The pill's own session comes first, then the one of the app the pill stands in. The result can
// be null, and it is not stored here.
SessionController* SetupLanguagePill::session() const {
    if (_session) return _session;
    MyApp* app = MyApp::of(this);
    return app ? app->sessionController() : nullptr;
}

void SetupLanguagePill::showEvent(QShowEvent* event) {
    GlassChip::showEvent(event);
    // Once a session is held, later shows stop here, so its signal is not connected a second time.
    if (_session) return;
    // The root view's session, once the pill stands in it.
    _session = session();
    if (_session) {
        connect(_session, &SessionController::changed, this, &SetupLanguagePill::rebuild);
        rebuild();
    }
}

void SetupLanguagePill::rebuild() {
    const QString code = _session ? _session->user().preferredLanguage : QStringLiteral("auto");
    const contract::VoiceLanguage* language = code == QLatin1String("auto") ? nullptr : languageOf(code);
    // Either the sparkle or the flag is shown, never both: the sparkle stands for automatic
    // detection.
    _sparkle->setVisible(language == nullptr);
    _flag->setVisible(language != nullptr);
    _flag->setText(language ? QString::fromUtf8(language->flag) : QString());
    _text->setText(textFor(code));
    // The value a reader needs lives in the painted row: the name carries it.
    setAccessibleName(QStringLiteral("Dictation language: ") + textFor(code));
    // The new text may be longer or shorter, so the row takes its new size before the layout is
    // told to ask for the pill's.
    _row->adjustSize();
    updateGeometry();
}

void SetupLanguagePill::open() {
    // With no session to be found, the coroutine returns at once and the click does nothing.
    engine::fireAndForget(openLanguageDialog(this, session()), "SetupLanguagePill.open");
}

// --- SetupShell

void SetupDragArea::mousePressEvent(QMouseEvent* event) {
    // Only the left button drags the window; other buttons get the default handling.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    AppWindow::startDragging();
}

void SetupShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The page's own first control, not the top bar's language: the bar is the same on every page.
    QPointer<SetupShell> self(this);
    // Queued, so it runs from the event loop after the present show handling is over. By then the
    // shell may be hidden again or gone, which is why both are checked first.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self || !self->isVisible()) return;
            QWidget* now = QApplication::focusWidget();
            // A focus already inside the shell but outside the top bar is left alone, be it in the
            // content or in the bottom row.
            if (now && now != self && self->isAncestorOf(now) && !self->_top->isAncestorOf(now)) return;
            // The content goes first. Only if nothing in it takes the focus does the search widen
            // to the whole shell, and the control found there is remembered, so that
            // contentControlsChanged() can move on from it.
            if (self->_child && focusFirstControl(self->_child, Qt::OtherFocusReason)) return;
            if (!focusFirstControl(self, Qt::OtherFocusReason)) return;
            self->_arrivedOnBar = QApplication::focusWidget();
            // Moved on by the user, the focus is theirs.
            SetupShell* shell = self;
            // The shell can be shown more than once; dropping the earlier connection leaves a
            // single watch.
            disconnect(shell->_arrivalWatch);
            shell->_arrivalWatch = connect(qApp, &QApplication::focusChanged, shell, [shell](QWidget*, QWidget* now) {
                // Focus arriving at the remembered control is no move by the user. On any other
                // change the control is forgotten and the watch ends, so later content cannot pull
                // the focus away.
                if (now == shell->_arrivedOnBar) return;
                shell->_arrivedOnBar = nullptr;
                disconnect(shell->_arrivalWatch);
            });
        },
        Qt::QueuedConnection);
}

// For content whose controls appear after the shell was shown. The focus moves into the content
// only if it still rests where the shell put it; if the content has nothing to focus yet, the
// control stays remembered for the next call.
void SetupShell::contentControlsChanged() {
    if (!_arrivedOnBar || QApplication::focusWidget() != _arrivedOnBar || !_child) return;
    if (focusFirstControl(_child, Qt::OtherFocusReason)) _arrivedOnBar = nullptr;
}

SetupShell::SetupShell(Params params, QWidget* parent) : QWidget(parent) {
    // The gradient covers the whole shell: nothing beneath it need be painted.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _top = new SetupDragArea;
    _top->setFixedHeight(58);
    auto* top = new QHBoxLayout(_top);
    top->setContentsMargins(90, 14, 22, 0);
    top->setSpacing(0);
    auto* band = new QWidget;
    band->setFixedHeight(32);
    auto* bandRow = new QHBoxLayout(band);
    bandRow->setContentsMargins(0, 0, 0, 0);
    _bar = new SetupProgressBar(params.progress);
    bandRow->addWidget(_bar, 1, Qt::AlignVCenter);
    top->addWidget(band, 1, Qt::AlignTop);
    top->addSpacing(18);
    _pill = new SetupLanguagePill(params.session);
    top->addWidget(_pill, 0, Qt::AlignTop | Qt::AlignVCenter);
    column->addWidget(_top);

    _child = params.child;
    // The content takes all the height between the bars. Without any, a stretch does so and keeps
    // the bottom row at the bottom.
    if (params.child) column->addWidget(params.child, 1);
    else column->addStretch(1);

    auto* bottom = new QWidget;
    bottom->setFixedHeight(64);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(26, 0, 26, 0);
    bottomRow->setSpacing(0);
    _back = new SetupBackButton(params.backLabel);
    connect(_back, &QAbstractButton::clicked, this, &SetupShell::back);
    bottomRow->addWidget(_back, 0, Qt::AlignVCenter);
    bottomRow->addStretch(1);
    if (params.trailing) bottomRow->addWidget(params.trailing, 0, Qt::AlignVCenter);
    bottomRow->addSpacing(48);
    column->addWidget(bottom);
}

void SetupShell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _paintedRatio = engine::SubtreePicture::deviceRatio(p);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, argb(0xFFFAF9F6));
    // The same colour at both stops keeps the upper 62 per cent flat: in a shell 1000 px high the
    // tint begins at 620.
    g.setColorAt(0.62, argb(0xFFFAF9F6));
    g.setColorAt(1, argb(0xFFE9F2EF));
    p.fillRect(rect(), g);
}

} // namespace vesk
