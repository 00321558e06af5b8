#pragma once

// Synthetic pointer, key and focus input for widget tests and the kit's gallery, delivered the
// way Qt delivers real input (the under-mouse flag included), without a window system.

#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace vesk::test {

inline QPointF centreOf(const QWidget* w) { return QRectF(w->rect()).center(); }

inline void hover(QWidget* w, std::optional<QPointF> at = std::nullopt) {
    const QPointF p = at.value_or(centreOf(w));
    w->setAttribute(Qt::WA_UnderMouse, true);
    QEnterEvent enter(p, w->mapTo(w->window(), p), w->mapToGlobal(p));
    QApplication::sendEvent(w, &enter);
    if (w->testAttribute(Qt::WA_Hover)) {
        QHoverEvent hoverEnter(QEvent::HoverEnter, p, w->mapToGlobal(p), QPointF(-1, -1));
        QApplication::sendEvent(w, &hoverEnter);
    }
}

inline void leave(QWidget* w) {
    w->setAttribute(Qt::WA_UnderMouse, false);
    QEvent leaveEvent(QEvent::Leave);
    QApplication::sendEvent(w, &leaveEvent);
    if (w->testAttribute(Qt::WA_Hover)) {
        QHoverEvent hoverLeave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), centreOf(w));
        QApplication::sendEvent(w, &hoverLeave);
    }
}

inline void mouse(QWidget* w, QEvent::Type type, std::optional<QPointF> at = std::nullopt) {
    const QPointF p = at.value_or(centreOf(w));
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent e(type, p, w->mapTo(w->window(), p), w->mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

inline void press(QWidget* w, std::optional<QPointF> at = std::nullopt) { mouse(w, QEvent::MouseButtonPress, at); }
inline void release(QWidget* w, std::optional<QPointF> at = std::nullopt) { mouse(w, QEvent::MouseButtonRelease, at); }
inline void click(QWidget* w, std::optional<QPointF> at = std::nullopt) {
    press(w, at);
    release(w, at);
}

inline void key(QWidget* w, int keyCode, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent down(QEvent::KeyPress, keyCode, modifiers, text);
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, keyCode, modifiers, text);
    QApplication::sendEvent(w, &up);
}

// A key as the window system delivers it: to the widget's window, which hands it to its focused
// widget (so the application's key handlers see it first), carrying the X keysym that Qt reports
// as the event's native virtual key.
inline void windowKey(QWidget* w, QEvent::Type type, int keyCode, quint32 keysym = 0, const QString& text = {},
                      bool autoRepeat = false) {
    QKeyEvent e(type, keyCode, Qt::NoModifier, 0, keysym, 0, text, autoRepeat);
    QObject* receiver = w->window()->windowHandle();
    QApplication::sendEvent(receiver ? receiver : w->window(), &e);
}
inline void windowKeyTap(QWidget* w, int keyCode, quint32 keysym = 0, const QString& text = {}) {
    windowKey(w, QEvent::KeyPress, keyCode, keysym, text);
    windowKey(w, QEvent::KeyRelease, keyCode, keysym, text);
}

// Gives the widget the focus as the keyboard would (Tab), its window made active first.
inline void focusByKeyboard(QWidget* w, Qt::FocusReason reason = Qt::TabFocusReason) {
    QWidget* window = w->window();
    if (!window->isActiveWindow()) {
        window->activateWindow();
        QApplication::setActiveWindow(window);
    }
    // An activated window may have given it the focus already, for another reason.
    if (w->hasFocus()) w->clearFocus();
    w->setFocus(reason);
}

} // namespace vesk::test
