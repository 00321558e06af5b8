#pragma once

#include "engine/text_layout.h"

#include <QColor>
#include <QString>
#include <QWidget>

class QBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;

namespace vesk {

class GlassButton;
class GlassFieldSurface;
class VeskText;

// What the help and account-deletion dialogs share: their frame's size, the header with its
// close button, the scrolling body, the bar under a hairline and the borderless fields on glass.
namespace support_dialog {

inline constexpr int kWidth = 540;
inline constexpr int kMaxHeight = 700;
inline constexpr double kRadius = 28;
inline constexpr int kInset = 24;
inline const QColor kGrey = QColor::fromRgba(0xFF757575);
inline const QColor kHeading = QColor::fromRgba(0xFF1A1A1A);
inline const QColor kHairline = QColor::fromRgba(0xFFE8E8E8);
inline const QColor kRed = QColor::fromRgba(0xFFE53935);

// The small headline, weight 800, black, letter spacing -0.8.
[[nodiscard]] engine::TextStyle titleStyle();
// Grey body text with line height 1.5.
[[nodiscard]] engine::TextStyle introStyle();
// The small title, weight 600, near black: a section's label.
[[nodiscard]] engine::TextStyle labelStyle();
// Small text at weight 500 in a colour.
[[nodiscard]] engine::TextStyle noteStyle(const QColor& color);

// The title at the left and a small clear close button at the right, which closes the dialog.
[[nodiscard]] QWidget* header(VeskText* title, GlassButton** closeButton);
// A bar under a 0.5 px hairline, its content inset by 24.
class BottomBar : public QWidget {
public:
    explicit BottomBar(QWidget* parent = nullptr);
    [[nodiscard]] QBoxLayout* row() const { return _row; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QBoxLayout* _row;
};
// A scroll area without frame or background, holding `body`, as tall as the body wants (its
// dialog's height bounds it).
[[nodiscard]] QScrollArea* scrolling(QWidget* body);
// A borderless multi-line field of 4 to 5 lines in the field's glass, radius 14, padding 16.
[[nodiscard]] GlassFieldSurface* textArea(QPlainTextEdit* editor, const QString& hint);
// A borderless one-line field in the field's glass, radius 14, padding 16 by 12.
[[nodiscard]] GlassFieldSurface* lineField(QLineEdit* editor, const QString& hint);
// A note box: tint at 5 %, radius 8, padding 12 by 10, a 16 px icon and the text.
class NoteBox : public QWidget {
public:
    NoteBox(const QString& icon, const QString& text, const QColor& color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _color;
};

} // namespace support_dialog
} // namespace vesk
