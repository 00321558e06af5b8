/*
 * Builds the dashboard's left column and paints the states of its entries. A click on an entry
 * only emits its index; the lit entry changes when the owner calls setSelectedIndex, which passes
 * the choice to the items, and each item that changed restyles itself. The promotion card can be
 * closed for good, so the pointers to it and its buttons are null from then on. The dialogs look
 * up the app at the moment of the click, not during construction.
 */
#include "app/view/dashboard/dashboard_sidebar.h"

#include "app/config/components/get_mobile_app_dialog.h"
#include "app/config/components/glass_button.h"
#include "app/config/components/glass_chip.h"
#include "app/config/components/glass_dialog.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_painter.h"
#include "app/config/components/help_dialog.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "app/main.h"
#include "app/repositories/support_request_repository.h"
#include "app/view/auth/setup_kit.h"
#include "app/view/dashboard/tab_parts.h"

#include "engine/async.h"
#include "engine/painter_state_guard.h"
#include "engine/svg_icon.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace vesk {

namespace {

struct SidebarLook {
    QColor tint = QColor::fromRgba(0x40FAF9F6);     // the page colour at 25 %
    QColor edge = QColor::fromRgba(0x14000000);     // black at 8 %
    QColor hover = QColor::fromRgba(brandTeal(0x0A)); // at 4 %
    QColor promoGlyphColor = QColor::fromRgba(0xFFBDBDBD); // light grey
    int padding = 16;
    int promoPeek = 20;   // how far the Android glyph stands above the button
    int promoGlyphSize = 26;
};
// Built on first use and shared by the sidebar and the promotion widgets, so the colours and
// measures have one source.
const SidebarLook& look() {
    static const SidebarLook l;
    return l;
}

// A row's position in the table is the index that itemSelected emits and setSelectedIndex expects,
// so reordering rows changes which tab opens. The last row is also the one placed below the
// promotion card.
struct Entry {
    const char* label;
    const char* icon;
};
// In the frame's tab order.
constexpr std::array<Entry, DashboardSidebar::kEntries> kEntryTable{{
    {"Home", "icons/square.grid.2x2.svg"},
    {"Style Matching", "icons/slider.horizontal.3.svg"},
    {"Dictionary", "icons/doc.text.svg"},
    {"Snippets", "icons/scissors.svg"},
    {"Settings", "icons/settings.svg"},
}};

// The part of the Android glyph above the button's top edge: the rest stands behind the button.
// Drawn over the button's glass, whose halo reaches above the edge and would veil it.
class PeekingGlyph : public QWidget {
public:
    explicit PeekingGlyph(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("androidGlyph"));
        // A click on the glyph goes through to what lies under it, as the glyph has no action of
        // its own.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The icon is drawn at its full 26 px although the widget is only 20 px high; the widget's
        // clip cuts off the lower 6 px, which gives the look of standing behind the button.
        const double side = look().promoGlyphSize;
        engine::SvgIcon::paint(p, QRectF(0, 0, side, side), VeskAssets::of(this).path(QStringLiteral("icons/android.svg")),
                               look().promoGlyphColor);
    }
};

// The Android glyph peeks out above the button, which is drawn over it.
class AppPromoButton : public QWidget {
public:
    // Takes the button over as a child, so it is deleted together with this widget. The fixed
    // height is the 20 px peek plus the height the button asks for.
    AppPromoButton(GlassButton* button, QWidget* parent) : QWidget(parent), _button(button) {
        _glyph = new PeekingGlyph(this);
        _button->setParent(this);
        _button->raise();
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setFixedHeight(look().promoPeek + _button->sizeHint().height());
    }
    [[nodiscard]] QSize sizeHint() const override {
        return {_button->sizeHint().width(), look().promoPeek + _button->sizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The button fills everything below the peek and the glyph is centred above it. In the
        // sidebar's 250 - 2 * 16 = 218 px column the glyph starts at x = (218 - 26) / 2 = 96.
        const int side = look().promoGlyphSize;
        _button->setGeometry(0, look().promoPeek, width(), height() - look().promoPeek);
        _glyph->setGeometry((width() - side) / 2, 0, side, look().promoPeek);
        // This is the stacking that lasts: the glyph ends up above the button. Their boxes meet at
        // the button's top edge, so the glyph covers none of the button itself.
        _glyph->raise();
    }

private:
    GlassButton* _button;
    PeekingGlyph* _glyph;
};

} // namespace

// --- SidebarItem

SidebarItem::SidebarItem(const QString& icon, const QString& label, QWidget* parent) : GlassControl(parent) {
    setAccessibleName(label);
    setAccessibleSelected(this, false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(12);
    _icon = new VeskIcon(icon, 18, std::nullopt, this);
    _label = new VeskText(label, VeskTheme::lightTheme().textTheme.bodyMedium, this);
    row->addWidget(_icon);
    row->addWidget(_label, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    const int ring = int(glassControlStyle().focusGap + glassControlStyle().focusWidth);
    // The layer needs room outside the row for the glass and for the focus ring. The | operator
    // takes the larger margin on each side, not the sum.
    const QMargins room = GlassLayer::roomFor(GlassPainter(VeskGlass::chip(), kRadius, kEm).reach())
                          | QMargins(ring, ring, ring, ring);
    // The state is read at each painting, so a change of selection or focus needs only an update
    // of the layer, not a new one. The ring comes after the glass and lies over it.
    _glass = new GlassLayer(this, room, [this](QPainter& p, const QRectF& box) {
        if (_selected) GlassPainter(VeskGlass::chip(), kRadius, kEm).paint(p, box);
        if (showsFocusRing()) paintFocusRing(p, box, kRadius + 2, kRadius + 4);
    });
    // Must come last: it uses the icon, the label and the glass layer created above.
    restyle();
}

void SidebarItem::setSelected(bool selected) {
    // The accessible state is written even when nothing changed; the restyling below is skipped
    // then.
    setAccessibleSelected(this, selected);
    if (selected == _selected) return;
    _selected = selected;
    restyle();
}

void SidebarItem::restyle() {
    const QColor ink = _selected ? tabLook().teal : tabLook().grey;
    _icon->setColor(ink);
    // Starts from the theme's style each time, so a bold weight from an earlier selection does not
    // linger.
    engine::TextStyle style = VeskTheme::lightTheme().textTheme.bodyMedium;
    style.color = ink;
    style.weight = _selected ? QFont::Bold : QFont::Normal;
    _label->setTextStyle(style);
    _label->setColor(ink);
    // The layer and the row are updated separately: the glass also reaches outside the row's own
    // box.
    _glass->update();
    update();
}

// The ring is painted by the glass layer, so it is the layer that has to be repainted.
void SidebarItem::focusRingChanged() { _glass->update(); }

QString SidebarItem::spokenName() const { return _label->text(); }

QSize SidebarItem::sizeHint() const { return {QWidget::sizeHint().width(), kHeight}; }

void SidebarItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The glass comes first and the hover tint over it. The icon and the label are child widgets,
    // painted after this method, so neither covers them.
    _glass->paintInControl(p);
    if (!testAttribute(Qt::WA_UnderMouse)) return;
    engine::PainterStateGuard guard(p);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(look().hover);
    p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

void SidebarItem::enterEvent(QEnterEvent* event) {
    GlassControl::enterEvent(event);
    // The tint depends on whether the pointer is over the row, so entering and leaving each need a
    // repaint.
    update();
}

void SidebarItem::leaveEvent(QEvent* event) {
    GlassControl::leaveEvent(event);
    update();
}

// --- DashboardSidebar

QString DashboardSidebar::versionLine(const QString& version, const QString& build) {
    // An empty version gives the dots even when a build number is known.
    if (version.isEmpty()) return QStringLiteral("...");
    QString line = QStringLiteral("v") + version;
    if (!build.isEmpty()) line += QStringLiteral(" (") + build + QLatin1Char(')');
    return line;
}

DashboardSidebar::DashboardSidebar(int selectedIndex, QWidget* parent) : QWidget(parent), _selected(selectedIndex) {
    setObjectName(QStringLiteral("DashboardSidebar"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    const int pad = look().padding;
    column->setContentsMargins(pad, 24, pad, pad);
    column->setSpacing(4);
    column->addWidget(buildBrand());
    column->addSpacing(24);
    // All entries are created here, but the last one enters the layout only after the card; the
    // stretch between them pushes the card and what follows to the bottom.
    for (int i = 0; i < kEntries; ++i) {
        _items[size_t(i)] = new SidebarItem(QString::fromLatin1(kEntryTable[size_t(i)].icon),
                                            QString::fromLatin1(kEntryTable[size_t(i)].label), this);
        // The click leaves the selection alone. Lighting the entry is left to the owner, which may
        // call setSelectedIndex in answer.
        connect(_items[size_t(i)], &QAbstractButton::clicked, this, [this, i] { emit itemSelected(i); });
        if (i < kEntries - 1) column->addWidget(_items[size_t(i)]);
    }
    column->addStretch(1);
    column->addWidget(buildPromo());
    column->addSpacing(8);
    column->addWidget(_items[kEntries - 1]);
    // Settings stands below the promotion card, so Tab reaches it after the card, as it reads.
    QWidget::setTabOrder(_appButton, _items[kEntries - 1]);
    column->addSpacing(12);
    column->addWidget(buildBottomRow());
    // The items start unlit, so storing the index in the initialiser is not enough; this call
    // lights the chosen one.
    setSelectedIndex(selectedIndex);
}

QWidget* DashboardSidebar::buildBrand() {
    auto* brand = new QWidget(this);
    auto* row = new QHBoxLayout(brand);
    row->setContentsMargins(8, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new VeskMark(28, Qt::black, brand));
    engine::TextStyle word = VeskTheme::lightTheme().textTheme.headlineSmall;
    word.weight = 800;
    word.color = Qt::black;
    word.letterSpacing = -1;
    auto* name = new VeskText(QStringLiteral("Vesk"), word, brand);
    name->setColor(Qt::black);
    row->addWidget(name, 1);
    return brand;
}

QWidget* DashboardSidebar::buildPromo() {
    _promo = new QWidget(this);
    _promo->setObjectName(QStringLiteral("appPromo"));
    auto* column = new QVBoxLayout(_promo);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* close = new FlatIconButton(QStringLiteral("icons/xmark.svg"), 12, tabLook().grey,
                                     QStringLiteral("Close the Android app card"), _promo);
    _promoClose = close;
    connect(close, &QAbstractButton::clicked, this, &DashboardSidebar::closePromo);
    column->addWidget(close, 0, Qt::AlignRight);
    GlassButton::Params p;
    p.label = QStringLiteral("Get Android App");
    p.icon = QStringLiteral("icons/smartphone.svg");
    p.size = GlassSize::medium;
    p.tone = GlassTone::clear;
    p.expand = true;
    p.radius = 999;
    // Created without a parent; AppPromoButton below adopts it, which ties its life to the card's.
    _appButton = new GlassButton(p);
    connect(_appButton, &QAbstractButton::clicked, this, [this] {
        // The coroutine receives the sidebar as a parameter, not a capture: parameters are copied
        // into its frame, while captures would stay in this temporary lambda and be gone after the
        // first suspension. The QPointer turns null if the sidebar is deleted.
        engine::fireAndForget(
            [](QPointer<QWidget> context) -> QCoro::Task<void> {
                if (!context) co_return;
                // The root view is reachable once the dashboard is on screen.
                MyApp* app = MyApp::of(context);
                // Without an app the dialog still opens, with default-made launch helpers.
                UrlLauncherUtils urls = app ? app->urls() : UrlLauncherUtils();
                auto shown = showVeskDialog(context, [urls](QWidget*) -> QWidget* { return new GetMobileAppDialog(urls); });
                (void)co_await shown;
            }(this),
            "DashboardSidebar: the phone-app dialog");
    });
    column->addWidget(new AppPromoButton(_appButton, _promo));
    return _promo;
}

// Hiding takes the card out of the layout at once, while the deletion waits for the event loop. A
// second call finds _promo null and returns.
void DashboardSidebar::closePromo() {
    if (_promo == nullptr) return;
    // A widget a signal came from is retired, not deleted inside its own click.
    _promo->hide();
    _promo->deleteLater();
    // The two buttons are children of the card and go with it, so all three pointers are cleared
    // together. showsAppPromo() answers false from here on, before the card is really deleted.
    _promo = nullptr;
    _appButton = nullptr;
    _promoClose = nullptr;
}

QWidget* DashboardSidebar::buildBottomRow() {
    auto* bottom = new QWidget(this);
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    const QColor teal = tabLook().teal;
    auto* content = new QWidget;
    auto* inner = new QHBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(4);
    inner->addWidget(new VeskIcon(QStringLiteral("icons/questionmark.circle.svg"), 11, teal, content));
    auto* word = new VeskText(QStringLiteral("Help"), interStyle(10, QFont::Bold, teal), content);
    word->setColor(teal);
    inner->addWidget(word);
    GlassChip::Params chip;
    chip.child = content;
    chip.padding = QMarginsF(10, 5, 10, 5);
    chip.radius = 999;
    _help = new GlassChip(chip, bottom);
    connect(_help, &QAbstractButton::clicked, this, [this] {
        // Without an app or a help controller the click does nothing.
        MyApp* app = MyApp::of(this);
        if (app && app->helpController())
            engine::fireAndForget(HelpDialog::show(this, *app->helpController()), "DashboardSidebar: the help dialog");
    });
    row->addWidget(_help);
    // The version is read once, when the row is built; the text does not follow later changes.
    _version = new VeskText(versionLine(QCoreApplication::applicationVersion(), SupportContext::buildNumber()),
                            interStyle(10, QFont::Medium, tabLook().grey), bottom);
    _version->setColor(tabLook().grey);
    row->addWidget(_version, 1);
    return bottom;
}

// Goes through all entries, so the one lit before is put out in the same pass. An index outside 0
// to 4 leaves none lit. It emits nothing, so it can be called from a handler of itemSelected
// without a loop.
void DashboardSidebar::setSelectedIndex(int index) {
    _selected = index;
    for (int i = 0; i < kEntries; ++i) _items[size_t(i)]->setSelected(i == index);
}

void DashboardSidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The tint is translucent and lets what lies behind show through. The edge is laid over it in
    // the last pixel column, x = 249 at the fixed width of 250.
    p.fillRect(rect(), look().tint);
    p.fillRect(QRect(width() - 1, 0, 1, height()), look().edge);
}

} // namespace vesk
