#include "engine/async.h"

#include "engine/scheduler.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace vesk::engine {

namespace {

class FirstFrameWatcher final : public QObject {
public:
    FirstFrameWatcher(QWidget* widget, std::function<void()> callback)
        : QObject(widget), _widget(widget), _callback(std::move(callback)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _widget && event->type() == QEvent::Paint && _callback) {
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
