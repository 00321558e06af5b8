#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

class QWidget;

namespace vesk::engine {

enum class AppLifecycleState { resumed, inactive };

class AppLifecycleObserver {
public:
    virtual ~AppLifecycleObserver() = default;
    virtual void didChangeAppLifecycleState(AppLifecycleState state) = 0;
};

// The application's life cycle as screens see it: resumed while the main window is the active
// window, inactive otherwise. One per process.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] static AppLifecycle& instance();

    void addObserver(AppLifecycleObserver* observer);
    void removeObserver(AppLifecycleObserver* observer);
    [[nodiscard]] AppLifecycleState state() const { return _state; }
    // Tells every observer of a change; the same state again tells nobody.
    void setState(AppLifecycleState state);
    // Follows the window's activation from now on.
    void watchWindow(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    AppLifecycleState _state = AppLifecycleState::resumed;
    std::vector<AppLifecycleObserver*> _observers;
    QPointer<QWidget> _window;
};

} // namespace vesk::engine
