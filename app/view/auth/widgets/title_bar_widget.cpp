/*
 * Draws the row of step names with chevrons between them, shrunk when it would not fit, and
 * animates a progress line beneath it. Painting first measures the names and then places them,
 * both times through crumbStyle so that the widths agree. A resize leads to grow(), which moves
 * _line towards its target and asks for repaints; painting and progressWidth() read that same
 * _line.
 */
#include "app/view/auth/widgets/title_bar_widget.h"

#include "app/config/theme/vesk_theme.h"

#include "engine/curves.h"
#include "engine/svg_icon.h"
#include "engine/text_layout.h"

#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_text.h"

#include <QPainter>

#include <algorithm>

namespace vesk {

namespace {

// The space between two crumbs takes 14 + 17 + 14 = 45 px. As the two side areas differ, the
// crumbs centre 32 px left of the bar's middle: in an 800 px bar at 88 + 560 / 2 = 368.
constexpr double kLeading = 88, kTrailing = 152, kChevron = 17, kChevronGap = 14;


engine::TextStyle crumbStyle(int index, int current) {
    engine::TextStyle style = interStyle(12, index == current ? 700 : 600);
    style.letterSpacing = 1.1;
    style.color = index == current ? QColor(Qt::black) : index < current ? QColor::fromRgba(brandTeal()) : QColor(0xFFA9A9A9);
    return style;
}

} // namespace

const QStringList& TitleBarWidget::crumbs() {
    static const QStringList names{QStringLiteral("SIGN UP"), QStringLiteral("PERMISSIONS"), QStringLiteral("SET UP"),
                                   QStringLiteral("LEARN"), QStringLiteral("FINISH")};
    return names;
}

TitleBarWidget::TitleBarWidget(int current, QWidget* parent) : QWidget(parent), _current(current) {
    setObjectName(QStringLiteral("titleBar"));
    installKitAccessibility();
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TitleBarWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    grow();
}

void TitleBarWidget::grow() {
    const QWidget* w = window();
    const double target = kProgressShare * (w ? w->width() : width());
    if (_animation.isRunning() || target == _line) return;
    // Starting from _line, not 0, lets a later resize carry on from the width on screen: a window
    // going from 1000 to 1200 px moves the line from 60 to 72.
    _animation.start(_line, target, kGrow, [this](double value) {
        _line = value;
        update();
    }, &engine::curves::easeOutCubic);
}

QString TitleBarWidget::spokenText() const {
    const QStringList& names = crumbs();
    QString said = QStringLiteral("Steps: ") + names.join(QStringLiteral(" \u203A "));
    if (_current >= 0 && _current < names.size()) said += QStringLiteral(", now ") + names[_current];
    return said;
}

void TitleBarWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0xFFFAF9F6));

    const QStringList& names = crumbs();
    double total = 0;
    std::vector<double> widths;
    for (int i = 0; i < names.size(); ++i) {
        widths.push_back(engine::TextLayout::measure(names[i], crumbStyle(i, _current)).width());
        total += widths.back();
        if (i + 1 < names.size()) total += kChevron + 2 * kChevronGap;
    }
    const QRectF area(kLeading, 0, std::max(0.0, width() - kLeading - kTrailing), height());
    // Shrinks but never enlarges: a row of 700 px in a 560 px area gets 0.8. In a bar of 240 px or
    // less the area is empty and the crumbs scale to nothing.
    const double fit = total > area.width() && total > 0 ? area.width() / total : 1.0;
    p.save();
    // With the origin at the area's centre the scale works about that point, and x can start at
    // -total / 2 in unscaled units.
    p.translate(area.center());
    p.scale(fit, fit);
    double x = -total / 2;
    const QString chevron = VeskAssets::of(this).path(QStringLiteral("icons/chevron.right.svg"));
    for (int i = 0; i < names.size(); ++i) {
        const engine::TextStyle style = crumbStyle(i, _current);
        const QSizeF size = engine::TextLayout::measure(names[i], style);
        engine::TextLayout::paint(p, QRectF(x, -size.height() / 2, widths[i] + 1, size.height()), names[i], style,
                                  Qt::AlignLeft | Qt::AlignTop, 1);
        x += widths[i];
        if (i + 1 < names.size()) {
            x += kChevronGap;
            engine::SvgIcon::paint(p, QRectF(x, -kChevron / 2, kChevron, kChevron), chevron, QColor(0xFFC4C4C4));
            x += kChevron + kChevronGap;
        }
    }
    p.restore();

    // Back in the widget's own coordinates. Teal comes second because its two pixels also cover
    // the rule's row.
    p.fillRect(QRectF(0, height() - 1, width(), 1), QColor(0xFFE8E8E8));
    p.fillRect(QRectF(0, height() - 2, _line, 2), QColor::fromRgba(brandTeal()));
}

} // namespace vesk
