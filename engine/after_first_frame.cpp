#include "engine/async.h"

#include "engine/scheduler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace vesk::engine {

namespace {

// A widget whose children cover it with opaque painting gets no paint event of its own: the
// first paint of the widget or of anything inside it is its first frame.
class FirstFrameWatcher final : public QObject {
public:
    FirstFrameWatcher(QWidget* widget, std::function<void()> callback)
        : QObject(widget), _widget(widget), _callback(std::move(callback)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~FirstFrameWatcher() override {
        if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !_callback || !_widget || !watched->isWidgetType()) return false;
        if (watched == _widget || _widget->isAncestorOf(static_cast<QWidget*>(watched))) {
            // After this paint has finished, not inside it.
            Scheduler::instance().post([widget = _widget, callback = std::move(_callback)] {
                if (widget) callback();
            });
            _callback = nullptr;
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> _widget;
    std::function<void()> _callback;
};

} // namespace

void afterFirstFrame(QWidget* widget, std::function<void()> callback) {
    if (!widget || !callback) return;
    new FirstFrameWatcher(widget, std::move(callback));
    if (widget->isVisible()) widget->update();
}

} // namespace vesk::engine
