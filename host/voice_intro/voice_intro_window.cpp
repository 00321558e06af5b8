#include "host/voice_intro/voice_intro_window.h"

#include "host/voice_intro/intro_backdrop.h"
#include "host/voice_intro/voice_intro_model.h"

#include <QPainter>

namespace vesk::host {

VoiceIntroWindow::VoiceIntroWindow(VoiceIntroModel& model, const QRect& screenGeometry, QPixmap screenGrab)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), _model(&model), _screenGrab(std::move(screenGrab)) {
    setObjectName(QStringLiteral("VoiceIntroWindow"));
    setWindowTitle(QStringLiteral("VeskVoice"));
    setFocusPolicy(Qt::StrongFocus);
    if (_screenGrab.isNull()) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    setGeometry(screenGeometry);
    connect(&model, &VoiceIntroModel::changed, this, qOverload<>(&QWidget::update));
}

VoiceIntroWindow::~VoiceIntroWindow() = default;

void VoiceIntroWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _pictureOf = QImage();
    _picture = QImage();
}

void VoiceIntroWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!_screenGrab.isNull()) p.drawPixmap(rect(), _screenGrab);
    else {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (!_model || !_model->backdropVisible()) return;
    const QImage& wallpaper = _model->wallpaper();
    // Blurred once for a picture and size; the run's picture keeps its cache key.
    if (wallpaper.cacheKey() != _pictureOf.cacheKey()) {
        _pictureOf = wallpaper;
        _picture = IntroBackdrop::renderPicture(wallpaper, size(), devicePixelRatioF());
    }
    IntroBackdrop::paint(p, size(), _picture);
}

} // namespace vesk::host
