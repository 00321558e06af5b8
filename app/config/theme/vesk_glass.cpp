#include "app/config/theme/vesk_glass.h"

namespace vesk {

const GlassRecipe& VeskGlass::dialog() {
    static const GlassRecipe recipe{
        {{0.0, QColor(255, 255, 255, qRound(0.95 * 255))},
         {0.5, QColor(255, 255, 255, qRound(0.86 * 255))},
         {1.0, QColor(255, 255, 255, qRound(0.92 * 255))}},
        135,
        QColor(255, 255, 255, 178),
        1,
        {{QColor(0, 0, 0, 26), QPointF(0, 10), 14}, {QColor(0, 0, 0, 15), QPointF(0, 2), 3}},
        QColor(0xFF323232),
    };
    return recipe;
}

} // namespace vesk
