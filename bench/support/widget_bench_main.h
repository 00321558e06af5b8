#pragma once

#include "bench_main.h"

#include "engine/fonts.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <functional>

namespace vesk::bench {

// The main of a benchmark of the library's widgets: offscreen unless told otherwise, the pixel
// ratio from VESK_BENCH_RATIO, the display fonts of `fontDir`; `release` drops what the
// benchmarks built before the application goes.
inline int runWidgetBenchmarks(int argc, char** argv, const QString& fontDir, const std::function<void()>& release) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsEmpty("VESK_BENCH_RATIO")) qputenv("QT_SCALE_FACTOR", qgetenv("VESK_BENCH_RATIO"));
    QApplication app(argc, argv);
    (void)engine::registerFonts(fontDir);
    const int result = runBenchmarks(argc, argv);
    release();
    return result;
}

// Paints `window` whole into `frame` at the window's pixel ratio (or `ratio`), as its next frame
// would be painted; an offscreen repaint() may paint nothing. Like a window's backing store, the
// frame is cleared only for a translucent window: an opaque one paints its own background, which
// render() does too.
inline void renderFrame(QWidget* window, QImage& frame, double ratio = 0) {
    if (ratio <= 0) ratio = window->devicePixelRatioF();
    if (frame.size() != window->size() * ratio) {
        frame = QImage(window->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(ratio);
    }
    if (window->testAttribute(Qt::WA_TranslucentBackground)) frame.fill(Qt::transparent);
    window->render(&frame);
}

} // namespace vesk::bench
