#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;

namespace vesk::engine {

// Icons drawn in one colour: the file's shapes keep their alpha and take `color`. SVG files are
// rendered at the size asked; other image files are scaled smoothly. Each file, size, colour and
// pixel ratio is rendered once, then served from Qt's bounded pixmap cache.
class SvgIcon {
public:
    // Null when the file cannot be read.
    [[nodiscard]] static QPixmap tinted(const QString& path, QSize logicalSize, const QColor& color,
                                        double devicePixelRatio = 1.0);
    // Draws the tinted icon filling `rect`, at the painter's pixel ratio; false when the file cannot be read.
    static bool paint(QPainter& painter, const QRectF& rect, const QString& path, const QColor& color);
};

} // namespace vesk::engine
