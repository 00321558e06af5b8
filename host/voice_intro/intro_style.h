#pragma once

#include "engine/text_layout.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;

namespace vesk::host {

// The intro's fonts, named by PostScript name as the design names them.
struct IntroFontFace {
    const char* postScriptName;
    const char* family;
    int weight;
    bool italic;
};

// The face of a PostScript name; an unknown name is the system font at regular weight.
[[nodiscard]] IntroFontFace introFontFace(const QString& postScriptName);
// Text in that face at `size` points; a family the process lacks gives the system font at the
// face's weight and slant.
[[nodiscard]] engine::TextStyle introTextStyle(const QString& postScriptName, double size, const QColor& color,
                                               double tracking = 0);
[[nodiscard]] QFont introFont(const QString& postScriptName, double size, double tracking = 0);

// A glow rendered once: the picture and where it goes, in the coordinates it was made for.
struct GlowPicture {
    QImage image;
    QRectF rect;
};
// The glow of what `shape` paints within `area`, at `pixels` device pixels a point or fewer
// (a wide glow is made coarser and drawn scaled up).
[[nodiscard]] GlowPicture renderGlow(const QRectF& area, double sigma, const QColor& color, double pixels,
                                     const std::function<void(QPainter&)>& shape);

// The device pixels a point of an unscaled painter covers. The painter's device may be the
// widget while a render redirects it into a picture at another pixel ratio; its transform knows.
[[nodiscard]] double deviceScale(const QPainter& painter);
// Where `point` of the painter's coordinates falls on its device, to the nearest pixel.
[[nodiscard]] QPoint devicePoint(const QPainter& painter, QPointF point);

// A glow picture, kept on the device's grid once it is painted unchanged; `key` names its content.
void paintPicture(QPainter& painter, const QByteArray& key, const GlowPicture& picture);
// Text as engine::TextLayout::paint lays it out in `rect`, kept as a picture while it is painted
// unchanged: a label that only moves or fades is shaped once.
void paintTextPicture(QPainter& painter, const QRectF& rect, const QString& text, const engine::TextStyle& style,
                      Qt::Alignment alignment, int maxLines = 1);

// A soft glow of `color` around what `shape` paints (in the painter's coordinates, within `area`):
// the shape's alpha blurred with `sigma` points.
void paintGlow(QPainter& painter, const QRectF& area, double sigma, const QColor& color,
               const std::function<void(QPainter&)>& shape);

} // namespace vesk::host
