#pragma once

#include "app/config/components/glass_input_border.h"
#include "app/config/components/glass_value.h"
#include "engine/text_layout.h"

#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;

namespace vesk {

class VeskIcon;
class VeskText;

// The form field of the sign-in and dashboard screens: a text field on the field glass with a
// label that floats into a notch in the top edge, an optional icon at the start, an eye that shows
// a password, and the validator's message under it in red.
class CustomTextField : public QWidget {
    Q_OBJECT
public:
    enum class FloatingLabelBehavior { automatic, always, never };
    using Validator = std::function<std::optional<QString>(const QString& value)>;

    struct Params {
        QString initialValue;
        QString labelText;
        QString hintText;
        QString prefixIcon; // an icon file of the asset folder
        double prefixIconSize = 20;
        bool enabled = true;
        bool autofocus = false;
        bool obscureText = false;
        bool isPassword = false;
        Qt::InputMethodHints keyboardType = Qt::ImhNone;
        std::optional<engine::TextStyle> style;
        std::optional<engine::TextStyle> hintStyle;
        std::optional<QColor> fillColor; // laid under the glass; none: the glass alone
        double borderRadius = 14; // below 20 the glass keeps the field's 14
        std::optional<QMargins> contentPadding;
        int maxLines = 1; // more: a text area that high; 0: a text area filling the field's height
        Validator validator;
        std::function<void(const QString&)> onChanged;
        std::function<void(const QString&)> onFieldSubmitted;
        FloatingLabelBehavior floatingLabelBehavior = FloatingLabelBehavior::automatic;
        std::optional<QSize> suffixIconConstraints;
        std::optional<QSize> minimumSize;
        std::optional<QSize> maximumSize;
    };
    static constexpr std::chrono::milliseconds kFloat{220};

    explicit CustomTextField(Params params, QWidget* parent = nullptr);
    ~CustomTextField() override;

    [[nodiscard]] QString text() const;
    void setText(const QString& text);
    // The editor: a line edit, or a text area when more than one line is asked for.
    [[nodiscard]] QWidget* editor() const { return _editor; }
    [[nodiscard]] QLineEdit* lineEdit() const { return _line; }
    [[nodiscard]] QWidget* box() const { return _box; }

    // Runs the validator: stores and shows its message and returns it; none when it passes or
    // there is no validator.
    std::optional<QString> validate();
    [[nodiscard]] const std::optional<QString>& errorText() const { return _errorText; }
    [[nodiscard]] bool isObscured() const { return _obscureText; }
    [[nodiscard]] QWidget* visibilityToggle() const { return _eye; }
    [[nodiscard]] QString visibilityIcon() const;
    [[nodiscard]] double glassRadius() const { return _radius; }
    [[nodiscard]] const std::optional<QColor>& fillColor() const { return _params.fillColor; }
    [[nodiscard]] VeskIcon* prefixIcon() const { return _prefix; }
    [[nodiscard]] GlassFieldFrame* frame() const { return _frame; }
    // 0 resting inside the field, 1 floating in the top edge.
    [[nodiscard]] double labelFloat() const { return _float.value(); }
    [[nodiscard]] std::optional<LabelGap> labelGap() const;
    // The hint as it is drawn: in `hintStyle`, else bodyMedium at 60 % of onSurface; none while
    // hidden (there is text, or the label still rests where the hint would be).
    [[nodiscard]] std::optional<engine::TextStyle> shownHintStyle() const;
    // The label as drawn at float t (0 resting in the field, where it stands for the hint and
    // takes the hint's look; 1 floating).
    [[nodiscard]] engine::TextStyle labelStyleAt(double t) const;
    [[nodiscard]] const QString& hintText() const { return _params.hintText; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _togglePasswordVisibility();
    void _onFocusChange();
    void recheck();
    [[nodiscard]] QString spokenHint() const;
    void paintLabel(QPainter& painter, const QRectF& box) const;
    void paintHint(QPainter& painter, const QRectF& box) const;
    [[nodiscard]] engine::TextStyle hintStyle() const;
    [[nodiscard]] QRectF restingLabelBox(const QRectF& box) const;

    Params _params;
    bool _obscureText;
    std::optional<QString> _errorText;
    double _radius;
    QMargins _padding;
    QWidget* _box = nullptr;
    QWidget* _editor = nullptr;
    QLineEdit* _line = nullptr;
    QPlainTextEdit* _area = nullptr;
    VeskIcon* _prefix = nullptr;
    QWidget* _eye = nullptr;
    VeskIcon* _eyeIcon = nullptr;
    VeskText* _error = nullptr;
    GlassFieldFrame* _frame = nullptr;
    GlassValue _float;
    bool _focusedOnce = false;
};

} // namespace vesk
