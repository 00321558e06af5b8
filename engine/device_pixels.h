#pragma once

class QImage;
class QPainter;
class QPoint;

namespace vesk::engine {

// Draws an image made on the device's own grid pixel for pixel at `devicePixel`: through the
// painter's scale (pixel ratio 2) Qt would take its slow scaling path for what is a plain copy.
void drawDevicePixels(QPainter& painter, const QPoint& devicePixel, const QImage& image);

} // namespace vesk::engine
