#pragma once

#include "engine/text_layout.h"
#include "host/pill/status_hud_model.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace vesk::host {

class MicLevelModel;

// What the pill draws, copied from the state model: the view keeps the scene it shows and
// the one that leaves while the content changes.
struct PillScene {
    PillPhase phase = PillPhase::Idle;
    bool dark = false;
    PillState state;

    [[nodiscard]] static PillScene from(const StatusHUDModel& model, bool dark);
};

// Which view the surface shows.
enum class PillContentKind { Compact, HoverCard, SignInCard, CompactNotice, NoticeCard, TranscriptCard };

// What a click on an item runs.
enum class PillControl { None, Pill, Action, SecondaryAction, Dismiss, PasteLast, OpenDashboard };

// One drawn element, placed in the surface's coordinates.
struct PillItem {
    enum class Kind { Text, Glyph, Symbol, AppIcon, Pulse, Dots, ProgressFill, KeyCap, Button, Transcript };
    enum class ButtonLook { Capsule, Icon, Dismiss };

    Kind kind = Kind::Text;
    QRectF rect;
    // Text, Transcript: the text as shown (cut when it does not fit) and as given.
    QString text;
    QString fullText;
    engine::TextStyle style;
    int maxLines = 1;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    // Glyph, Symbol, Dots, ProgressFill, KeyCap: colour; Symbol, Button: symbol name.
    QColor color;
    QString symbol;
    QString fallbackSymbol; // drawn when there is no icon for `symbol`
    double glyphSize = 0;   // Glyph: the mark's height; Symbol: its size centred in `rect` (0: all of it)
    double scale = 1;
    std::optional<QColor> glow;
    // Symbol: enters and leaves scaled from half its size around its centre while it fades.
    bool popsIn = false;
    QList<QColor> colors;
    // Button
    PillControl control = PillControl::None;
    ButtonLook look = ButtonLook::Capsule;
    bool prominent = false;
    bool enabled = true;
    QString help;
    // Transcript: the laid-out height and whether it scrolls in its 104-point viewport.
    double contentHeight = 0;
    bool scrolls = false;
};

// The surface's content at one size: its kind, size, corner radius and items.
struct PillContent {
    PillContentKind kind = PillContentKind::Compact;
    QSizeF size;
    double radius = 9;
    std::vector<PillItem> items;

    // The enabled control under a point of the surface (buttons first, then the pill).
    [[nodiscard]] PillControl controlAt(QPointF point) const;
    [[nodiscard]] const PillItem* find(PillItem::Kind kind) const;
    [[nodiscard]] const PillItem* button(PillControl control) const;
};

// The layout of every phase and card, as plain functions of the scene.
struct PillLayout {
    static constexpr double compactPadding = 12;
    static constexpr double cardMargin = 14;
    static constexpr double cardWidth = 300;
    static constexpr double hoverCardWidth = 272;
    static constexpr double compactNoticeMaxWidth = 420;
    static constexpr double transcriptViewport = 104;
    static constexpr double transcriptTrailingRoom = 20;

    [[nodiscard]] static PillContentKind kindOf(const PillScene& scene);
    // The compact pill's width in that phase.
    [[nodiscard]] static double compactWidth(const PillScene& scene);
    [[nodiscard]] static double cornerRadius(const PillScene& scene);
    // Lays the content out at its own size, or a compact pill at `surface` (a size it is
    // animating through).
    [[nodiscard]] static PillContent layout(const PillScene& scene, std::optional<QSizeF> surface = std::nullopt);

    // The transcript's block height at the card's inner width: its lines with 2 points
    // between them, rounded up.
    [[nodiscard]] static double transcriptHeight(const QString& text, double width);
    [[nodiscard]] static engine::TextStyle transcriptStyle(const QColor& color);
};

} // namespace vesk::host
