#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QSocketNotifier;

// Xlib's own names, declared here so its macros stay out of the files that include this one.
typedef struct _XDisplay Display; // NOLINT(bugprone-reserved-identifier)
union _XEvent;                    // NOLINT(bugprone-reserved-identifier)

namespace vesk::platform {

// A connection of our own to the X server, for reading other clients' windows, watching
// the root window, posting keystrokes, watching keys and taking them, apart from the
// toolkit's connection: what is selected or grabbed on one cannot clash with the toolkit, and
// closing it undoes both. Errors about windows that vanish meanwhile are expected on it and
// ignored.
class X11Connection final : public QObject {
    Q_OBJECT
public:
    // Gets every event from the event loop; it may close the connection.
    using EventHandler = std::function<void(_XEvent& event)>;

    // `watchRoot`: whether the root window's property changes are selected.
    explicit X11Connection(bool watchRoot = true);
    ~X11Connection() override;

    // Opened on first use; null without a reachable server.
    [[nodiscard]] Display* display();
    [[nodiscard]] unsigned long atom(const char* name);
    [[nodiscard]] unsigned long root();

    // The property as 32-bit items (CARDINAL, WINDOW, ATOM, …); empty when it is missing.
    [[nodiscard]] std::vector<unsigned long> longs(unsigned long window, const char* property, unsigned long type,
                                                   long maxItems = 1 << 20);
    // The same, nothing when the property is missing (or of another type), so an empty
    // list tells itself apart.
    [[nodiscard]] std::optional<std::vector<unsigned long>> longsIfPresent(unsigned long window, const char* property,
                                                                           unsigned long type, long maxItems = 1 << 20);
    [[nodiscard]] bool windowExists(unsigned long window);
    // Round trip; true when no request on this connection since the last check failed.
    [[nodiscard]] bool syncWithoutErrors();
    void setEventHandler(EventHandler handler) { _handler = std::move(handler); }
    // Events a round trip has read wait in the library's queue, where the socket no longer
    // shows them: call this after one outside the event handler.
    void drainSoon();

signals:
    // A property of the root window changed, from the event loop.
    void rootPropertyChanged(unsigned long atom);

private:
    void drain();

    bool _watchRoot;
    EventHandler _handler;
    Display* _display = nullptr;
    bool _opened = false;
    bool _errorSeen = false;
    QPointer<QSocketNotifier> _notifier;
    bool _drainPosted = false;
};

namespace x11 {
// A client message to the root window, as EWMH asks for window-manager requests.
void sendToRoot(Display* dpy, unsigned long window, unsigned long type, long l0, long l1, long l2, long l3);
// A window's property as 32-bit items of `type` (AnyPropertyType: any); empty when it is missing.
[[nodiscard]] std::vector<unsigned long> longs(Display* dpy, unsigned long window, unsigned long property,
                                               unsigned long type, long maxItems);
// Nothing when it is missing.
[[nodiscard]] std::optional<std::vector<unsigned long>> longsIfPresent(Display* dpy, unsigned long window,
                                                                       unsigned long property, unsigned long type,
                                                                       long maxItems);
} // namespace x11

} // namespace vesk::platform
