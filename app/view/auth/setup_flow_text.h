#pragma once

#include "engine/text_layout.h"

#include <QString>
#include <QWidget>

#include <vector>

namespace vesk {

// A sentence of styled text runs and inline widgets (key chips) that wraps at spaces within its
// width, each line's items centred on the line.
// A screen reader reads the whole sentence as one text, an inline widget by its "label".
class SetupFlowText : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString spokenText READ spokenText)
    Q_PROPERTY(int headingLevel READ headingLevel)
public:
    struct Run {
        QString text;
        engine::TextStyle style;
        QWidget* widget = nullptr; // in place of the text
        bool whole = false;        // the text never breaks across lines
    };

    // `lineGap`: the room between two lines.
    SetupFlowText(std::vector<Run> runs, double lineGap = 0, QWidget* parent = nullptr);

    // The texts of the runs in order, the widgets left out.
    [[nodiscard]] QString plainText() const;
    // The sentence as read out: the runs' texts and the inline widgets' labels, in order.
    [[nodiscard]] QString spokenText() const;
    // 1 .. 6: the page's title; 0: running text.
    void setHeadingLevel(int level) { _headingLevel = level; }
    [[nodiscard]] int headingLevel() const { return _headingLevel; }
    [[nodiscard]] const std::vector<Run>& runs() const { return _runs; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Piece {
        int run;
        QString text;
        bool space;
        QSizeF size;
        QRectF placed;
    };
    // Lays the pieces out within `width` (0: one line); the height used.
    double layout(double width, std::vector<Piece>& pieces) const;
    void place();

    std::vector<Run> _runs;
    double _lineGap;
    int _headingLevel = 0;
    std::vector<Piece> _pieces;
};

} // namespace vesk
