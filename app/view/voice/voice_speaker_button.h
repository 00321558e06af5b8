#pragma once

#include <QPointer>
#include <QWidget>

namespace vesk {

class GlassButton;
class VoiceGuide;

// The voice guide's mute button: a medium, clear, round glass button with a volume-off icon while
// muted ("Unmute") and a volume-up one otherwise ("Mute"), shown only while the guide is active
// and the sign-in page is on top. It stands over its parent, 16 px from the right and bottom
// edges, above the pages; hidden, it takes no room and no clicks. It stands in the corner, so
// Tab reaches it after every control of the page.
class VoiceSpeakerButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInset = 16;

    VoiceSpeakerButton(VoiceGuide* guide, QWidget* parent);

    [[nodiscard]] GlassButton* button() const { return _button; }
    // The icon file shown now.
    [[nodiscard]] QString icon() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void place();
    void keepLastInTabOrder();

    QPointer<VoiceGuide> _guide;
    GlassButton* _button;
};

} // namespace vesk
