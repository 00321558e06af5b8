#pragma once

#include <QWidget>

namespace vesk {

// The sign-in and setup screen.
class AuthView : public QWidget {
    Q_OBJECT
public:
    explicit AuthView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vesk
