#include "app/view/dashboard/dashboard_view.h"

#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view_model/services/menu_bar_navigation_service.h"

#include "engine/log.h"

#include <QPainter>

namespace vesk {

namespace {

bool connected = false;

// The session's language update arrives with the session controller.
void updateLanguage(const QString&) {}

} // namespace

DashboardView::DashboardView(int initialIndex, QWidget* parent) : QWidget(parent), _initialIndex(initialIndex) {
    VeskTheme::lightTheme().applyTo(this);
    connectDictation();
}

void DashboardView::connectDictation() {
    if (connected) return;
    connected = true;
    // Stays set for the rest of the run, also while the sign-in screens are shown again.
    MenuBarNavigationService::onChangeLanguage = [](const QString& code) {
        engine::logLine(QStringLiteral("[DashboardView] Language selected from Native: ") + code);
        updateLanguage(code);
    };
}

void DashboardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto& theme = VeskTheme::lightTheme();
    p.setPen(theme.colorScheme.primary);
    p.setFont(theme.displayFont(24));
    p.drawText(rect(), Qt::AlignCenter, QString::fromLatin1(Routes::dashboardView));
}

} // namespace vesk
