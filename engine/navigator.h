#pragma once

// moc cannot parse <coroutine>, and needs nothing from it.
#ifndef Q_MOC_RUN
#include "engine/completer.h"
#endif
#include "engine/encodable_value.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk::engine {

class Animation;
class AnimationTicker;
class OverlayLayer;
class Scheduler;

struct RouteSettings {
    QString name;
    EncodableValue arguments;
};

using RouteResult = std::optional<EncodableValue>;

enum class RouteTransition {
    Instant,  // shown at once
    Animated, // fades in over kPageTransition
};

// One entry of the navigator's stack: a page, or a modal shown over the overlay layer. The
// navigator owns it and its widget.
class Route {
public:
    Route(RouteSettings settings, QWidget* page, RouteTransition transition = RouteTransition::Animated);
    virtual ~Route();

    [[nodiscard]] const RouteSettings& settings() const { return _settings; }
    [[nodiscard]] const QString& name() const { return _settings.name; }
    [[nodiscard]] QWidget* page() const { return _page; }
    [[nodiscard]] RouteTransition transition() const { return _transition; }
    [[nodiscard]] bool isModal() const { return _modal; }
    // Completes exactly once: with pop's result, or empty when the route is removed or replaced.
    [[nodiscard]] Future<RouteResult> result() const { return _result.future(); }

private:
    friend class Navigator;
    RouteSettings _settings;
    QPointer<QWidget> _page;
    RouteTransition _transition;
    bool _modal = false;
    QColor _barrierColor;
    bool _barrierDismissible = false;
    bool _freezesPages = false;
    QPointer<QWidget> _barrier;
    Completer<RouteResult> _result;
};

// A modal page that plays its own way out. Popped or dismissed, it stays shown, taking no input,
// until it calls `done`; its result is delivered at once, not after the exit. A stack reset or
// the navigator's end removes it at once.
class ModalExit {
public:
    virtual ~ModalExit();
    virtual void playExit(std::function<void()> done) = 0;
};

// Returns null for a name it does not know.
using RouteFactory = std::function<Route*(const RouteSettings&)>;

// Told of every change of the stack, with the routes involved (names via Route::name()).
class NavigatorObserver {
public:
    virtual ~NavigatorObserver() = default;
    virtual void didPush(const Route& route, const Route* previous) {
        (void)route;
        (void)previous;
    }
    virtual void didPop(const Route& route, const Route* previous) {
        (void)route;
        (void)previous;
    }
    virtual void didReplace(const Route* newRoute, const Route* oldRoute) {
        (void)newRoute;
        (void)oldRoute;
    }
    virtual void didRemove(const Route& route, const Route* previous) {
        (void)route;
        (void)previous;
    }
};

// Not an aggregate on purpose: g++ 12 destroys a braced aggregate temporary twice when it
// appears in a co_await expression, as in co_await nav.showModal(w, {"name"}).
struct ModalOptions {
    ModalOptions(QString name = {}, bool barrierDismissible = true, QColor barrierColor = QColor(0, 0, 0, 100),
                 EncodableValue arguments = {})
        : name(std::move(name)), barrierColor(barrierColor), barrierDismissible(barrierDismissible),
          arguments(std::move(arguments)) {}
    QString name;
    QColor barrierColor;
    bool barrierDismissible;
    EncodableValue arguments;
    // While it stands over the pages, a picture of them stands in their place and they paint
    // nothing: what moves on a page beneath a dialog costs nothing while the dialog is open.
    bool freezesPages = false;
};

// A stack of named routes filling its widget, with the overlay layer above the pages.
class Navigator : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPageTransition{300};

    explicit Navigator(RouteFactory factory, QWidget* parent = nullptr, AnimationTicker* ticker = nullptr);
    ~Navigator() override;

    void addObserver(NavigatorObserver* observer);
    void removeObserver(NavigatorObserver* observer);

    // Each returns the pushed route's result; an unknown name pushes nothing and the result
    // completes empty.
    Future<RouteResult> push(Route* route);
    Future<RouteResult> pushNamed(const QString& name, EncodableValue arguments = {});
    Future<RouteResult> pushReplacement(Route* route, RouteResult resultForOld = std::nullopt);
    Future<RouteResult> pushReplacementNamed(const QString& name, EncodableValue arguments = {},
                                             RouteResult resultForOld = std::nullopt);
    // Pushes, then removes the routes beneath until one satisfies the predicate; a predicate
    // that is always false resets the stack to the new route.
    Future<RouteResult> pushNamedAndRemoveUntil(const QString& name, std::function<bool(const Route&)> predicate,
                                                EncodableValue arguments = {});
    Future<RouteResult> pushAndRemoveUntil(Route* route, std::function<bool(const Route&)> predicate);
    [[nodiscard]] static std::function<bool(const Route&)> removeAll();

    // Pops the top route (a modal or a page) unless it is the last one.
    bool pop(RouteResult result = std::nullopt);
    [[nodiscard]] bool canPop() const;
    [[nodiscard]] QString currentRouteName() const;
    [[nodiscard]] const Route* currentRoute() const;
    [[nodiscard]] int depth() const { return static_cast<int>(_stack.size()); }
    [[nodiscard]] std::vector<QString> routeNames() const;
    [[nodiscard]] OverlayLayer* overlay() const { return _overlay; }
    [[nodiscard]] bool isTransitioning() const;

    // Shows `content` centred over a barrier in the overlay layer as a route of this stack.
    // Completes exactly once: with pop's result, or empty when dismissed or the stack is reset.
    QCoro::Task<RouteResult> showModal(QWidget* content, ModalOptions options = {});

    // The navigator that holds the widget, or null.
    [[nodiscard]] static Navigator* of(const QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Route* make(const QString& name, EncodableValue arguments);
    void attach(Route* route);
    void present(Route* incoming, Route* outgoing, bool forward);
    void finishTransition();
    void layoutModal(Route* route);
    void discard(std::unique_ptr<Route> route, RouteResult result, bool playExit = false);
    void showTopPage();
    // Freezes the pages while a modal that asks for it stands over them, and thaws them after.
    void syncFrozenPages();

    RouteFactory _factory;
    AnimationTicker* _ticker;
    std::vector<std::unique_ptr<Route>> _stack;
    std::vector<NavigatorObserver*> _observers;
    QWidget* _pages;
    QPointer<QWidget> _frozenPages; // the pages' picture, between them and the overlay
    OverlayLayer* _overlay;
    std::unique_ptr<Animation> _transition;
    QPointer<QWidget> _transitionIn, _transitionOut;
};

} // namespace vesk::engine
