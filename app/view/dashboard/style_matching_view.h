#pragma once

#include "app/view_model/controllers/dashboard/style_matching_controller.h"
#include "app/view_model/controllers/session/session_controller.h"

#include "app/config/components/glass_control.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <vector>

class QHBoxLayout;

namespace vesk {

class GlassChip;
class GlassFieldSurface;
class GlassToggle;
class SidewaysScrollArea;
class VeskText;

// The overlapping application icons of a category: white 32 px circles, each 24 px right of the
// one before, in a box (n - 1) x 24 + 32 wide (0 without icons) and 32 high.
class AppIconStack : public QWidget {
    Q_OBJECT
public:
    static constexpr double kIcon = 32;
    static constexpr double kStep = 24;

    explicit AppIconStack(std::vector<QString> icons, QWidget* parent = nullptr);
    [[nodiscard]] static double widthFor(int count);
    [[nodiscard]] const std::vector<QString>& icons() const { return _icons; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QString> _icons;
};

// How a style looks in a kind of application: a message bubble, a team-chat message or an
// e-mail, its text fading out where the e-mail overflows.
class StylePreview : public QWidget {
    Q_OBJECT
public:
    enum class Kind { bubble, teamChat, email };
    StylePreview(Kind kind, QString text, QWidget* parent = nullptr);

    [[nodiscard]] Kind kind() const { return _kind; }
    [[nodiscard]] const QString& text() const { return _text; }
    // Whether the e-mail's text runs past the box, and so fades out.
    [[nodiscard]] bool overflows() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintBubble(QPainter& p, const QRectF& box) const;
    void paintTeamChat(QPainter& p, const QRectF& box) const;
    void paintEmail(QPainter& p, const QRectF& box) const;
    [[nodiscard]] QRectF emailTextBox() const;

    Kind _kind;
    QString _text;
};

// One style of a category: 280 x 250 on the field's glass, focused when selected, a check or an
// empty circle, the name, the description and the preview. Inert (no hand cursor, no input)
// while style matching is off.
class StyleOptionCard : public GlassControl {
    Q_OBJECT
public:
    static constexpr QSize kSize{280, 250}; // of the glass
    static constexpr double kRadius = 16;
    static constexpr double kInertOpacity = 0.5;
    // The card's own room around its glass, for the rim of any state: the glass is drawn in
    // the card, and a row around it would cut what reached beyond.
    [[nodiscard]] static QMargins glassRoom();

    StyleOptionCard(StyleOption option, QString category, QWidget* parent = nullptr);

    void setSelected(bool selected);
    void setTappable(bool tappable);
    [[nodiscard]] bool isSelected() const { return _selected; }
    [[nodiscard]] bool isTappable() const { return isEnabled(); }
    // 1, or kInertOpacity while inert.
    [[nodiscard]] double contentOpacity() const;
    [[nodiscard]] const StyleOption& option() const { return _option; }
    [[nodiscard]] GlassFieldSurface* surface() const { return _surface; }
    [[nodiscard]] StylePreview* preview() const { return _preview; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Only the glass takes a click, not the room around it.
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;
    // The selection follows the settings, not the click.
    void nextCheckState() override {}

private:
    StyleOption _option;
    bool _selected = false;
    GlassFieldSurface* _surface;
    QWidget* _content;
    QWidget* _mark;
    StylePreview* _preview;
};

// The dashboard's style matching tab: style matching on or off, the category chips, the info
// panel and one card per style, through the StyleMatchingController.
class StyleMatchingView : public QWidget {
    Q_OBJECT
public:
    StyleMatchingView(StyleMatchingController* controller, SessionController* session, QWidget* parent = nullptr);

    [[nodiscard]] GlassToggle* toggle() const { return _toggle; }
    [[nodiscard]] const std::vector<GlassChip*>& chips() const { return _chips; }
    [[nodiscard]] const std::vector<StyleOptionCard*>& cards() const { return _cards; }
    [[nodiscard]] SidewaysScrollArea* cardScroll() const { return _cardScroll; }
    [[nodiscard]] AppIconStack* infoIcons() const { return _icons; }
    [[nodiscard]] VeskText* infoLine() const { return _infoLine; }

    // The category's info line, icons and preview kind.
    struct CategoryLook {
        QString infoLine;
        std::vector<QString> icons;
        StylePreview::Kind preview;
    };
    [[nodiscard]] static CategoryLook lookOf(const QString& category);

private:
    void refresh();
    void buildCategory(const QString& category);

    QPointer<StyleMatchingController> _controller;
    QPointer<SessionController> _session;
    GlassToggle* _toggle = nullptr;
    std::vector<GlassChip*> _chips;
    std::vector<VeskText*> _chipTexts;
    QHBoxLayout* _iconSlot = nullptr;
    AppIconStack* _icons = nullptr;
    VeskText* _infoLine = nullptr;
    QHBoxLayout* _cardRow = nullptr;
    SidewaysScrollArea* _cardScroll = nullptr;
    std::vector<StyleOptionCard*> _cards;
    QString _builtCategory;
    bool _built = false;
};

} // namespace vesk
