/*
 * Fills the learning column with a scrolling list of resources above a tip card that changes by
 * itself. The panel makes one item for each resource and connects those with a link to a browser
 * launch. An item paints all its content itself and works out its height from the same styles and
 * distances, so measuring and painting must be changed together. The tips run on a one-shot timer
 * that starts its successor and is cancelled when the panel is destroyed.
 */
#include "app/view/dashboard/learning_center.h"

#include "app/config/components/cross_fade.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "app/utils/url_launcher_utils.h"
#include "app/view/dashboard/tab_parts.h"
#include "engine/async.h"
#include "engine/svg_icon.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace vesk {

namespace {

// Both heightForWidth and paintEvent build on these. They put the text at x = 12 + 36 + 12 = 60
// and leave it 188 - 72 = 116 px in an item 188 px wide.
constexpr int kPadding = 12;
constexpr int kIconBox = 36;
constexpr int kItemGap = 12;

engine::TextStyle titleStyle() {
    engine::TextStyle s = VeskTheme::lightTheme().textTheme.labelMedium;
    s.weight = 600;
    s.color = Qt::black;
    return s;
}
engine::TextStyle metaStyle() { return interStyle(10, 400, tabLook().grey); }

} // namespace

// --- LearningItem

LearningItem::LearningItem(const LearningResource& resource, QWidget* parent)
    : GlassControl(parent), _resource(resource) {
    setAccessibleName(resource.title);
    // The meta line it paints under the title ("Video · 3 min").
    setAccessibleDescription(resource.kind + QStringLiteral(" \u00B7 ") + resource.length);
    // The same 12 as the corners of the background in paintEvent.
    drawFocusRingAround(12);
    // Without a link it is read, but offers nothing to press or reach with Tab.
    setEnabled(hasLink());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize LearningItem::sizeHint() const { return {188, heightForWidth(188)}; }

int LearningItem::heightForWidth(int width) const {
    // The floor of 1 keeps the text width positive when the item is narrower than its icon and
    // margins.
    const double textWidth = std::max(1, width - 2 * kPadding - kIconBox - kItemGap);
    const double title = engine::TextLayout::measure(_resource.title, titleStyle(), textWidth, 2).height();
    // The kind alone is enough, as the length beside it is a single line in the same style.
    const double meta = engine::TextLayout::measure(_resource.kind, metaStyle()).height();
    // The taller of icon box and text decides, rounded up so that no fraction of a pixel is cut
    // off. A title of 32 and a meta line of 12 give 48 + 24 = 72; with a title of 16 the text
    // needs only 32, so the icon's 36 wins and the item is 60 high.
    return int(std::ceil(std::max<double>(kIconBox, title + 4 + meta))) + 2 * kPadding;
}

void LearningItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tabLook().page);
    p.drawRoundedRect(QRectF(rect()), 12, 12);

    const QColor color = QColor::fromRgba(_resource.color);
    QColor tint = color;
    tint.setAlphaF(0.10);
    const QRectF square(kPadding, kPadding, kIconBox, kIconBox);
    p.setBrush(tint);
    p.drawRoundedRect(square, 8, 8);
    // The square's centre is at 12 + 18 = 30, so the 20 px icon covers 20 to 40 in both
    // directions.
    engine::SvgIcon::paint(p, QRectF(square.center() - QPointF(10, 10), QSizeF(20, 20)),
                           VeskAssets::of(this).path(_resource.icon), color);

    const double left = kPadding + kIconBox + kItemGap;
    const double textWidth = std::max(1.0, width() - left - kPadding);
    // Width and line limit must match those in heightForWidth, or a wrapped title would run into
    // the meta line or out of the item.
    const QSizeF title = engine::TextLayout::measure(_resource.title, titleStyle(), textWidth, 2);
    engine::TextLayout::paint(p, QRectF(left, kPadding, textWidth, title.height()), _resource.title, titleStyle(),
                              Qt::AlignLeft | Qt::AlignTop, 2);
    const double metaTop = kPadding + title.height() + 4;
    const QSizeF kind = engine::TextLayout::measure(_resource.kind, metaStyle());
    // The extra pixel keeps a rounding difference between measuring and painting from cutting the
    // text short.
    engine::TextLayout::paint(p, QRectF(left, metaTop, kind.width() + 1, kind.height()), _resource.kind, metaStyle());
    const double dotX = left + kind.width() + 4;
    p.setBrush(tabLook().line);
    p.drawEllipse(QRectF(dotX, metaTop + kind.height() / 2 - 1.5, 3, 3));
    // The length starts 11 px after the kind: a gap of 4, the 3 px dot and another gap of 4.
    engine::TextLayout::paint(p, QRectF(dotX + 3 + 4, metaTop, textWidth, kind.height()), _resource.length,
                              metaStyle());
}

// --- LearningCenterPanel

LearningCenterPanel::LearningCenterPanel(const LearningLinks& links, const UrlLauncherUtils& urls, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    engine::TextStyle heading = VeskTheme::lightTheme().textTheme.titleMedium;
    heading.weight = 800;
    heading.color = Qt::black;
    heading.letterSpacing = -0.5;
    auto* title = new VeskText(QStringLiteral("Learning Center"), heading);
    title->setObjectName(QStringLiteral("learningTitle"));
    column->addWidget(title);
    column->addSpacing(24);

    auto* list = new QWidget;
    auto* items = new QVBoxLayout(list);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(16);
    for (const LearningResource& resource : learningResources(links)) {
        auto* item = new LearningItem(resource);
        _items.push_back(item);
        items->addWidget(item);
        if (!item->hasLink()) continue;
        // Launcher and address are copied, because the references they come from may be gone when
        // the user clicks.
        connect(item, &QAbstractButton::clicked, this, [urls, url = resource.url] {
            // A link that cannot be opened does nothing.
            engine::fireAndForget(
                [](UrlLauncherUtils opener, QString link) -> QCoro::Task<void> {
                    // The coroutine takes its values as parameters, which are copied into its
                    // frame. Captures would belong to the temporary lambda, which is destroyed
                    // while the launch is still being awaited.
                    auto opening = opener.openInBrowser(link);
                    (void)co_await opening;
                }(urls, url),
                "LearningCenter.open");
        });
    }
    // Keeps a short list at the top instead of spreading its items over the height.
    items->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);
    // Scroll area, viewport and list are separate widgets that lie over one another, so each needs
    // the page's colour to avoid a patch in the default one.
    for (QWidget* w : {static_cast<QWidget*>(scroll), scroll->viewport(), list}) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, tabLook().page);
        w->setPalette(palette);
        w->setAutoFillBackground(true);
    }
    // The list takes all the spare height, which holds the tip card at the bottom.
    column->addWidget(scroll, 1);
    column->addSpacing(24);
    _tip = new CrossFade(kTipFade, makeTipCard(0));
    _tip->setObjectName(QStringLiteral("tipCard"));
    column->addWidget(_tip);
    startTipTimer();
}

// The pending callback holds a bare pointer to this panel and must not run after it is gone.
LearningCenterPanel::~LearningCenterPanel() { _tipTimer.cancel(); }

QString LearningCenterPanel::tipText() const { return learningTips()[size_t(_tipIndex)].text; }

// Builds a new card on each call, since the cross-fade needs the old and the new one at the same
// time. The caller passes the card on to _tip.
QWidget* LearningCenterPanel::makeTipCard(int index) const {
    const LearningTip& tip = learningTips()[size_t(index)];
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new VeskIcon(tip.icon, 18, tabLook().teal));
    top->addWidget(new VeskText(QStringLiteral("Did you know?"), interStyle(12, 800, tabLook().teal)), 1);
    column->addLayout(top);
    auto* text = new VeskText(tip.text, interStyle(12, 400, Qt::black, 0, 1.5));
    text->setObjectName(QStringLiteral("tipText"));
    text->setMaxLines(0);
    column->addWidget(text);
    return new GlassPanel(content, 16, QMargins(16, 16, 16, 16), VeskGlass::panel());
}

void LearningCenterPanel::startTipTimer() {
    _tipTimer = engine::Scheduler::instance().postDelayed(kTipPeriod, [this] {
        // Wraps around at the end, so three tips run 0, 1, 2, 0. The list must not be empty, as
        // the remainder would then divide by zero.
        _tipIndex = (_tipIndex + 1) % int(learningTips().size());
        _tip->setContent(makeTipCard(_tipIndex));
        // Each delay fires once, so the next one is started here. This also replaces _tipTimer,
        // and the destructor therefore cancels the delay that is really pending.
        startTipTimer();
    });
}

} // namespace vesk
