#include "host/voice_intro/voice_intro_window.h"

#include "host/voice_intro/voice_intro_model.h"
#include "host/voice_intro/voice_intro_view.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>

namespace vesk::host {

VoiceIntroWindow::VoiceIntroWindow(VoiceIntroModel& model, VoiceIntroActions actions, const QString& iconFolder,
                                   const QRect& screenGeometry, QPixmap screenGrab)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), _screenGrab(std::move(screenGrab)) {
    setObjectName(QStringLiteral("VoiceIntroWindow"));
    setWindowTitle(QStringLiteral("VeskVoice"));
    // It holds the keys while no control has the focus, but is no Tab stop of its own.
    setFocusPolicy(Qt::ClickFocus);
    if (_screenGrab.isNull()) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    _view = new VoiceIntroView(model, std::move(actions), iconFolder, this);
    setGeometry(screenGeometry);
    _view->setGeometry(rect());
}

VoiceIntroWindow::~VoiceIntroWindow() = default;

void VoiceIntroWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _view->setGeometry(rect());
}

void VoiceIntroWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        QCoreApplication::sendEvent(_view, event);
        if (event->isAccepted()) return;
    }
    QWidget::keyPressEvent(event);
}

void VoiceIntroWindow::paintEvent(QPaintEvent*) {
    // Translucent, the backing store clears what is repainted before the view paints it.
    if (_screenGrab.isNull()) return;
    QPainter p(this);
    p.drawPixmap(rect(), _screenGrab);
}

} // namespace vesk::host
