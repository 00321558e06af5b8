/*
 * Centres the loading dots in whatever space the widget gets; 40 / 4.4, about 9.1, is the measure
 * for a 40 px wide group.
 */
#include "app/config/components/loading_widget.h"

#include "app/config/components/vesk_motion.h"
#include "app/config/theme/vesk_theme.h"

#include <QGridLayout>

namespace vesk {

LoadingWidget::LoadingWidget(QWidget* parent)
    : QWidget(parent), _dots(new VeskDots(VeskTheme::lightTheme().colorScheme.primary, 40 / 4.4)) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_dots, 0, 0, Qt::AlignCenter);
}

} // namespace vesk
