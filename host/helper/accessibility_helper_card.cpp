/*
 * A fixed-size, frameless card that explains a permission and, for content that allows it, lets
 * the user drag the application out of its row. Painting and layout come from HelperCardPainter,
 * so the painted row and the area that takes the mouse share one rectangle. A press in the row
 * remembers its point, a long enough move turns it into a drag, and a release forgets it. The
 * window takes no focus, so the settings window can keep it.
 */
#include "host/helper/accessibility_helper_card.h"

#include "host/glass/glass_shapes.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QUrl>

namespace vesk::host {

namespace {

// The install tree's desktop entry is what Linux lists take for an application.
QUrl applicationUrl() {
    const QString entry = QDir(QCoreApplication::applicationDirPath())
                              .absoluteFilePath(QStringLiteral("../share/applications/veskvoice.desktop"));
    // The canonical path drops the ".." and resolves links. Where no desktop entry is installed,
    // the executable itself is offered.
    if (QFileInfo::exists(entry)) return QUrl::fromLocalFile(QFileInfo(entry).canonicalFilePath());
    return QUrl::fromLocalFile(QCoreApplication::applicationFilePath());
}

} // namespace

AccessibilityHelperCard::AccessibilityHelperCard(HelperCardContent content, std::function<void()> onClose,
                                                 bool translucent)
    : _content(std::move(content)), _onClose(std::move(onClose)),
      _close(new GlassButton(HelperCardPainter::closeButtonStyle(_content.dark), this)) {
    setObjectName(QStringLiteral("AccessibilityHelperCard"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, moves arrive only while a button is held, and the open hand over the row
    // would not show.
    setMouseTracking(true);
    setFixedSize(int(HelperCardPainter::kWidth), int(HelperCardPainter::kHeight));
    if (translucent) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        // With no translucency the corners can't be painted clear, so the window itself is cut to
        // the rounded outline.
        setMask(GlassShape::region(QRectF(rect()), HelperCardPainter::cornerRadius()));
    }
    _close->setObjectName(QStringLiteral("HelperCardClose"));
    _close->setSymbolPath(HelperCardPainter::closeSymbolPath(), HelperCardPainter::closeSymbolSize());
    _close->setGeometry(closeButtonRect());
    connect(_close, &QAbstractButton::clicked, this, [this] {
        if (_onClose) _onClose();
    });
}

QRect AccessibilityHelperCard::closeButtonRect() const {
    return HelperCardPainter::closeButtonRect(QRectF(rect())).toAlignedRect();
}

QRect AccessibilityHelperCard::rowRect() const { return HelperCardPainter::rowRect(QRectF(rect())).toAlignedRect(); }

// The caller runs the returned drag; null means this content has nothing to drag.
QDrag* AccessibilityHelperCard::makeDrag() {
    if (!_content.rowDrags()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls({applicationUrl()});
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const double ratio = devicePixelRatioF();
    // At ratio 2 the image has 88 by 88 pixels but is still painted in 44 by 44 units, which keeps
    // the icon sharp.
    QPixmap image(QSize(44, 44) * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is handed to the drag.
        QPainter p(&image);
        HelperCardPainter::paintAppIcon(p, QRectF(0, 0, 44, 44), _content);
    }
    drag->setPixmap(image);
    drag->setHotSpot(QPoint(22, 22));
    return drag;
}

void AccessibilityHelperCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    HelperCardPainter::paint(painter, QRectF(rect()), _content);
}

void AccessibilityHelperCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    // Presses outside the row leave no start point, so moving on from them into the row starts no
    // drag.
    if (_content.rowDrags() && rowRect().contains(at)) _dragStart = at;
}

void AccessibilityHelperCard::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    setCursor(_content.rowDrags() && rowRect().contains(at) ? Qt::OpenHandCursor : Qt::ArrowCursor);
    if (!_dragStart || !(event->buttons() & Qt::LeftButton)) return;
    // The distance is the sum of both axes: 6 across and 5 down count as 11.
    if ((at - *_dragStart).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared before exec(), which runs until the drop, so further moves can't start a second drag
    // from the same press.
    _dragStart.reset();
    if (QDrag* drag = makeDrag()) drag->exec(Qt::CopyAction | Qt::LinkAction);
}

void AccessibilityHelperCard::mouseReleaseEvent(QMouseEvent*) { _dragStart.reset(); }

void AccessibilityHelperCard::leaveEvent(QEvent*) { unsetCursor(); }

} // namespace vesk::host
