#include "app/view/auth/auth_view.h"

#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_theme.h"

#include <QPainter>

namespace vesk {

AuthView::AuthView(QWidget* parent) : QWidget(parent) { VeskTheme::lightTheme().applyTo(this); }

void AuthView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto& theme = VeskTheme::lightTheme();
    p.setPen(theme.colorScheme.primary);
    p.setFont(theme.displayFont(24));
    p.drawText(rect(), Qt::AlignCenter, QString::fromLatin1(Routes::authView));
}

} // namespace vesk
