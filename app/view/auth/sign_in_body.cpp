/*
 * Builds a fixed frame in its constructor: a title bar across the top, then a scrolling left
 * column and a marketing panel side by side. The widgets are made once and held through guarded
 * pointers, and a step fills the left column through leftContent().
 */
#include "app/view/auth/sign_in_body.h"

#include "app/view/auth/setup_page_stage.h"
#include "app/view/auth/widgets/right_panel/auth_marketing_panel.h"
#include "app/view/auth/widgets/title_bar_widget.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vesk {

SignInBody::SignInBody(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("signInBody"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _titleBar = new TitleBarWidget(0, this);
    column->addWidget(_titleBar);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("leftPanelScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = scroll->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(SetupPageStage::kGround));
    scroll->setPalette(palette);
    scroll->viewport()->setAutoFillBackground(false);
    _leftContent = new QWidget;
    _leftContent->setObjectName(QStringLiteral("leftPanel"));
    // setWidget() turns on the content's own background fill, so the column still paints its
    // ground although the viewport no longer does.
    scroll->setWidget(_leftContent);
    // Stretch 8 here against 11 for the slot: of 1900 pixels the column gets 800, minimum sizes
    // permitting.
    row->addWidget(scroll, 8);
    _marketingSlot = new QWidget(this);
    _marketingSlot->setObjectName(QStringLiteral("marketingSlot"));
    auto* slot = new QVBoxLayout(_marketingSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    slot->addWidget(new AuthMarketingPanel(_marketingSlot));
    row->addWidget(_marketingSlot, 11);
    column->addLayout(row, 1);
}

} // namespace vesk
