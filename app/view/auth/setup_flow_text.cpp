/*
 * Splits styled text into measured words and spaces once, in the constructor, then flows these
 * pieces and the inline widgets into lines for whatever width is asked. One layout routine serves
 * both the height and size hints, which run it on a copy of the pieces, and the real placement,
 * which stores the rectangles that painting reads later. Text is painted here, while inline
 * widgets are children that paint themselves at the geometry they are given.
 */
#include "app/view/auth/setup_flow_text.h"

#include "app/config/components/vesk_accessible.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vesk {

SetupFlowText::SetupFlowText(std::vector<Run> runs, double lineGap, QWidget* parent)
    : QWidget(parent), _runs(std::move(runs)), _lineGap(lineGap) {
    installKitAccessibility();
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (int i = 0; i < int(_runs.size()); ++i) {
        const Run& run = _runs[size_t(i)];
        if (run.widget) {
            run.widget->setParent(this);
            // A widget's piece starts without a size: layout() asks the widget for its hint on
            // each pass, so a chip with a new label is measured anew.
            _pieces.push_back({i, {}, false, {}, {}});
            continue;
        }
        if (run.whole) {
            _pieces.push_back({i, run.text, false, engine::TextLayout::measure(run.text, run.style), {}});
            continue;
        }
        // Words and the spaces between them, so a line breaks only at a space.
        QString word;
        const auto flush = [&](bool space) {
            if (word.isEmpty()) return;
            _pieces.push_back({i, word, space, engine::TextLayout::measure(word, run.style), {}});
            word.clear();
        };
        for (const QChar c : run.text) {
            const bool space = c == QLatin1Char(' ');
            // A change between space and non-space ends the piece, so "hold  it" gives "hold", one
            // piece of two spaces, and "it".
            if (!word.isEmpty() && (word.back() == QLatin1Char(' ')) != space) flush(!space);
            word += c;
        }
        flush(!word.isEmpty() && word.back() == QLatin1Char(' '));
    }
}

QString SetupFlowText::plainText() const {
    QString text;
    for (const Run& run : _runs)
        if (!run.widget) text += run.text;
    return text;
}

QString SetupFlowText::spokenText() const {
    QString text;
    for (const Run& run : _runs) {
        const QString part = run.widget ? run.widget->property("label").toString() : run.text;
        if (part.isEmpty()) continue;
        // Neighbouring runs may have no space where they meet, so one is put in: "When pressing"
        // and "fn" read as "When pressing fn".
        if (!text.isEmpty() && !text.back().isSpace() && !part.front().isSpace()) text += QLatin1Char(' ');
        text += part;
    }
    return text.simplified();
}

double SetupFlowText::layout(double width, std::vector<Piece>& pieces) const {
    for (Piece& piece : pieces)
        if (const QWidget* w = _runs[size_t(piece.run)].widget) piece.size = w->sizeHint();
    double y = 0;
    std::size_t first = 0;
    while (first < pieces.size()) {
        // One line: as many pieces as fit, a space never opening it.
        while (first < pieces.size() && pieces[first].space) pieces[first++].placed = {};
        std::size_t end = first;
        double x = 0;
        while (end < pieces.size()) {
            const double w = pieces[end].size.width();
            // Width 0 sets no limit. The first piece is taken even if too wide, so each line gets
            // on, and a space may overhang the edge. In a width of 100, pieces of 60, 5 and 40
            // come to 105, so the last one opens the next line. The 0.01 absorbs rounding.
            if (width > 0 && end > first && !pieces[end].space && x + w > width + 0.01) break;
            x += w;
            ++end;
        }
        double height = 0;
        for (std::size_t i = first; i < end; ++i) height = std::max(height, pieces[i].size.height());
        x = 0;
        for (std::size_t i = first; i < end; ++i) {
            const QSizeF s = pieces[i].size;
            pieces[i].placed = QRectF(x, y + (height - s.height()) / 2, s.width(), s.height());
            x += s.width();
        }
        if (end == first) break;
        y += height;
        first = end;
        if (first < pieces.size()) y += _lineGap;
    }
    return y;
}

int SetupFlowText::heightForWidth(int width) const {
    // A size query must not move what is on screen, so it lays out a copy.
    std::vector<Piece> pieces = _pieces;
    return int(std::ceil(layout(width, pieces)));
}

QSize SetupFlowText::sizeHint() const {
    std::vector<Piece> pieces = _pieces;
    const double h = layout(0, pieces);
    double w = 0;
    for (const Piece& p : pieces) w = std::max(w, p.placed.right());
    return {int(std::ceil(w)), int(std::ceil(h))};
}

QSize SetupFlowText::minimumSizeHint() const {
    double w = 0;
    for (const Piece& p : _pieces)
        if (!p.space) w = std::max(w, p.size.width());
    return {int(std::ceil(w)), heightForWidth(int(std::ceil(w)))};
}

void SetupFlowText::place() {
    layout(width(), _pieces);
    // The rectangle is widened to whole pixels, so a widget is not cut at a fractional edge.
    for (const Piece& piece : _pieces)
        if (QWidget* w = _runs[size_t(piece.run)].widget) w->setGeometry(piece.placed.toAlignedRect());
    update();
}

void SetupFlowText::resizeEvent(QResizeEvent*) { place(); }

bool SetupFlowText::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        // A chip's label changed its size.
        updateGeometry();
        // A resize event comes only if this widget's own size changes, so the pieces are placed
        // again here as well.
        place();
    }
    return QWidget::event(event);
}

void SetupFlowText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    for (const Piece& piece : _pieces) {
        const Run& run = _runs[size_t(piece.run)];
        if (run.widget || piece.space || piece.placed.isEmpty()) continue;
        engine::TextLayout::paint(p, piece.placed, piece.text, run.style, Qt::AlignLeft | Qt::AlignVCenter, 1);
    }
}

} // namespace vesk
