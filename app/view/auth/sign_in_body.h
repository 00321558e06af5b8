#pragma once

#include <QPointer>
#include <QWidget>

namespace vesk {

class TitleBarWidget;

// The frame of the sign-in steps: the title bar over a scrolling left column, beside the
// marketing panel, which keeps its widget across the steps.
class SignInBody final : public QWidget {
public:
    explicit SignInBody(QWidget* parent);

    [[nodiscard]] TitleBarWidget* titleBar() const { return _titleBar; }
    // The column a step builds its panel into.
    [[nodiscard]] QWidget* leftContent() const { return _leftContent; }
    [[nodiscard]] QWidget* marketingSlot() const { return _marketingSlot; }

private:
    QPointer<TitleBarWidget> _titleBar;
    QPointer<QWidget> _leftContent;
    QPointer<QWidget> _marketingSlot;
};

} // namespace vesk
