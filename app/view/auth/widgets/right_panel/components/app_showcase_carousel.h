#pragma once

// The sign-in panel's showcase: text "dictated" into six mock windows one after the other,
// above a mock pill and a mock dock. Decoration only. Every frame is a function of the time
// since the carousel began, laid out as data that painting and tests both read.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <vector>

class QPainter;

namespace vesk {

enum class ShowcaseWindow { chat, mail, page, note, code, document };

struct ShowcaseApp {
    QString logo; // under the asset folder
    QString text; // all that is dictated into the window
    ShowcaseWindow window;
};

// The six apps, in showcase order.
[[nodiscard]] const std::vector<ShowcaseApp>& showcaseApps();

// Where a cycle stands `t` ms after it began.
struct ShowcaseMoment {
    double enter = 0;
    double exit = 0;
    QString visibleText;
    bool typing = false;
    bool listening = false;
    double offsetX = 0;  // px
    double rotation = 0; // radians about the window's centre
    double opacity = 0;
};
[[nodiscard]] ShowcaseMoment showcaseMomentAt(double t, const QString& text);

// The code window's two lines: the first two of the visible text, a missing one empty.
struct CodeLines {
    QString first;
    QString second;
    int caretLine = -1; // -1: no caret
};
[[nodiscard]] CodeLines codeWindowLines(const QString& visible, bool typing);

// The mock dictation pill at one moment; rectangles relative to its top-left corner.
struct MockPillLook {
    QSizeF size;
    double barsOpacity = 0; // the bars cross-fade with the dots
    std::vector<QRectF> bars;
    struct Dot {
        QRectF rect;
        double opacity = 0;
    };
    std::vector<Dot> dots;
};
// `phase` is the pill's 1300 ms loop, 0..1.
[[nodiscard]] MockPillLook mockPillLook(bool compact, double barsOpacity, double phase);
void paintMockPill(QPainter& painter, QPointF topLeft, const MockPillLook& look);

struct DockItem {
    QRectF logo; // unscaled
    double scale = 1;
    double dotOpacity = 0;
    QRectF dot;
    bool loaded = false; // false: painted as a grey square
};
struct DockLook {
    QRectF panel;
    std::vector<DockItem> items;
};

struct ShowcaseFrame {
    int appIndex = 0;
    double t = 0; // ms into the current cycle
    ShowcaseMoment moment;
    QRectF windowArea;
    QRectF window; // the mock window at rest, before it is moved and tilted
    QRectF pill;
    MockPillLook pillLook;
    DockLook dock;
};

// A dock logo's file rendered at the pixel ratio; null when it cannot be loaded.
[[nodiscard]] QImage showcaseLogo(const QString& file, double devicePixelRatio);

class AppShowcaseCarousel {
public:
    static constexpr std::chrono::milliseconds kCycle{4600};
    static constexpr std::chrono::milliseconds kPillCycle{1300};
    static constexpr QSizeF kWindowSize{400, 264};

    // Begins at `startedAt` on the scheduler's clock; the logos are read from `assetFolder`
    // (empty: the default one).
    explicit AppShowcaseCarousel(std::chrono::milliseconds startedAt, std::vector<ShowcaseApp> apps = showcaseApps(),
                                 const QString& assetFolder = {});

    [[nodiscard]] ShowcaseFrame frame(const QRectF& area, std::chrono::milliseconds now) const;
    void paint(QPainter& painter, const QRectF& area, std::chrono::milliseconds now) const;
    // What looks different at `to` than at `from` (and anywhere the window passed between):
    // the pixels to paint again, in the painter's logical coordinates.
    [[nodiscard]] QRegion changed(const QRectF& area, std::chrono::milliseconds from,
                                  std::chrono::milliseconds to) const;
    // Everything the showcase can paint in `area`.
    [[nodiscard]] QRegion bounds(const QRectF& area) const;

private:
    void paintWindow(QPainter& painter, const ShowcaseFrame& frame) const;

    std::chrono::milliseconds _startedAt;
    std::vector<ShowcaseApp> _apps;
    // The window with its shadow as last painted, on the device's grid where it rests (`_layerPhase`
    // is the fraction of a device pixel its corner lies off it): it changes only while text is typed.
    mutable QImage _layer;
    mutable int _layerApp = -1;
    mutable double _layerScale = 0;
    mutable QPointF _layerPhase;
    mutable QString _layerText;
    mutable bool _layerTyping = false;
    mutable QRectF _layerTextArea; // in the window's coordinates
};

// One mock window filling `rect`, with `text` dictated so far. Answers the dictated text's box.
QRectF paintShowcaseWindow(QPainter& painter, const QRectF& rect, ShowcaseWindow window, const QString& text,
                         bool typing);

// The names the mock windows show.
namespace showcase_names {
inline constexpr const char* kChatContact = "Maya";
inline constexpr const char* kMailRecipient = "Jordan Blake";
inline constexpr const char* kMailGreeting = "Jordan";
inline constexpr const char* kMailSender = "Alex";
} // namespace showcase_names

} // namespace vesk
