/*
 * Draws the setup pages from kept pictures while they slide. place() sets which pages stand where,
 * takePictures() renders them ahead of the first frame, and paintEvent() copies them and fills
 * whatever they leave bare with the ground colour. All three work on one list of shown pages;
 * while it is empty, the stage paints nothing.
 */
#include "app/view/auth/setup_page_stage.h"

#include "app/view/auth/setup_kit.h"

#include "engine/subtree_picture.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace vesk {

SetupPageStage::SetupPageStage(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("setupPageView")); }

SetupPageStage::~SetupPageStage() = default;

void SetupPageStage::place(const std::vector<Placed>& placed) {
    std::vector<Shown> shown;
    for (const Placed& p : placed) {
        // A page that is already on the stage keeps its picture and just moves to its new x. Pages
        // missing from `placed` lose theirs when the list is replaced below.
        auto it = std::find_if(_shown.begin(), _shown.end(), [&p](const Shown& s) { return s.page == p.page; });
        if (it != _shown.end()) {
            it->x = p.x;
            shown.push_back(std::move(*it));
        } else {
            auto picture = std::make_unique<engine::SubtreePicture>(p.page);
            picture->setGround(QColor::fromRgb(kGround));
            shown.push_back({p.page, p.x, std::move(picture)});
        }
    }
    _shown = std::move(shown);
    // While pictures cover it the stage paints every pixel; at rest the page does.
    setAttribute(Qt::WA_OpaquePaintEvent, !_shown.empty());
    update();
}

void SetupPageStage::takePictures() {
    double ratio = 0;
    for (const Shown& s : _shown)
        if (const SetupShell* shell = shellOf(s.page); shell && ratio <= 0) ratio = shell->paintedRatio();
    if (ratio <= 0) ratio = _ratio > 0 ? _ratio : engine::SubtreePicture::paintRatio(this);
    for (Shown& s : _shown)
        if (s.page) (void)s.picture->image(ratio);
}

void SetupPageStage::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    _ratio = engine::SubtreePicture::deviceRatio(p);
    if (_shown.empty()) return;
    QRegion bare = event->region();
    for (Shown& s : _shown) {
        const QRect area(s.x, 0, s.page ? s.page->width() : 0, s.page ? s.page->height() : 0);
        if (!s.page || !area.intersects(event->rect())) continue;
        // The dirty rectangle is in stage coordinates and the picture in the page's, hence the
        // shift: with a page at x = -300, stage column 0 is page column 300.
        engine::SubtreePicture::draw(p, QPointF(s.x, 0), s.picture->image(_ratio, event->rect().translated(-s.x, 0)));
        bare -= area;
    }
    for (const QRect& r : bare) p.fillRect(r, QColor::fromRgb(kGround));
}

const SetupShell* SetupPageStage::shellOf(QWidget* page) {
    if (!page) return nullptr;
    if (const auto* shell = qobject_cast<const SetupShell*>(page)) return shell;
    return page->findChild<const SetupShell*>();
}

} // namespace vesk
