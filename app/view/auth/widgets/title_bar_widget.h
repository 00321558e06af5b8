#pragma once

#include "engine/ticker.h"

#include <QStringList>
#include <QWidget>

namespace vesk {

// The sign-in steps' bar: the breadcrumb of the whole flow centred between an empty 88 and an
// empty 152 wide area, a grey rule along the bottom and over it the teal progress line, 0.06 of
// the window's width, grown in 350 ms on an ease-out cubic.
// A screen reader reads the crumbs as one text, the current step named.
class TitleBarWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString spokenText READ spokenText)
public:
    static constexpr int kHeight = 56;
    static constexpr double kProgressShare = 0.06;
    static constexpr std::chrono::milliseconds kGrow{350};
    static const QStringList& crumbs();

    explicit TitleBarWidget(int current = 0, QWidget* parent = nullptr);
    [[nodiscard]] int current() const { return _current; }
    // "Steps: SIGN UP › PERMISSIONS › …, now SIGN UP".
    [[nodiscard]] QString spokenText() const;
    // The progress line's width as painted now.
    [[nodiscard]] double progressWidth() const { return _line; }
    [[nodiscard]] QSize sizeHint() const override { return {800, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void grow();
    int _current;
    double _line = 0;
    engine::Animation _animation;
};

} // namespace vesk
