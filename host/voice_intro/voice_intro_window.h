#pragma once

#include "host/voice_intro/voice_intro_controller.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace vesk::host {

class VoiceIntroModel;
class VoiceIntroView;

// The frameless window that covers a screen during the intro and takes the keyboard focus; its
// content is the intro's view. With a compositor it is translucent over the desktop; without one
// it paints a grab of the screen taken before it was mapped, so it looks the same until the
// backdrop fades in.
class VoiceIntroWindow final : public QWidget {
    Q_OBJECT
public:
    // `screenGrab`: null with a compositor. `iconFolder`: the symbols the view draws.
    VoiceIntroWindow(VoiceIntroModel& model, VoiceIntroActions actions, const QString& iconFolder,
                     const QRect& screenGeometry, QPixmap screenGrab);
    ~VoiceIntroWindow() override;

    [[nodiscard]] const QPixmap& screenGrab() const { return _screenGrab; }
    [[nodiscard]] VoiceIntroView* view() const { return _view; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The window holds the focus until a control takes it: Escape reaches the view from here too.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPixmap _screenGrab;
    VoiceIntroView* _view = nullptr;
};

} // namespace vesk::host
