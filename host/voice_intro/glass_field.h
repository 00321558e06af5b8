#pragma once

#include "engine/caret_blink.h"

#include "host/glass/glass_recipe.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace vesk::engine {
class OuterLayer;
}

namespace vesk::host {

// What the intro's views ask of one glass text field; given anew on every update.
struct GlassField {
    enum class Style { Solid, Search };

    QString placeholder;
    // The model field the text mirrors: read on every update, written on every edit.
    std::function<QString()> text;
    std::function<void(const QString&)> setText;
    // Takes the keyboard focus 0.25 s after creation.
    bool autofocus = false;
    // Return, when onReturnNext is not set.
    std::function<void()> onSubmit;
    // An icon of the intro's icon folder at the leading edge; an unknown name shows none.
    QString icon;
    Style style = Style::Solid;
    double trailingInset = 16;
    // Return; true moves the focus to the next intro field.
    std::function<bool()> onReturnNext;
    // Up (−1) and down (+1); without it the arrows are the field's own.
    std::function<void(int step)> onMove;
    // True when the field gains the focus, false when its editing ends.
    std::function<void(bool focused)> onFocus;
};

class VoiceIntroModel;

// A field whose text mirrors one text of the intro's model (which may go first).
[[nodiscard]] GlassField modelBoundField(const QString& placeholder, VoiceIntroModel& model,
                                         const QString& (VoiceIntroModel::*get)() const,
                                         void (VoiceIntroModel::*set)(const QString&));

// The glass's look around a field, painted behind it.
struct GlassFieldLook {
    GlassRecipe recipe = GlassRecipe::field();
    double cornerRadius = 14;
    double em = 15;
};

// The intro's single-line text field: Qt's caret hidden and ours painted in the style's colour,
// its placeholder in a font of its own, Return, the arrows and Tab handed to its container.
class CaretTextField final : public QLineEdit {
    Q_OBJECT
public:
    explicit CaretTextField(QWidget* parent = nullptr);

    QColor caretColor{3, 79, 70};
    [[nodiscard]] bool caretShown() const { return _caret.visible(); }
    QString placeholder;
    QFont placeholderFont;
    QColor placeholderColor;

signals:
    void onFocus(bool focused);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    engine::CaretBlink _caret{[this] { update(); }};
};

// Holds the field and its icon, draws the caller's glass behind them, and plays the part of the
// field's delegate: the key commands, writing edits through, moving the focus in reading order.
class GlassFieldContainer final : public QWidget {
    Q_OBJECT
public:
    enum class Command { InsertNewline, MoveUp, MoveDown, InsertTab, InsertBacktab };
    static constexpr std::chrono::milliseconds kAutofocusDelay{250};

    GlassFieldContainer(GlassField field, GlassFieldLook look, QString iconFolder, QWidget* parent = nullptr);

    // A new value: later key commands and edits use it; the model's text goes in when it differs.
    void apply(GlassField field);
    [[nodiscard]] CaretTextField* field() const;
    [[nodiscard]] bool hasIcon() const { return !_iconPath.isEmpty(); }
    // Where the text starts and ends inside the container.
    [[nodiscard]] double leadingInset() const { return hasIcon() ? 14 + 15 + 10 : 16; }
    // The glass's focus glow, 0…1.
    void setGlassFocus(double focus);
    [[nodiscard]] double glassFocus() const { return _focus; }

    // Handles one text command; false leaves it to the field.
    bool command(Command command);
    // Moves the focus from `control` to the intro field `step` places away in reading order,
    // round from the last to the first when `wrap`; false when it went nowhere.
    static bool moveFocus(QWidget* control, int step, bool wrap = true);
    // The intro fields under `root` in tree order; fields that take no input are left out.
    [[nodiscard]] static QList<CaretTextField*> fields(QWidget* root);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void attachLayer();
    void placeField();

    GlassField _parent;
    GlassFieldLook _look;
    QByteArray _recipeKey;
    QString _iconPath;
    QColor _iconColor;
    double _focus = 0;
    engine::OuterLayer* _layer = nullptr;
};

} // namespace vesk::host
