/*
 * Builds the style matching tab: an on/off toggle, a chip for each category, a panel telling where
 * the category applies and a row of style cards with painted samples. Clicks do not set the tab's
 * state themselves; they go to the StyleMatchingController, whose change signal runs refresh(),
 * and that writes the settings back into the toggle, chips and cards. refresh() rebuilds the icons
 * and cards only when the category differs from the one built, and otherwise updates the cards in
 * place. Each preview paints one of three mock-ups, chosen by lookOf(), from the fixed colours and
 * names in styleLook().
 */
#include "app/view/dashboard/style_matching_view.h"

#include "app/config/components/glass_chip.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/glass_toggle.h"
#include "app/config/components/sideways_scroll_area.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view/dashboard/tab_parts.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "engine/async.h"
#include "engine/blur.h"
#include "engine/colors.h"
#include "engine/svg_icon.h"
#include "engine/text_layout.h"

#include <QCoroTask>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

// The previews' and icons' look.
struct StyleTabLook {
    QColor bubble = QColor::fromRgba(0xFF007AFF);
    double bubbleRadius = 18;
    double bubbleTail = 4; // the smaller bottom-left corner
    QColor teamChatLogo = QColor::fromRgba(0xFF4A154B);
    QColor avatar = QColor::fromRgba(0xFFE8D5B7);
    QColor avatarPerson = QColor::fromRgba(0xFF888888);
    QColor windowDots[3] = {QColor::fromRgba(0xFFFF5F57), QColor::fromRgba(0xFFFFBD2E), QColor::fromRgba(0xFF28CA42)};
    QColor appGlyph = QColor::fromRgba(0xFF5B6360);
    double previewRadius = 12;
    double previewPadding = 12;
    QString teamChatName = QStringLiteral("Team Chat");
    QString chatSender = QStringLiteral("Alex Morgan");
    QString mailSender = QStringLiteral("Jordan Lee");
    double fade = 28; // the e-mail text's fade-out at the bottom
};
// Built on the first call and shared by the previews and icon stacks, so callers can hold the
// reference for as long as they like.
const StyleTabLook& styleLook() {
    static const StyleTabLook look;
    return look;
}

// Works on a copy, so the theme's shared role stays as it is. The line height is a factor of the
// pixel size, with 0 standing for the font's own spacing; a weight or colour left out keeps the
// role's.
engine::TextStyle withLineHeight(engine::TextStyle style, double lineHeight, std::optional<int> weight = {},
                                 std::optional<QColor> color = {}) {
    style.lineHeight = lineHeight;
    if (weight) style.weight = *weight;
    if (color) style.color = *color;
    return style;
}

const VeskTextTheme& roles() { return VeskTheme::lightTheme().textTheme; }

// Lines of the text in `width`, at most as many as fit `height` (all when 0).
double lineStep(const engine::TextStyle& style) {
    // The height of one line: 12 px text with a factor of 1.4 steps by 16.8 px. Without a factor
    // the font's own line spacing is used.
    return style.lineHeight > 0 ? style.lineHeight * style.pixelSize
                                : QFontMetricsF(engine::TextLayout::font(style)).lineSpacing();
}

} // namespace

// --- AppIconStack

AppIconStack::AppIconStack(std::vector<QString> icons, QWidget* parent) : QWidget(parent), _icons(std::move(icons)) {
    // Rounded up so that a fractional width does not cut the last circle.
    setFixedSize(int(std::ceil(widthFor(int(_icons.size())))), int(kIcon));
}

// Each icon after the first adds one step and the last one shows in full: three icons take 2 *
// kStep + kIcon, one takes kIcon. Zero is handled apart, since the formula would give kIcon -
// kStep for it.
double AppIconStack::widthFor(int count) { return count <= 0 ? 0 : (count - 1) * kStep + kIcon; }

void AppIconStack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const engine::ShadowPainter::Shadow shadow{engine::colors::withOpacity(Qt::black, 0.06), 1.5, QPointF(0, 1), 0,
                                               false};
    // Painted from left to right, so where circles overlap the later one lies on top, its shadow
    // falling on the one before.
    for (int i = 0; i < int(_icons.size()); ++i) {
        const QRectF circle(i * kStep, 0, kIcon, kIcon);
        // The half-pixel inset keeps the 1 px outline, which is centred on its path, inside the
        // circle's square and so inside the widget.
        engine::ShadowPainter::paint(p, circle.adjusted(0.5, 0.5, -0.5, -0.5), kIcon / 2, shadow);
        p.setPen(QPen(engine::colors::withOpacity(tabLook().line, 0.6), 1));
        p.setBrush(Qt::white);
        p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        QPainterPath clip;
        clip.addEllipse(circle);
        // The clip must end with this icon: left in place, it would cut off the shadow, outline
        // and glyph of the next circle.
        p.save();
        p.setClipPath(clip);
        const QRectF glyph(circle.center() - QPointF(9, 9), QSizeF(18, 18));
        // When the app's icon cannot be painted, a slightly smaller grey placeholder takes its
        // place, so no circle stays blank.
        if (!engine::SvgIcon::paint(p, glyph, VeskAssets::of(this).path(_icons[size_t(i)]), styleLook().appGlyph))
            engine::SvgIcon::paint(p, QRectF(circle.center() - QPointF(8, 8), QSizeF(16, 16)),
                                   VeskAssets::of(this).path(QStringLiteral("icons/app.dashed.svg")), tabLook().grey);
        p.restore();
    }
}

// --- StylePreview

StylePreview::StylePreview(Kind kind, QString text, QWidget* parent)
    : QWidget(parent), _kind(kind), _text(std::move(text)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The sample it paints, read as one text with who sends it.
    setAccessibleRole(this, QAccessible::StaticText);
    const auto& look = styleLook();
    // The name follows what each mock-up paints: a bubble shows no sender, so only its text is
    // read, while the chat and the e-mail put the sender first.
    switch (_kind) {
    case Kind::bubble: setAccessibleName(_text); break;
    case Kind::teamChat: setAccessibleName(look.teamChatName + QStringLiteral(", ") + look.chatSender + QStringLiteral(": ") + _text); break;
    case Kind::email: setAccessibleName(look.mailSender + QStringLiteral(": ") + _text); break;
    }
}

void StylePreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel so that the 1 px frame covers whole pixels and is not cut at the
    // widget's edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(engine::colors::withOpacity(tabLook().line, 0.5), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(frame, styleLook().previewRadius, styleLook().previewRadius);
    const double pad = styleLook().previewPadding;
    // The same padded box that emailTextBox() works out for itself; the two have to agree, or the
    // e-mail's text would not line up with its header.
    const QRectF box = QRectF(rect()).adjusted(pad, pad, -pad, -pad);
    QPainterPath clip;
    clip.addRoundedRect(frame, styleLook().previewRadius, styleLook().previewRadius);
    // Holds the mock-ups inside the rounded frame. paintBubble() relies on it, as it lays out all
    // its lines however tall the bubble gets.
    p.setClipPath(clip);
    switch (_kind) {
    case Kind::bubble: paintBubble(p, box); break;
    case Kind::teamChat: paintTeamChat(p, box); break;
    case Kind::email: paintEmail(p, box); break;
    }
}

void StylePreview::paintBubble(QPainter& p, const QRectF& box) const {
    const engine::TextStyle style = withLineHeight(roles().bodySmall, 1.4, 400, Qt::white);
    const QFont font = engine::TextLayout::font(style, p.device());
    // The 28 px are the bubble's 14 px side paddings. The floor of 1 keeps the wrapping width
    // positive in a very narrow preview.
    const auto lines = engine::TextLayout::lines(_text, font, std::max(1.0, box.width() - 28));
    double widest = 0;
    for (const auto& line : lines) widest = std::max(widest, line.width);
    // The bubble shrinks to its widest line: 120 px of text gives 148 px, or the box's width if
    // that is less. Three lines at 16.8 px make it 50.4 + 20 = 70.4 px tall, the 20 being 10 px
    // above and below.
    const QRectF bubble(box.topLeft(), QSizeF(std::min(box.width(), widest + 28), lines.size() * lineStep(style) + 20));
    const double r = styleLook().bubbleRadius, tail = styleLook().bubbleTail;
    QPainterPath path;
    path.addRoundedRect(bubble, r, r);
    // The bottom-left corner is the small one.
    QPainterPath corner;
    // The union can only add area, so the bubble starts with the large radius everywhere and this
    // corner is filled out afterwards. The 18 px square at the bottom left, intersected with a 36
    // px box of radius 4, is a square with only its outer corner rounded; joined to the bubble, it
    // replaces the wide curve there with the small one.
    corner.addRect(QRectF(bubble.left(), bubble.bottom() - r, r, r));
    QPainterPath small;
    small.addRoundedRect(QRectF(bubble.left(), bubble.bottom() - 2 * r, 2 * r, 2 * r), tail, tail);
    path = path.united(corner.intersected(small));
    p.setPen(Qt::NoPen);
    p.setBrush(styleLook().bubble);
    p.drawPath(path.simplified());
    // Paints the lines already broken for the measurement, so the text wraps exactly as the bubble
    // was sized; the 14 and 10 px insets are the paddings counted in above.
    engine::TextLayout::paint(p, bubble.adjusted(14, 10, -14, -10), lines, font, style);
}

void StylePreview::paintTeamChat(QPainter& p, const QRectF& box) const {
    const auto& look = styleLook();
    double y = box.top();
    const engine::TextStyle header = withLineHeight(roles().labelMedium, 0, 500, tabLook().grey);
    // At least as tall as the 14 px logo, so that the name and the logo can both be centred in the
    // row.
    const double headerHeight = std::max(14.0, lineStep(header));
    // If the app's logo cannot be painted, a generic grid takes its place at 13 px, centred on the
    // same row.
    if (!engine::SvgIcon::paint(p, QRectF(box.left(), y + (headerHeight - 14) / 2, 14, 14),
                                VeskAssets::of(this).path(QStringLiteral("icons/apps/team.chat.svg")),
                                look.teamChatLogo))
        engine::SvgIcon::paint(p, QRectF(box.left(), y + (headerHeight - 13) / 2, 13, 13),
                               VeskAssets::of(this).path(QStringLiteral("icons/square.grid.2x2.svg")),
                               look.teamChatLogo);
    // The name starts 20 px in: the 14 px logo and a 6 px gap.
    engine::TextLayout::paint(p, QRectF(box.left() + 20, y, box.width() - 20, headerHeight), look.teamChatName, header,
                              Qt::AlignLeft | Qt::AlignVCenter, 1);
    y += headerHeight + 8;

    const QRectF avatar(box.left(), y, 28, 28);
    p.setPen(Qt::NoPen);
    p.setBrush(look.avatar);
    p.drawRoundedRect(avatar, 6, 6);
    engine::SvgIcon::paint(p, QRectF(avatar.center() - QPointF(9, 9), QSizeF(18, 18)),
                           VeskAssets::of(this).path(QStringLiteral("icons/person.fill.svg")), look.avatarPerson);

    const double x = avatar.right() + 8;
    const engine::TextStyle name = withLineHeight(roles().labelMedium, 1.4, 700, tabLook().ink);
    engine::TextLayout::paint(p, QRectF(x, y, box.right() - x, lineStep(name)), look.chatSender, name,
                              Qt::AlignLeft | Qt::AlignTop, 1);
    const double textTop = y + lineStep(name) + 2;
    const engine::TextStyle body = withLineHeight(roles().bodySmall, 1.4, std::nullopt, tabLook().ink);
    // Only whole lines count: 60 px at 16.8 px a line gives 3, as a fourth would need 67.2. One
    // line is asked for even when the space is too small or negative, and the frame's clip then
    // cuts it.
    const int fit = std::max(1, int((box.bottom() - textTop) / lineStep(body)));
    engine::TextLayout::paint(p, QRectF(x, textTop, box.right() - x, box.bottom() - textTop), _text, body,
                              Qt::AlignLeft | Qt::AlignTop, fit);
}

QRectF StylePreview::emailTextBox() const {
    const double pad = styleLook().previewPadding;
    const QRectF box = QRectF(rect()).adjusted(pad, pad, -pad, -pad);
    const engine::TextStyle name = withLineHeight(roles().labelMedium, 1.4, 500, tabLook().ink);
    // The sum of what paintEmail() draws above the text: 8 px dots, an 8 px gap, the sender's line
    // and 12 px around the divider. With a sender's line of 16.8 px the text starts 44.8 px below
    // the box's top. A change to the header there has to be made here too.
    const double top = box.top() + 8 + 8 + lineStep(name) + 12;
    // In a preview too short for its header the height becomes 0 instead of negative, and
    // paintEmail() then skips the text.
    return QRectF(box.left(), top, box.width(), std::max(0.0, box.bottom() - top));
}

bool StylePreview::overflows() const {
    if (_kind != Kind::email) return false;
    const QRectF text = emailTextBox();
    // Has to be the same style paintEmail() uses for the text, or the fade would appear on text
    // that fits or be missing on text that does not.
    const engine::TextStyle body = withLineHeight(roles().labelSmall, 1.5, std::nullopt, tabLook().ink);
    return engine::TextLayout::measure(_text, body, text.width()).height() > text.height();
}

void StylePreview::paintEmail(QPainter& p, const QRectF& box) const {
    const auto& look = styleLook();
    p.setPen(Qt::NoPen);
    // The dots sit 13 px apart: 8 px wide with 5 px between them.
    for (int i = 0; i < 3; ++i) {
        p.setBrush(look.windowDots[i]);
        p.drawEllipse(QRectF(box.left() + i * 13, box.top(), 8, 8));
    }
    double y = box.top() + 8 + 8;
    const engine::TextStyle name = withLineHeight(roles().labelMedium, 1.4, 500, tabLook().ink);
    engine::TextLayout::paint(p, QRectF(box.left(), y, box.width(), lineStep(name)), look.mailSender, name,
                              Qt::AlignLeft | Qt::AlignTop, 1);
    y += lineStep(name);
    // The 1 px divider sits in the middle of the 12 px gap that emailTextBox() reserves, with 5.5
    // px on either side.
    p.fillRect(QRectF(box.left(), y + 5.5, box.width(), 1), engine::colors::withOpacity(tabLook().line, 0.6));

    const QRectF area = emailTextBox();
    if (area.isEmpty()) return;
    const engine::TextStyle body = withLineHeight(roles().labelSmall, 1.5, std::nullopt, tabLook().ink);
    const double ratio = p.device()->devicePixelRatioF();
    // The text goes to a layer of its own because the fade erases pixels; done on the widget
    // directly, it would erase the white card as well. The layer is sized in device pixels, so 200
    // x 80 at a ratio of 2 becomes 400 x 160 and the text stays sharp, while painting still uses
    // logical coordinates.
    QImage layer((area.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    // A new QImage of a given size has undefined contents, so it has to be cleared before anything
    // is blended onto it.
    layer.fill(Qt::transparent);
    {
        // The block ends this painter before the layer is drawn onto the widget.
        QPainter text(&layer);
        text.setRenderHint(QPainter::Antialiasing);
        // One line more than the area can hold, so that overflowing text runs on past the bottom
        // edge. An area of 60 px at 18 px a line gives 4 + 1 = 5 lines; the layer's edge cuts off
        // the rest.
        const int fit = int(std::ceil(area.height() / lineStep(body))) + 1;
        engine::TextLayout::paint(
            text, QRectF(QPointF(0, 0), QSizeF(area.width(), area.height() + lineStep(body))),
            engine::TextLayout::lines(_text, engine::TextLayout::font(body, &layer), area.width(), fit),
            engine::TextLayout::font(body, &layer), body);
        if (overflows()) {
            // Fades out toward the bottom edge instead of stopping at a cut line.
            QLinearGradient fade(0, std::max(0.0, area.height() - look.fade), 0, area.height());
            // The gradient covers the last 28 px: in an area of 60 px it runs from 32 to 60, and
            // in one shorter than 28 px it starts at the top.
            fade.setColorAt(0, Qt::black);
            fade.setColorAt(1, Qt::transparent);
            // This mode keeps the text's own colour and multiplies its alpha by the gradient's, so
            // only the gradient's opacity matters and its black never shows.
            text.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            text.fillRect(QRectF(QPointF(0, 0), area.size()), fade);
        }
    }
    p.drawImage(area.topLeft(), layer);
}

// --- StyleOptionCard

StyleOptionCard::StyleOptionCard(StyleOption option, QString category, QWidget* parent)
    : GlassControl(parent), _option(std::move(option)) {
    // The widget is larger than the visible card by the room the glass border needs around it;
    // painted at the bare card size, the border's outer part would be cut off.
    setFixedSize(kSize.grownBy(glassRoom()));
    setAccessibleName(_option.name);
    setCheckable(true);
    // One style of the row is the chosen one: a reader meets the cards as a radio group.
    setAccessibleRole(this, QAccessible::RadioButton);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    _mark = new VeskIcon(QStringLiteral("icons/circle.svg"), 20, tabLook().line);
    head->addWidget(_mark, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    engine::TextStyle nameStyle = roles().titleSmall;
    nameStyle.weight = 700;
    nameStyle.color = tabLook().ink;
    names->addWidget(new VeskText(_option.name, nameStyle));
    auto* description = new VeskText(_option.description, roles().bodySmall);
    // A limit on the description leaves the rest of the fixed height to the preview, which has the
    // column's stretch.
    description->setMaxLines(2);
    names->addWidget(description);
    head->addLayout(names, 1);
    column->addLayout(head);
    column->addSpacing(14);
    // The category picks the kind of mock-up and the option supplies its text, so the cards of one
    // category differ only in their wording.
    _preview = new StylePreview(StyleMatchingView::lookOf(category).preview, _option.example);
    column->addWidget(_preview, 1);
    _surface = new GlassFieldSurface(content, GlassFieldState::rest, kRadius, this);
    // The card's size is fixed, so placing the surface once is enough and no resize handler is
    // needed.
    _surface->setGeometry(rect().marginsRemoved(glassRoom()));
    _content = content;
    // Cards start inert until refresh() applies the current setting. This comes last because it
    // fades _content, which must be set by then.
    setTappable(false);
}

// Keeps the button's checked state, the spoken description, the glass and the mark in step;
// changing the checked state alone would leave the card looking as before.
void StyleOptionCard::setSelected(bool selected) {
    _selected = selected;
    setChecked(selected);
    setAccessibleDescription(selected ? QStringLiteral("Selected") : QString());
    _surface->setState(selected ? GlassFieldState::focused : GlassFieldState::rest);
    // The constructor makes _mark a VeskIcon, which is what this cast relies on.
    auto* mark = static_cast<VeskIcon*>(_mark);
    mark->setPath(selected ? QStringLiteral("icons/checkmark.circle.fill.svg") : QStringLiteral("icons/circle.svg"));
    mark->setColor(selected ? tabLook().teal : tabLook().line);
}

// May be called again with the same value, as refresh() does on each change. Passing nullptr
// deletes the installed effect, and a fade is only created when there is none.
void StyleOptionCard::setTappable(bool tappable) {
    setEnabled(tappable);
    // Inert, the card must not look as if a click would choose it: its content fades, as a
    // dimmed list does.
    if (tappable) _content->setGraphicsEffect(nullptr);
    else if (!_content->graphicsEffect()) {
        auto* fade = new QGraphicsOpacityEffect(_content);
        fade->setOpacity(kInertOpacity);
        // The widget takes ownership of the effect. It is set on the content alone, so the glass
        // around it keeps its full strength.
        _content->setGraphicsEffect(fade);
    }
}

// Without an effect the cast gives null, which means full opacity.
double StyleOptionCard::contentOpacity() const {
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(_content->graphicsEffect());
    return fade ? fade->opacity() : 1.0;
}

void StyleOptionCard::paintEvent(QPaintEvent*) {} // the surface paints it

// Static because the view needs these margins to size the card row before any card exists.
QMargins StyleOptionCard::glassRoom() { return GlassLayer::roomFor(GlassInputBorder::reach(kRadius)); }

// Only the glass takes clicks; the empty room around it belongs to the widget but would otherwise
// choose the card from outside its visible edge.
bool StyleOptionCard::hitButton(const QPoint& pos) const { return _surface->geometry().contains(pos); }

// --- StyleMatchingView

StyleMatchingView::CategoryLook StyleMatchingView::lookOf(const QString& category) {
    using Kind = StylePreview::Kind;
    // The names are compared exactly, case included, with the category strings of the controller.
    // One renamed there without a change here falls through to the general look at the end.
    if (category == QLatin1String("Casual Messaging"))
        return {QStringLiteral("This style applies in personal messengers"),
                {QStringLiteral("icons/apps/message.svg"), QStringLiteral("icons/apps/bubbles.svg"),
                 QStringLiteral("icons/apps/phone.bubble.svg")},
                Kind::bubble};
    if (category == QLatin1String("Work Messaging"))
        return {QStringLiteral("This style applies in work messengers"),
                {QStringLiteral("icons/apps/team.chat.svg"), QStringLiteral("icons/apps/people.svg"),
                 QStringLiteral("icons/apps/team.chat.svg")},
                Kind::teamChat};
    if (category == QLatin1String("Email Clients"))
        return {QStringLiteral("This style applies in email applications"),
                {QStringLiteral("icons/apps/envelope.svg"), QStringLiteral("icons/apps/envelope.open.svg"),
                 QStringLiteral("icons/apps/paperplane.svg")},
                Kind::email};
    if (category == QLatin1String("All Other Apps"))
        return {QStringLiteral("This style applies in all other applications"),
                {QStringLiteral("icons/apps/macwindow.svg")},
                Kind::bubble};
    // An unknown category still gets a usable look: a neutral line, bubble previews and no icons,
    // for which the icon stack has zero width.
    return {QStringLiteral("This style applies to your messages"), {}, Kind::bubble};
}

namespace {

// A row that scrolls sideways when it is wider than the tab.
SidewaysScrollArea* sidewaysRow(QHBoxLayout** row, int height) {
    // The row's layout comes back through the pointer, and the caller adds its widgets to that
    // layout, not to the scroll area.
    return new SidewaysScrollArea(row, height, tabLook().page);
}

} // namespace

StyleMatchingView::StyleMatchingView(StyleMatchingController* controller, SessionController* session, QWidget* parent)
    : QWidget(parent), _controller(controller), _session(session) {
    setObjectName(QStringLiteral("styleMatchingView"));
    QVBoxLayout* column = nullptr;
    (void)makeTabPage(this, &column);

    column->addWidget(VeskText::heading(QStringLiteral("Style Matching"), tabTitleStyle()));
    column->addSpacing(8);
    for (const char* line :
         {"Vesk learns from your writing style and preferences to improve your dictation experience.",
          "These insights help Vesk adapt to your unique voice and communication patterns."}) {
        auto* text = new VeskText(QString::fromUtf8(line), tabDescriptionStyle());
        text->setMaxLines(0);
        column->addWidget(text);
    }
    column->addSpacing(32);

    auto* enableRow = new QHBoxLayout;
    auto* enableTexts = new QVBoxLayout;
    enableTexts->setSpacing(0);
    enableTexts->addWidget(
        new VeskText(QStringLiteral("Enable Style Matching"),
                     withLineHeight(roles().titleMedium, roles().titleMedium.lineHeight, 600, tabLook().ink)));
    enableTexts->addWidget(new VeskText(QStringLiteral("Your edits make Vesk smarter."), roles().bodySmall));
    enableRow->addLayout(enableTexts, 1);
    _toggle = new GlassToggle(false);
    // The handler only passes the wish on; the value shown is set by refresh() from the
    // controller's settings.
    connect(_toggle, &GlassToggle::changeRequested, this, [this](bool on) {
        if (_controller) engine::fireAndForget(_controller->toggleEnabled(on), "StyleMatchingView.toggleEnabled");
    });
    _toggle->setObjectName(QStringLiteral("styleToggle"));
    _toggle->setAccessibleName(QStringLiteral("Enable Style Matching"));
    enableRow->addWidget(_toggle, 0, Qt::AlignVCenter);
    column->addLayout(enableRow);
    column->addSpacing(28 - 4);

    QHBoxLayout* chipRow = nullptr;
    column->addWidget(sidewaysRow(&chipRow, 48));
    chipRow->setSpacing(8);
    for (const QString& category : StyleMatchingController::categories()) {
        auto* text = new VeskText(category, roles().bodyMedium);
        GlassChip::Params params;
        params.child = text;
        params.padding = QMarginsF(16, 10, 16, 10);
        params.radius = 12;
        params.subtle = true;
        params.checkable = true;
        auto* chip = new GlassChip(params);
        // One category is always shown: a click on the shown one keeps it.
        chip->setAutoExclusive(true);
        // The category is captured by value because the handler runs long after the loop has
        // ended.
        connect(chip, &QAbstractButton::clicked, this, [this, category] {
            if (_controller) _controller->selectCategory(category);
        });
        chipRow->addWidget(chip);
        // The chips and their texts are stored in the order of categories(); refresh() pairs them
        // by index, so all three must keep the same order.
        _chips.push_back(chip);
        _chipTexts.push_back(text);
    }
    chipRow->addStretch(1);
    column->addSpacing(20 - 4);

    auto* info = new QWidget;
    auto* infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(20, 20, 20, 20);
    infoRow->setSpacing(0);
    // A slot of its own lets buildCategory() replace the icon stack without disturbing the texts
    // beside it.
    _iconSlot = new QHBoxLayout;
    _iconSlot->setContentsMargins(0, 0, 0, 0);
    infoRow->addLayout(_iconSlot);
    infoRow->addSpacing(20);
    auto* infoTexts = new QVBoxLayout;
    infoTexts->setSpacing(0);
    engine::TextStyle lineStyle = roles().titleSmall;
    lineStyle.weight = 500;
    lineStyle.color = tabLook().ink;
    // Left empty here; buildCategory() fills it with the category's line.
    _infoLine = new VeskText(QString(), lineStyle);
    infoTexts->addWidget(_infoLine);
    auto* hint =
        new VeskText(QStringLiteral("We'll use this information to match your writing style when you dictate."),
                     withLineHeight(roles().bodySmall, 1.4));
    hint->setMaxLines(0);
    infoTexts->addWidget(hint);
    infoRow->addLayout(infoTexts, 1);
    column->addWidget(new GlassPanel(info, 14, std::nullopt, VeskGlass::panel()));
    column->addSpacing(24 - 4);

    // The cards hold their glass's room; the row adds what it lacks of the usual 4 px, keeps
    // 14 px between the glasses and leaves room below for the scroll bar.
    const QMargins room = StyleOptionCard::glassRoom();
    // The larger shortfall is used above and below, so the cards stay centred: a room of 1 px
    // above and 3 px below gives an edge of 3. Once both are 4 px or more, it is 0.
    const int edge = std::max({0, 4 - room.top(), 4 - room.bottom()});
    _cardScroll = sidewaysRow(&_cardRow, StyleOptionCard::kSize.height() + room.top() + room.bottom() + 2 * edge + 16);
    column->addWidget(_cardScroll);
    // Left and right are worked out separately, as they only shift the ends of the row.
    _cardRow->setContentsMargins(std::max(0, 4 - room.left()), edge, std::max(0, 4 - room.right()), edge);
    // Neighbouring cards already bring their own rooms: 5 + 5 px leaves 4 px of spacing. When the
    // rooms alone exceed 14 px the spacing stops at 0, and the glasses stand further apart.
    _cardRow->setSpacing(std::max(0, 14 - room.left() - room.right()));
    // The stretch goes in before any card and stays last, because buildCategory() inserts the
    // cards in front of it; it keeps a short row to the left.
    _cardRow->addStretch(1);
    column->addStretch(1);

    // Passing the view as context ends the connection when the view is destroyed, so the lambda
    // cannot run on a deleted object.
    if (_controller) connect(_controller, &engine::ChangeNotifier::changed, this, [this] { refresh(); });
    if (_session) connect(_session, &engine::ChangeNotifier::changed, this, [this] { refresh(); });
    // Fills in the first state. It has to come after all the widgets and the card row are made,
    // since refresh() writes to them and buildCategory() inserts into the row.
    refresh();
}

// Reads the controller without a check, so it may only be called with one present, as refresh()
// makes sure. The new cards are neither selected nor tappable until refresh() has gone over them.
void StyleMatchingView::buildCategory(const QString& category) {
    _builtCategory = category;
    const CategoryLook look = lookOf(category);
    _infoLine->setText(look.infoLine);
    // Deleting a widget also takes it out of its layout, so the slot is empty again before the new
    // stack is added.
    delete _icons;
    _icons = new AppIconStack(look.icons);
    _iconSlot->addWidget(_icons, 0, Qt::AlignVCenter);
    for (StyleOptionCard* card : _cards) delete card;
    // Cleared at once, because the pointers now refer to deleted cards.
    _cards.clear();
    // Stays empty when the controller has no styles under this name, and the row then shows no
    // cards.
    std::vector<StyleOption> options;
    for (const auto& [name, styles] : _controller->styleOptions())
        if (name == category) options = styles;
    for (int i = 0; i < int(options.size()); ++i) {
        auto* card = new StyleOptionCard(options[size_t(i)], category);
        // The category and style name are captured by value: options is a local that is gone by
        // the time of a click.
        connect(card, &QAbstractButton::clicked, this, [this, category, name = options[size_t(i)].name] {
            if (_controller) engine::fireAndForget(_controller->setStyle(category, name), "StyleMatchingView.setStyle");
        });
        // Index i puts the cards in the options' order, ahead of the stretch that ends the row.
        _cardRow->insertWidget(i, card);
        _cards.push_back(card);
    }
}

void StyleMatchingView::refresh() {
    // Without a controller there is nothing to show, so the page keeps its last state.
    if (!_controller) return;
    const QString category = _controller->selectedCategory();
    const StyleMatchingSettings settings = _controller->styleSettings();
    _toggle->setValue(settings.isEnabled);
    const auto& categories = StyleMatchingController::categories();
    for (size_t i = 0; i < _chips.size(); ++i) {
        // At most one chip matches if the names differ; it turns teal and bold while the rest go
        // back to grey and normal weight.
        const bool shown = categories[i] == category;
        _chips[i]->setSelected(shown);
        engine::TextStyle style = roles().bodyMedium;
        style.color = shown ? tabLook().teal : tabLook().grey;
        style.weight = shown ? 700 : 400;
        _chipTexts[i]->setTextStyle(style);
    }
    // _built forces the first build even if the selected category happens to equal the starting
    // value of _builtCategory. Later changes within the same category leave the cards alone, which
    // also keeps the row from being rebuilt when only a style is chosen.
    if (!_built || category != _builtCategory) {
        _built = true;
        buildCategory(category);
    }
    // Applied after a possible rebuild, so that new cards get their state in the same pass. The
    // chosen style is matched by name; if no card bears it, none is selected.
    const QString chosen = settings.getStyleFor(category);
    for (StyleOptionCard* card : _cards) {
        card->setSelected(card->option().name == chosen);
        // With style matching off the chosen card keeps its mark, but the whole row is faded and
        // takes no clicks.
        card->setTappable(settings.isEnabled);
    }
}

} // namespace vesk
