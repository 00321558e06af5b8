#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace vesk::engine {

// SVG icons drawn in one colour: the file's shapes keep their alpha and take `color`.
// Rendered once per file, size, colour and pixel ratio, then served from Qt's bounded pixmap cache.
class SvgIcon {
public:
    // Null when the file cannot be read as SVG.
    [[nodiscard]] static QPixmap tinted(const QString& path, QSize logicalSize, const QColor& color,
                                        double devicePixelRatio = 1.0);
};

} // namespace vesk::engine
