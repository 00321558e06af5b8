#include "app/config/components/backdrop_blur.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_panel.h"
#include "app/config/theme/vesk_glass.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

using namespace vesk;

namespace {

QImage shoot(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image);
    return image;
}

// Lets the window repaint what was updated and the checks posted meanwhile run, until `done`.
bool settle(const std::function<bool()>& done) { return test::waitFor(done, 500, 5); }

QWidget* page() {
    auto* w = new QWidget;
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor(0xFA, 0xF9, 0xF6));
    w->setPalette(p);
    return w;
}

} // namespace

// The panel's shadows lie in the kit's outer layer: outside the panel, never clipped by it, and
// never in the way of the pointer.
TEST(GlassPanel, PaintsItsGlassBehindItselfReachingBeyondItsBox) {
    std::unique_ptr<QWidget> window(page());
    window->resize(400, 300);
    auto* content = new QLabel(QStringLiteral("Card"));
    auto* panel = new GlassPanel(content, 16, QMargins(18, 8, 18, 8), VeskGlass::panel());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(80, 60, 80, 90);
    layout->addWidget(panel); // parented only now: the layer comes with the parent
    window->show();

    engine::OuterLayer* layer = panel->glassLayer()->layer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->geometry(), panel->geometry().marginsAdded(GlassLayer::roomFor(panel->painter().reach())));
    EXPECT_GE(layer->margins().bottom(), 40) << "the panel's soft drop reaches far below it";
    EXPECT_EQ(content->geometry(), panel->rect().marginsRemoved(QMargins(18, 8, 18, 8)));

    const QImage shot = shoot(*window);
    const QPoint below(panel->geometry().center().x(), panel->geometry().bottom() + 12);
    EXPECT_LT(qRed(shot.pixel(below)), 0xFA - 2) << "the shadow shows below the panel";
    EXPECT_EQ(window->childAt(below), nullptr) << "and takes no input";
    EXPECT_EQ(window->childAt(panel->geometry().center()), content);
    const QPoint inside = panel->geometry().topLeft() + QPoint(40, 30);
    EXPECT_GE(qRed(shot.pixel(inside)), 0xF8) << "white glass inside";

    // A look with farther shadows gets more room.
    const QMargins before = layer->margins();
    panel->setRecipe(VeskGlass::dialog());
    EXPECT_GT(layer->margins().bottom(), before.bottom());
}

// On the page colour it is told of, a panel's layer is opaque (nothing beneath it is painted) and
// the window looks exactly as with the glass blended over the page, short or tall.
TEST(GlassPanel, OnItsGroundCoversItsLayerWithTheSamePixels) {
    for (const int height : {120, 1400}) {
        SCOPED_TRACE(height);
        auto shootWith = [height](bool ground) {
            std::unique_ptr<QWidget> window(page());
            window->resize(400, height + 160);
            auto* panel = new GlassPanel(new QWidget, 14, std::nullopt, VeskGlass::panel());
            if (ground) panel->setGround(window->palette().color(QPalette::Window));
            auto* layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(40, 60, 40, 100);
            layout->addWidget(panel);
            window->show();
            (void)shoot(*window);
            const bool opaque = panel->glassLayer()->layer()->testAttribute(Qt::WA_OpaquePaintEvent);
            return std::make_pair(shoot(*window), opaque);
        };
        const auto [blended, blendedOpaque] = shootWith(false);
        const auto [grounded, groundedOpaque] = shootWith(true);
        EXPECT_FALSE(blendedOpaque);
        EXPECT_TRUE(groundedOpaque);
        EXPECT_TRUE(grounded == blended);
    }
}

TEST(GlassPanel, AsAWindowPaintsItsOwnGlass) {
    GlassPanel panel(nullptr, 12, std::nullopt, VeskGlass::tooltip());
    panel.resize(120, 40);
    panel.show();
    EXPECT_EQ(panel.glassLayer()->layer(), nullptr);
    const QImage shot = shoot(panel);
    EXPECT_LT(qRed(shot.pixel(60, 20)), 60) << "the dark tooltip glass";
    EXPECT_GT(qAlpha(shot.pixel(60, 20)), 230);
}

namespace {

// Black left of `edge`, `right` from there on.
class Halves final : public QWidget {
public:
    explicit Halves(QWidget* parent) : QWidget(parent) {}
    int edge = 150;
    QColor right = Qt::white;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, edge, height()), Qt::black);
        p.fillRect(QRect(edge, 0, width() - edge, height()), right);
    }
};

} // namespace

// The blur reads what the window painted beneath the panel, and blurs again only when that changed:
// the panel's own content repainting costs no blur.
TEST(GlassPanel, ABlurredPanelShowsWhatLiesBeneathItBlurred) {
    std::unique_ptr<QWidget> window(page());
    window->resize(300, 200);
    auto* beneath = new Halves(window.get());
    beneath->setGeometry(window->rect());
    auto* label = new QLabel(QStringLiteral("Card"));
    // A glass of nothing, so only the backdrop shows.
    GlassRecipe nothing;
    nothing.tint = {Qt::transparent, Qt::transparent, Qt::transparent};
    auto* panel = new GlassPanel(label, 0, std::nullopt, makeRecipe(nothing), window.get());
    panel->setGeometry(100, 50, 100, 100);
    panel->setBlur(6);
    window->show();

    QImage shot = shoot(*window);
    EXPECT_LT(qRed(shot.pixel(105, 140)), 30) << "far from the edge it stays black";
    EXPECT_GT(qRed(shot.pixel(195, 140)), 225);
    for (int x : {146, 148, 152, 154}) {
        SCOPED_TRACE(x);
        EXPECT_GT(qRed(shot.pixel(x, 140)), 40) << "the edge is soft inside the panel";
        EXPECT_LT(qRed(shot.pixel(x, 140)), 215);
    }
    EXPECT_EQ(qRed(shot.pixel(148, 30)), 0) << "and sharp outside it";
    EXPECT_EQ(qRed(shot.pixel(152, 30)), 255);
    EXPECT_LT(qRed(shot.pixel(148, 140)), qRed(shot.pixel(152, 140)));
    ASSERT_EQ(panel->backdrop()->blurCount(), 1);

    label->setText(QStringLiteral("Card, again"));
    shot = shoot(*window);
    EXPECT_EQ(panel->backdrop()->blurCount(), 1) << "nothing beneath changed";

    // A render of the whole window repaints what did not change too: beneath is checked once the
    // painting is over.
    beneath->right = QColor(0xFF, 0, 0);
    beneath->update();
    shot = shoot(*window);
    EXPECT_EQ(panel->backdrop()->blurCount(), 1);
    EXPECT_TRUE(settle([&] { return panel->backdrop()->blurCount() == 2; }));
    shot = shoot(*window);
    EXPECT_LT(qGreen(shot.pixel(195, 140)), 30) << "the new colour beneath";
    EXPECT_GT(qRed(shot.pixel(195, 140)), 225);

    // A widget beneath that repaints on its own is taken again as the window repaints it.
    auto* spot = new Halves(window.get());
    spot->edge = 0;
    spot->setGeometry(170, 60, 20, 20);
    spot->stackUnder(panel->glassLayer()->layer());
    spot->show();
    EXPECT_TRUE(settle([&] { return panel->backdrop()->blurCount() == 3; }));
    spot->right = Qt::blue;
    spot->update();
    EXPECT_TRUE(settle([&] { return panel->backdrop()->blurCount() == 4; }));
    shot = shoot(*window);
    EXPECT_GT(qBlue(shot.pixel(180, 70)), qRed(shot.pixel(180, 70))) << "blue shows through, blurred";
    delete spot;
    EXPECT_TRUE(settle([&] { return panel->backdrop()->blurCount() == 5; }));

    panel->move(40, 50); // all black beneath now
    shot = shoot(*window);
    EXPECT_EQ(panel->backdrop()->blurCount(), 6);
    EXPECT_LT(qRed(shot.pixel(90, 100)), 30);

    panel->setBlur(0);
    panel->move(100, 50);
    shot = shoot(*window);
    EXPECT_EQ(qRed(shot.pixel(148, 140)), 0) << "no blur: what lies beneath shows as it is";
    EXPECT_EQ(qRed(shot.pixel(152, 140)), 255);
}
