#pragma once

#include "app/config/components/glass_dialog.h"
#include "engine/text_layout.h"

#include "app/config/components/glass_control.h"
#include "app/config/theme/vesk_theme.h"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QLayout;
class QScrollArea;
class QVBoxLayout;

namespace vesk {

class CustomTextField;
class GlassButton;

// Colours and text styles the dashboard's tabs share.
struct TabLook {
    QColor page = QColor::fromRgba(0xFFFAF9F6);
    QColor grey = QColor::fromRgba(0xFF757575);
    QColor ink = QColor::fromRgba(0xFF1A1A1A); // near-black body text
    QColor line = QColor::fromRgba(0xFFE8E8E8);
    QColor hover = QColor::fromRgba(0xFFF5F5F5);
    QColor green = QColor::fromRgba(0xFF4CAF50);
    QColor teal = QColor::fromRgba(brandTeal());
    double lineWidth = 0.8;
    double padding = 40; // around each tab's column
};
[[nodiscard]] const TabLook& tabLook();
// The tab's title: the medium headline, weight 800, letter spacing -1.2.
[[nodiscard]] engine::TextStyle tabTitleStyle();
// Grey body text with line height 1.5 under a title.
[[nodiscard]] engine::TextStyle tabDescriptionStyle();

// A tab's page: one scrolling column on the page colour, 40 px inside; `column` gets the content.
[[nodiscard]] QScrollArea* makeTabPage(QWidget* owner, QVBoxLayout** column);

// A flat icon button: the tinted icon alone, a hand cursor, no hover or press look.
class FlatIconButton : public GlassControl {
    Q_OBJECT
public:
    FlatIconButton(QString icon, double size, QColor color, QString accessibleName, QWidget* parent = nullptr);

    void setIcon(const QString& icon, const QColor& color);
    [[nodiscard]] const QString& iconPath() const { return _icon; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _icon;
    double _size;
    QColor _color;
};

// A kit button that runs `action` when pressed.
// Medium, a pill; clear or teal, with the label in `ink` when given.
[[nodiscard]] GlassButton* makeGlassButton(QString label, QString icon, bool solid, std::function<void()> action,
                                           std::optional<QColor> ink = std::nullopt);

// The parts of the tabs' editor dialogs: the title row (with a close icon when asked), a field,
// and the Cancel and save buttons at the right.
[[nodiscard]] QLayout* editorTitleRow(QWidget* dialog, const QString& title, bool closeIcon);
// A one-line field saves on Return while the save button is enabled.
[[nodiscard]] CustomTextField* editorField(const QString& hint, const QString& text, bool autofocus, int maxLines = 1);
[[nodiscard]] QLayout* editorButtons(QWidget* dialog, const QString& saveLabel, std::function<void()> save);
// The editor's column in a dialog of radius 24.
[[nodiscard]] QWidget* editorDialog(QWidget* column);

// Asks through the confirmation dialog and runs `confirmed` only when the answer is yes and the
// owner is still shown.
void confirmThen(QWidget* owner, QString title, QString message, std::function<QCoro::Task<void>()> confirmed,
                 const char* what);

// Shows a dialog without waiting for its result.
void showDialog(QWidget* context, VeskDialogBuilder builder, const char* what);

} // namespace vesk
