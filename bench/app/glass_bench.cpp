// Painting one 200 x 48 button glass with every layer (halo, two outer and two inner shadows, rim,
// top cap, sheen): "Cached" as a resting control repaints (the glass comes from the engine's picture
// cache); "NewPicture" as a frame of a blend (painted layer by layer, the shadow images warm);
// "Uncached" rendering and blurring everything anew, as the first frame does. The goal
// is under 200 µs cached, so a screen of 40 controls repaints within a frame. "Reference" fills
// the same rounded rectangle with one gradient, for scale.
#include "app/config/components/glass_painter.h"
#include "app/config/theme/vesk_glass.h"
#include "engine/blur.h"
#include "engine/picture_cache.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

namespace {

using namespace vesk;

// The clear button with a second drop, two insets and the cap. A pill of height 48 has no room for
// a cap (0.44 x 48 <= 24 + 12), so the corners are 8.
const GlassPainter& everyLayer() {
    static const GlassPainter painter = [] {
        GlassRecipe r = *VeskGlass::button();
        r.insets.resize(2);
        r.drops.push_back({0, 1, 2, 0, QColor::fromRgba(0x0A000000)});
        r.cap = true;
        return GlassPainter(makeRecipe(r), 8, 15);
    }();
    return painter;
}

struct Canvas {
    explicit Canvas(double dpr) : image(QSize(260, 120) * dpr, QImage::Format_ARGB32_Premultiplied) {
        image.setDevicePixelRatio(dpr);
    }
    QImage image;
};

void BM_GlassButtonCached(benchmark::State& state) {
    Canvas canvas(double(state.range(0)));
    QPainter p(&canvas.image);
    everyLayer().paint(p, QRectF(30, 30, 200, 48)); // warms the shadow images
    for (auto _ : state) {
        everyLayer().paint(p, QRectF(30, 30, 200, 48));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GlassButtonCached)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A frame of a blend: a glass never painted before whose shadows mostly are.
void BM_GlassButtonNewPicture(benchmark::State& state) {
    Canvas canvas(double(state.range(0)));
    QPainter p(&canvas.image);
    everyLayer().paint(p, QRectF(30, 30, 200, 48));
    for (auto _ : state) {
        engine::PictureCache::clear();
        everyLayer().paint(p, QRectF(30, 30, 200, 48));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GlassButtonNewPicture)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_GlassButtonUncached(benchmark::State& state) {
    Canvas canvas(double(state.range(0)));
    QPainter p(&canvas.image);
    for (auto _ : state) {
        engine::PictureCache::clear();
        engine::ShadowPainter::clearCache();
        everyLayer().paint(p, QRectF(30, 30, 200, 48));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GlassButtonUncached)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_Reference(benchmark::State& state) {
    Canvas canvas(double(state.range(0)));
    QPainter p(&canvas.image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(30, 30, 200, 48), 8, 8);
    const QLinearGradient fill =
        cssLinearGradient(QRectF(30, 30, 200, 48), VeskGlass::button()->tint, {0, 0.5, 1}, -75);
    for (auto _ : state) {
        p.fillPath(shape, fill);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Reference)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
