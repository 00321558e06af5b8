#pragma once

#include "app/config/theme/vesk_glass.h"
#include "engine/scheduler.h"
#include "engine/ticker.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class GlassLayer;

enum class SnackbarType { info, success, error };

// "SnackbarType.<name>"
[[nodiscard]] QString toString(SnackbarType type);

// The one toast routine of every screen.
class SnackbarUtils {
public:
    // Shows the message at the bottom of the root navigator's window, replacing a toast
    // already shown; does nothing while there is no navigator.
    static void showResponsiveSnackBar(const QString& message, SnackbarType type);
};

// Waits for an account write; true when it went through. A failure is logged after `logPrefix`
// with the error's text and shown as an information toast with `message`, which says that the
// choice is kept and saved later: the session keeps the edit pending until the backend takes it.
// The error's text is for the log alone: it may carry a server's reply.
QCoro::Task<bool> awaitAccountWrite(QCoro::Task<void> write, QString logPrefix, QString message);

// The look of the toast.
struct VeskToastStyle {
    int sideInset = 24;   // from the window's left and right edges
    int bottomInset = 26; // from the window's bottom edge
    int maxWidth = 460;
    QMargins padding{14, 10, 18, 10};
    double radius = 999; // a pill
    double backdropBlur = 16;
    int glyphSize = 18;
    int glyphGap = 9;
    double fontPixelSize = 13.5;
    int fontWeight = 500;
    double letterSpacing = -0.1;
    double lineHeight = 1.35; // times the font size
    int maxLines = 2;
    QColor textColor = VeskColors::toastInk();
    double enterScale = 0.96; // scale at the start of the entrance
    double enterOffset = 14;  // px below the resting place at the start of the entrance
    std::chrono::milliseconds enterDuration{420};
    std::chrono::milliseconds exitDuration{240};
    std::chrono::milliseconds hoverLeaveDelay{1500};

    [[nodiscard]] static QColor colorOf(SnackbarType type);
};
[[nodiscard]] const VeskToastStyle& defaultVeskToast();

// The toast card; lives in the navigator's overlay layer.
class VeskToast final : public QWidget {
    Q_OBJECT
public:
    VeskToast(QString message, SnackbarType type, std::function<void()> onDismiss, QWidget* overlay);
    ~VeskToast() override;

    // 2200 ms + 40 ms per UTF-16 code unit, within 2200 .. 6000 ms.
    [[nodiscard]] static std::chrono::milliseconds readingTime(const QString& message);

    [[nodiscard]] const QString& message() const { return _message; }
    [[nodiscard]] SnackbarType type() const { return _type; }
    // The entrance's progress: 0 hidden, 1 fully shown; runs back to 0 on the way out.
    [[nodiscard]] double entrance() const { return _t; }
    [[nodiscard]] bool isHovered() const { return _hovered; }
    // The card at rest, in this widget's coordinates: the widget is the card, and its glass,
    // shadows and entrance lie in the kit's outer layer around it.
    [[nodiscard]] QRectF cardRect() const { return _card; }
    // The message as painted: at most two lines, the last cut with an ellipsis when needed.
    [[nodiscard]] const QStringList& lines() const { return _lines; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    // The card with its glass, glyph and text in `card`, as far into its entrance as it is.
    void paintCard(QPainter& p, const QRectF& card) const;
    void scheduleDismiss(std::chrono::milliseconds after);
    void setHovered(bool hovered);
    void exit();

    QString _message;
    SnackbarType _type;
    std::function<void()> _onDismiss;
    engine::Animation _entrance;
    engine::TaskHandle _timer;
    double _t = 0;
    bool _hovered = false;
    bool _exiting = false;
    QRectF _card;
    GlassLayer* _glass = nullptr;
    QStringList _lines;
    QFont _font;
    double _textWidth = 0;
};

} // namespace vesk
