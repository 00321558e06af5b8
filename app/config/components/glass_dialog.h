#pragma once

#include "app/config/components/glass_panel.h"
#include "app/config/components/vesk_motion.h"

// moc cannot parse <coroutine>, and needs nothing from it.
#ifndef Q_MOC_RUN
#include "engine/navigator.h"
#endif

#include <QColor>
#include <QMargins>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class VeskDialog;

// Builds a dialog's content; it gets the dialog's own widget, which closeVeskDialog closes.
using VeskDialogBuilder = std::function<QWidget*(QWidget* dialog)>;

// The page of a dialog in the navigator's overlay: it dims the window, fades the content in while
// it grows from 96 % and, once popped, out again while it shrinks back. A click on the dim
// outside the content or Escape dismisses it.
class VeskDialog : public QWidget, public engine::ModalExit {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kEnter{240};
    static constexpr std::chrono::milliseconds kExit{200};

    VeskDialog(QColor barrier, const VeskDialogBuilder& builder);

    // The dialog that holds the widget, or null.
    [[nodiscard]] static VeskDialog* of(QWidget* inside);
    // Pops it with `result` when it is the top route and not closing already.
    bool close(engine::RouteResult result);
    void playExit(std::function<void()> done) override;

    [[nodiscard]] QWidget* content() const { return _content; }
    // The transition: 0 hidden, 1 shown; back toward 0 while it leaves.
    [[nodiscard]] double progress() const { return _a; }
    [[nodiscard]] double opacity() const;
    [[nodiscard]] double scale() const;
    [[nodiscard]] bool isClosing() const { return _closing; }
    [[nodiscard]] QColor barrierColor() const { return _barrier; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift+Tab go round the dialog's own controls, never to the page under the dim.
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setProgress(double a);
    void returnFocus();
    [[nodiscard]] bool outsideContent(const QPointF& at) const;

    QColor _barrier;
    QWidget* _stage = nullptr;
    QPointer<QWidget> _content;
    SubtreeFade _fade{this};
    engine::Animation _animation;
    double _a = 0;
    bool _closing = false;
    bool _leaving = false;
    bool _pressedOutside = false;
    // What had the focus or was pressed to open the dialog; it gets the focus back on close.
    QPointer<QWidget> _opener;
    bool _openedByKeyboard = false;
};

// Shows a dialog modally over the window that holds `context`, over the window dimmed by
// `barrierColor` (black at 22 % when absent), fading in while growing from 96 %. Completes once:
// with the value the dialog is closed with, or none when it is dismissed (a click on the dim,
// Escape) or the navigation stack is reset. None at once when there is no navigator.
QCoro::Task<engine::RouteResult> showVeskDialog(QWidget* context, VeskDialogBuilder builder,
                                                std::optional<QColor> barrierColor = std::nullopt);
// Closes the dialog that holds `inside` with `result`. False when it is not the top route or is
// already closing, so a second click never pops what lies beneath.
bool closeVeskDialog(QWidget* inside, engine::RouteResult result = std::nullopt);

class GlassButton;
// The small clear close button of a dialog's header: a grey close icon that closes the dialog
// holding `dialog`.
[[nodiscard]] GlassButton* dialogCloseButton(QWidget* dialog);

// One button of a question's row, which stands at the dialog's bottom right in the given order.
struct VeskChoice {
    enum class Look { quiet, glass, destructive }; // flat grey text; a clear glass button; the same in red
    QString label;
    Look look = Look::glass;
    QString objectName;
};

// Asks with a title, a plain message and a row of buttons: the index of the button pressed, or
// none when the dialog is dismissed.
QCoro::Task<std::optional<int>> showVeskChoice(QWidget* context, QString title, QString message,
                                               std::vector<VeskChoice> choices);

// Asks a yes/no question with a red confirm button: true only when the confirm button is pressed;
// "Cancel", a click outside, Escape or any other ending answer false.
QCoro::Task<bool> showVeskConfirm(QWidget* context, QString title, QString message, QString confirmLabel);

// The corner radii of a dialog's rounded-rectangle shape.
struct DialogShape {
    double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
    [[nodiscard]] static DialogShape all(double radius) { return {radius, radius, radius, radius}; }
};

// The frame dialog content uses: a glass panel of the dialog glass,
// centred in the window and kept `insetPadding` from its edges.
class GlassDialog : public GlassPanel {
    Q_OBJECT
public:
    struct Params {
        QWidget* child = nullptr;
        std::optional<QMargins> insetPadding; // 40 left and right, 24 top and bottom when absent
        std::optional<DialogShape> shape;     // its top-left corner gives the radius when `radius` is absent
        std::optional<double> radius;
    };
    static constexpr double kBackdropBlur = 18;

    explicit GlassDialog(Params params, QWidget* parent = nullptr);

    // `radius`, else the shape's top-left corner, else 24.
    [[nodiscard]] static double radiusFor(const Params& params);
    [[nodiscard]] QMargins insetPadding() const { return _insets; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QMargins _insets;
};

} // namespace vesk
