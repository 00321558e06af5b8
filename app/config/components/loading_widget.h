#pragma once

#include <QWidget>

namespace vesk {

class VeskDots;

// The full-screen loading state: dots 40 px wide in the theme's primary colour, centred.
class LoadingWidget : public QWidget {
    Q_OBJECT
public:
    explicit LoadingWidget(QWidget* parent = nullptr);

    [[nodiscard]] VeskDots* dots() const { return _dots; }

private:
    VeskDots* _dots;
};

} // namespace vesk
