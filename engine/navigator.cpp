/*
 * Keeps a stack of routes and shows their pages: plain pages in one container widget, modal ones
 * with their barriers in an overlay. An operation changes the stack, and then attach() places a
 * new page, present() plays the fade between pages, observers are told, and discard() releases a
 * removed route and posts its result. One page transition runs at a time; _transitionIn and
 * _transitionOut mark its two pages, which showTopPage() leaves alone meanwhile. syncFrozenPages()
 * puts a still picture in place of the pages while a modal on top asks for it.
 */
#include "engine/navigator.h"

#include "engine/log.h"
#include "engine/overlay.h"
#include "engine/render_beneath.h"
#include "engine/scheduler.h"
#include "engine/subtree_picture.h"
#include "engine/ticker.h"

#include <QCoroTask>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

namespace vesk::engine {

namespace {

// What the pages showed when a dialog came over them, standing in their place while it is open:
// opaque, so the pages beneath are not painted, and taken again when its size or the pixel
// ratio painted at changes.
class FrozenPages final : public QWidget {
public:
    explicit FrozenPages(QWidget* navigator) : QWidget(navigator) {
        setObjectName(QStringLiteral("frozenPages"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    void take(double ratio) {
        _ratio = ratio;
        _picture = renderBeneath(this, QRect(shownPos(this), size()), ratio);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const double ratio = SubtreePicture::deviceRatio(p);
        // The picture is measured in device pixels: a widget of 800 x 600 at ratio 1.5 needs one
        // of 1200 x 900. If it cannot be retaken now, the old one is drawn.
        if ((ratio != _ratio || _picture.size() != (QSizeF(size()) * ratio).toSize()) && !ancestorPainting()) take(ratio);
        SubtreePicture::draw(p, QPointF(0, 0), _picture);
    }
    void resizeEvent(QResizeEvent*) override {
        // Once the pages have their new layout.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Several resizes queue several calls; the first takes the picture and the rest
                // find it fitting. With this widget as context, Qt drops the calls if it is
                // deleted first.
                if (_picture.size() == (QSizeF(size()) * _ratio).toSize()) return;
                take(_ratio);
                update();
            },
            Qt::QueuedConnection);
    }

private:
    // Inside an ancestor's own painting (a fade painting its subtree), that ancestor cannot be
    // painted again for the picture.
    [[nodiscard]] bool ancestorPainting() const {
        // Starts at the parent, since this widget bears the flag itself during its own
        // paintEvent().
        for (const QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (w->testAttribute(Qt::WA_WState_InPaintEvent)) return true;
        return false;
    }

    QImage _picture;
    double _ratio = 0;
};

} // namespace

Route::Route(RouteSettings settings, QWidget* page, RouteTransition transition)
    : _settings(std::move(settings)), _page(page), _transition(transition) {}

ModalExit::~ModalExit() = default;

// Deferred deletion, because a route can end inside an event of its own widgets: a click on the
// barrier calls pop(), which destroys the route. discard() clears _page beforehand when the page
// must outlive the route.
Route::~Route() {
    if (_barrier) _barrier->deleteLater();
    if (_page) _page->deleteLater();
}

Navigator::Navigator(RouteFactory factory, QWidget* parent, AnimationTicker* ticker)
    : QWidget(parent), _factory(std::move(factory)), _ticker(ticker), _pages(new QWidget(this)),
      _overlay(new OverlayLayer(this)), _transition(std::make_unique<Animation>(ticker)) {
    setObjectName(QStringLiteral("navigator"));
    _pages->setObjectName(QStringLiteral("navigatorPages"));
    _pages->setGeometry(rect());
}

Navigator::~Navigator() {
    _transition->stop();
    // With the marks cleared, discard() leaves each page to its route for deletion; otherwise it
    // would keep one for a transition that no longer ends.
    _transitionIn = _transitionOut = nullptr;
    // Whoever still waits for a result hears that there is none.
    while (!_stack.empty()) {
        auto route = std::move(_stack.back());
        _stack.pop_back();
        discard(std::move(route), std::nullopt);
    }
}

void Navigator::addObserver(NavigatorObserver* observer) {
    if (observer && std::find(_observers.begin(), _observers.end(), observer) == _observers.end())
        _observers.push_back(observer);
}

void Navigator::removeObserver(NavigatorObserver* observer) {
    _observers.erase(std::remove(_observers.begin(), _observers.end(), observer), _observers.end());
}

// Gives null without a factory or when the factory knows no such name; the push methods turn that
// into an empty result.
Route* Navigator::make(const QString& name, EncodableValue arguments) {
    Route* route = _factory ? _factory(RouteSettings{name, std::move(arguments)}) : nullptr;
    if (!route) logLine("Navigator: no route named " + name);
    return route;
}

namespace {
// A future that is already completed, so code awaiting a route that could not be made goes on with
// no result instead of waiting forever.
Future<RouteResult> noRoute() {
    Completer<RouteResult> none;
    none.complete(std::nullopt);
    return none.future();
}
} // namespace

void Navigator::attach(Route* route) {
    QWidget* page = route->page();
    if (!page) return;
    if (route->isModal()) {
        // Found again through the barrier: the route may be gone before a late click arrives.
        auto barrier = std::make_shared<QPointer<QWidget>>();
        route->_barrier = _overlay->insertBarrier(route->_barrierColor, [this, barrier] {
            // Just the barrier of the topmost route dismisses; a click that reaches another one
            // pops nothing.
            const Route* top = currentRoute();
            if (top && top->isModal() && top->_barrier == *barrier && top->_barrierDismissible) pop();
        });
        *barrier = route->_barrier;
        _overlay->insert(page);
        layoutModal(route);
        // A field of the modal that took the focus as it showed (autofocus) keeps it.
        if (!page->isAncestorOf(page->window()->focusWidget())) page->setFocus();
    } else {
        // setParent() hides the page; present() makes it visible again through showTopPage().
        page->setParent(_pages);
        page->setGeometry(_pages->rect());
    }
}

void Navigator::layoutModal(Route* route) {
    QWidget* page = route->page();
    if (!page) return;
    // The hint is raised to the minimum and then capped by the overlay. A hint of 200 x 100 with a
    // minimum of 300 x 50 gives 300 x 100, which an overlay of 800 x 600 centres at (250, 250).
    QSize size = page->sizeHint().expandedTo(page->minimumSize()).boundedTo(_overlay->size());
    // A widget without a layout hints (-1, -1), which ends up empty here; it keeps the size it
    // has.
    if (!size.isValid() || size.isEmpty()) size = page->size();
    page->resize(size);
    page->move((_overlay->width() - size.width()) / 2, (_overlay->height() - size.height()) / 2);
}

// Takes ownership of the route. Pushing a null one changes nothing and gives a completed, empty
// result.
Future<RouteResult> Navigator::push(Route* route) {
    if (!route) return noRoute();
    const Route* previous = currentRoute();
    // Stays valid when the stack grows: the vector moves its unique_ptrs, not the routes.
    Route* outgoing = previous ? _stack.back().get() : nullptr;
    _stack.emplace_back(route);
    attach(route);
    present(route, outgoing, true);
    // Comes after present(), which ends a running fade, so the picture shows the pages at rest.
    syncFrozenPages();
    // Loops over a copy, so an observer may add or remove observers while it is told.
    for (auto* o : std::vector(_observers)) o->didPush(*route, previous);
    return route->result();
}

Future<RouteResult> Navigator::pushNamed(const QString& name, EncodableValue arguments) {
    return push(make(name, std::move(arguments)));
}

Future<RouteResult> Navigator::pushReplacement(Route* route, RouteResult resultForOld) {
    if (!route) return noRoute();
    if (_stack.empty()) return push(route);
    auto old = std::move(_stack.back());
    // The slot emptied by the move takes the new route, so the depth of the stack stays the same.
    _stack.back().reset(route);
    attach(route);
    present(route, old.get(), true);
    for (auto* o : std::vector(_observers)) o->didReplace(route, old.get());
    // The old route must last until here: present() fades from its page and the observers are
    // given it. discard() then sees from _transitionOut whether the page is still needed.
    discard(std::move(old), std::move(resultForOld));
    syncFrozenPages();
    return route->result();
}

Future<RouteResult> Navigator::pushReplacementNamed(const QString& name, EncodableValue arguments,
                                                    RouteResult resultForOld) {
    return pushReplacement(make(name, std::move(arguments)), std::move(resultForOld));
}

Future<RouteResult> Navigator::pushAndRemoveUntil(Route* route, std::function<bool(const Route&)> predicate) {
    if (!route) return noRoute();
    Future<RouteResult> result = push(route);
    // Remove beneath the new route, nearest first, until the predicate keeps one.
    while (_stack.size() > 1) {
        // The route just below the new one. With A, B, C on the stack, D pushed and a predicate
        // that keeps A, C goes first, then B, leaving A, D.
        auto& below = _stack[_stack.size() - 2];
        if (predicate && predicate(*below)) break;
        auto removed = std::move(below);
        _stack.erase(_stack.end() - 2);
        const Route* previous = _stack.size() > 1 ? _stack[_stack.size() - 2].get() : nullptr;
        for (auto* o : std::vector(_observers)) o->didRemove(*removed, previous);
        // Cuts the fade short when its outgoing page belongs to the removed route, so that page
        // does not linger on screen.
        if (_transitionOut && _transitionOut == removed->page()) finishTransition();
        discard(std::move(removed), std::nullopt);
    }
    syncFrozenPages();
    return result;
}

Future<RouteResult> Navigator::pushNamedAndRemoveUntil(const QString& name, std::function<bool(const Route&)> predicate,
                                                       EncodableValue arguments) {
    return pushAndRemoveUntil(make(name, std::move(arguments)), std::move(predicate));
}

std::function<bool(const Route&)> Navigator::removeAll() {
    return [](const Route&) { return false; };
}

bool Navigator::pop(RouteResult result) {
    // The last route stays, so the stack does not become empty by popping.
    if (!canPop()) return false;
    auto top = std::move(_stack.back());
    _stack.pop_back();
    Route* below = _stack.back().get();
    // A modal leaves the pages as they are; calling present() for it would needlessly end a fade
    // running between them.
    if (!top->isModal()) present(below, top.get(), false);
    for (auto* o : std::vector(_observers)) o->didPop(*top, below);
    discard(std::move(top), std::move(result), true);
    // Thawed as the dialog starts its way out, so the page beneath shows through it live.
    syncFrozenPages();
    return true;
}

bool Navigator::canPop() const { return _stack.size() > 1; }

QString Navigator::currentRouteName() const { return _stack.empty() ? QString() : _stack.back()->name(); }

const Route* Navigator::currentRoute() const { return _stack.empty() ? nullptr : _stack.back().get(); }

std::vector<QString> Navigator::routeNames() const {
    std::vector<QString> names;
    for (const auto& r : _stack) names.push_back(r->name());
    return names;
}

bool Navigator::isTransitioning() const { return _transition->isRunning(); }

// Releases a route already taken off the stack. Its page goes with it unless a running transition
// or a modal's exit still needs it; those paths clear _page and delete the page themselves when
// done.
void Navigator::discard(std::unique_ptr<Route> route, RouteResult result, bool playExit) {
    if (_transitionOut && _transitionOut == route->page()) {
        // Keep the page until its transition ends; the route itself goes now.
        route->_page = nullptr;
    }
    if (route->_barrier) route->_barrier->hide();
    if (route->isModal() && route->page()) {
        // A modal plays its way out only when popped, visible and implementing ModalExit;
        // otherwise it is hidden at once.
        auto* exit = playExit && route->page()->isVisible() ? dynamic_cast<ModalExit*>(route->page()) : nullptr;
        if (exit) {
            // Kept by the overlay for its exit, deleted after it.
            QPointer<QWidget> page = std::exchange(route->_page, nullptr);
            // The page stays on screen for its exit but must not take clicks or keys for a route
            // that has ended.
            page->setAttribute(Qt::WA_TransparentForMouseEvents);
            page->clearFocus();
            // The page may be destroyed before its exit ends, so the callback holds it by
            // QPointer.
            exit->playExit([page] {
                if (!page) return;
                page->hide();
                page->deleteLater();
            });
        } else {
            route->page()->hide();
        }
    }
    // Completed on the event loop, so the awaiting code never runs inside pop() or push().
    Completer<RouteResult> completer = route->_result;
    // Works on a copy of the completer, because the route that holds the original is destroyed
    // right after.
    Scheduler::instance().post([completer, result = std::move(result)] { completer.complete(result); });
    route.reset();
}

void Navigator::present(Route* incoming, Route* outgoing, bool forward) {
    // A second navigation during a fade brings the first to its end state, so two never overlap.
    finishTransition();
    if (incoming->isModal()) return; // modals sit over the pages
    QWidget* in = incoming->page();
    QWidget* out = outgoing && !outgoing->isModal() ? outgoing->page() : nullptr;
    showTopPage();
    if (!in) return;
    // A route's own transition plays when it arrives and again when it leaves.
    const Route* mover = forward ? incoming : outgoing;
    // Pushing an animated B over A fades B in from 0 to 1; popping it fades B out from 1 to 0,
    // whatever A's own transition is.
    const bool animated = mover && mover->transition() == RouteTransition::Animated;
    if (!animated || !out || !isVisible()) {
        // A replaced or popped page has left the stack, so showTopPage() did not hide it.
        if (out && out != in) out->hide();
        return;
    }
    // The page that moves is the one on top: the incoming one going forward, the outgoing one back.
    QWidget* moving = forward ? in : out;
    QWidget* still = forward ? out : in;
    // On a push, showTopPage() has just hidden the outgoing page; it must show beneath the one
    // fading in.
    still->show();
    moving->show();
    moving->raise();
    auto* effect = new QGraphicsOpacityEffect(moving);
    moving->setGraphicsEffect(effect);
    // Marked before the start, so finishTransition() finds both pages whenever the animation ends.
    _transitionIn = in;
    _transitionOut = out;
    _transition->start(
        forward ? 0.0 : 1.0, forward ? 1.0 : 0.0, kPageTransition,
        [effect = QPointer(effect)](double v) {
            if (effect) effect->setOpacity(v);
        },
        curves::fastOutSlowIn, [this] { finishTransition(); });
}

void Navigator::finishTransition() {
    if (!_transitionIn && !_transitionOut) {
        _transition->stop();
        return;
    }
    // Cleared before the rest, so showTopPage() at the end handles these two pages like the others
    // and a nested call has nothing left to finish.
    QPointer<QWidget> in = std::exchange(_transitionIn, nullptr);
    QPointer<QWidget> out = std::exchange(_transitionOut, nullptr);
    _transition->stop();
    // Removing the effect deletes it and returns the page to normal painting.
    for (QWidget* w : {in.data(), out.data()})
        if (w) w->setGraphicsEffect(nullptr);
    // A page whose route is gone was kept only for its transition.
    const bool outHasRoute =
        out && std::any_of(_stack.begin(), _stack.end(), [&](const auto& r) { return r->page() == out; });
    if (out && !outHasRoute) out->deleteLater();
    showTopPage();
}

// Walks the stack from the top. With page A, modal M, page B and modal N, from bottom to top, N
// and B show while M and A are hidden.
void Navigator::showTopPage() {
    // The page under the top modals stays visible; every other page is hidden.
    QWidget* visiblePage = nullptr;
    for (auto it = _stack.rbegin(); it != _stack.rend(); ++it)
        if (!(*it)->isModal()) {
            visiblePage = (*it)->page();
            break;
        }
    bool coveredByPage = false;
    for (auto it = _stack.rbegin(); it != _stack.rend(); ++it) {
        Route* r = it->get();
        if (!r->isModal()) {
            // Both pages of a running fade must stay visible; finishTransition() calls here again
            // once they are unmarked.
            if (r->page() && r->page() != _transitionIn && r->page() != _transitionOut)
                r->page()->setVisible(r->page() == visiblePage);
            coveredByPage = true;
        } else {
            // Modals above the top page show; those beneath a later page hide with their page.
            if (r->page()) r->page()->setVisible(!coveredByPage);
            if (r->_barrier) r->_barrier->setVisible(!coveredByPage);
        }
    }
}

void Navigator::syncFrozenPages() {
    bool freeze = false;
    // Looks at the modals above the top page; one that asks for freezing is enough.
    for (auto it = _stack.rbegin(); it != _stack.rend() && (*it)->isModal(); ++it)
        freeze = freeze || (*it)->_freezesPages;
    freeze = freeze && isVisible();
    // Already in the wanted state, so callers may ask after every change without a new picture
    // being taken.
    if (freeze == bool(_frozenPages)) return;
    if (!freeze) {
        delete _frozenPages.data();
        _pages->setUpdatesEnabled(true); // and repainted whole
        return;
    }
    auto* frozen = new FrozenPages(this);
    // Sized before take(), which measures the picture by the widget's own size.
    frozen->setGeometry(rect());
    frozen->stackUnder(_overlay);
    frozen->take(SubtreePicture::paintRatio(this));
    frozen->show();
    _frozenPages = frozen;
    // Qt applies this to the pages inside too, so they cause no repaints while covered. The
    // picture is a child of the navigator, not of this container, and still paints.
    _pages->setUpdatesEnabled(false);
}

QCoro::Task<RouteResult> Navigator::showModal(QWidget* content, ModalOptions options) {
    auto* route =
        new Route(RouteSettings{options.name, std::move(options.arguments)}, content, RouteTransition::Instant);
    route->_modal = true;
    route->_barrierColor = options.barrierColor;
    route->_barrierDismissible = options.barrierDismissible;
    route->_freezesPages = options.freezesPages;
    // The coroutine runs up to its first wait at once, so the modal is on the stack when the
    // caller gets the task.
    Future<RouteResult> result = push(route);
    // Touches nothing of the navigator after the wait: its destructor ends open routes with an
    // empty result, which may arrive once it is gone.
    co_return co_await result;
}

Navigator* Navigator::of(const QWidget* widget) {
    // The widget itself counts, so a navigator finds itself; among nested ones the nearest wins.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* nav = qobject_cast<Navigator*>(const_cast<QWidget*>(w))) return nav;
    return nullptr;
}

void Navigator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A freezing modal pushed while the navigator was hidden took no picture; it is taken now.
    syncFrozenPages();
}

void Navigator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Resized before the loop, which fits the plain pages to this container.
    _pages->setGeometry(rect());
    if (_frozenPages) _frozenPages->setGeometry(rect());
    for (auto& route : _stack) {
        if (route->isModal()) layoutModal(route.get());
        else if (route->page()) route->page()->setGeometry(_pages->rect());
    }
}

} // namespace vesk::engine
