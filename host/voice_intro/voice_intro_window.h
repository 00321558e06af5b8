#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace vesk::host {

class VoiceIntroModel;

// The frameless window that covers a screen during the intro and takes the keyboard focus.
// With a compositor it is translucent over the desktop; without one it paints a grab of the
// screen taken before it was mapped, so it looks the same until the backdrop fades in.
class VoiceIntroWindow final : public QWidget {
    Q_OBJECT
public:
    // `screenGrab`: null with a compositor.
    VoiceIntroWindow(VoiceIntroModel& model, const QRect& screenGeometry, QPixmap screenGrab);
    ~VoiceIntroWindow() override;

    [[nodiscard]] const QPixmap& screenGrab() const { return _screenGrab; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<VoiceIntroModel> _model;
    QPixmap _screenGrab;
    // The blurred desktop picture for the window's size, made once per run.
    QImage _picture;
    QImage _pictureOf;
};

} // namespace vesk::host
