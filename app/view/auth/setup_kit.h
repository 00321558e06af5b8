#pragma once

// The pieces every page of the guided setup is made of: the statistics of the practice
// dictations, the key names as the caps show them, the brand mark, the text styles, the frame
// with its progress bar and language pill, the buttons, the card and the lit key caps.

#include "app/config/components/glass_button.h"
#include "app/models/setup_stats.h"
#include "app/config/components/glass_chip.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/glass_value.h"
#include "engine/text_layout.h"
#include "engine/ticker.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace vesk {

class GlassLayer;
class SessionController;
class VeskIcon;
class VeskText;

// --- KeySpec

// A stored dictation-key name as the key caps and running text show it.
struct KeySpec {
    QString glyph; // may be empty
    QString label;
    QString side; // "left", "right" or empty

    // "super (right)", or the label alone without a side.
    [[nodiscard]] QString inlineText() const;
    // Lower-cased; the side from the "_left"/"_right" suffix; every "_left" and "_right" removed
    // from the base; an empty base reads "key".
    [[nodiscard]] static KeySpec of(const QString& name);

    friend bool operator==(const KeySpec&, const KeySpec&) = default;
};

// --- VeskMark

// The three-bar brand mark, size high and size × 3.571 / 3.866 wide.
class VeskMarkPainter {
public:
    explicit VeskMarkPainter(QColor color) : _color(color) {}
    void paint(QPainter& painter, const QSizeF& size) const;
    // Only a colour change repaints.
    [[nodiscard]] bool shouldRepaint(const VeskMarkPainter& old) const { return old._color != _color; }
    [[nodiscard]] QColor color() const { return _color; }
    [[nodiscard]] static QSizeF sizeFor(double height);

private:
    QColor _color;
};

class VeskMark : public QWidget {
    Q_OBJECT
public:
    VeskMark(double size, QColor color, QWidget* parent = nullptr);
    void setColor(QColor color);
    [[nodiscard]] QColor color() const { return _painter.color(); }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _size;
    VeskMarkPainter _painter;
};

// --- SetupText

// The setup pages' text styles.
struct SetupText {
    static constexpr uint32_t kGrey = 0xFF757575;
    static constexpr uint32_t kTeal = 0xFF2E9E8F;

    [[nodiscard]] static engine::TextStyle title(double size = 30);
    [[nodiscard]] static engine::TextStyle body(QColor color = Qt::black, double height = 1.5, double size = 15,
                                                int weight = 500);
    // The body style by size first, as the practice pages name theirs.
    [[nodiscard]] static engine::TextStyle at(double size, int weight = 500, QColor color = Qt::black,
                                              double height = 1.5);
    [[nodiscard]] static engine::TextStyle serif(double size, QColor color = Qt::black);
    [[nodiscard]] static engine::TextStyle eyebrow();
};

// --- Layouts

// A column (a row) without margins or spacing, the column with `margins`, set on `w` when given.
QVBoxLayout* setupColumn(QWidget* w, const QMargins& margins = {});
QHBoxLayout* setupRow(QWidget* w = nullptr);

// --- SetupProgressBar

// The setup's progress, 5 high: each page's bar grows in 700 ms from where the bar shown before it
// stood, over the whole run.
class SetupProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kGrow{700};

    explicit SetupProgressBar(double progress, QWidget* parent = nullptr);

    void setProgress(double progress);
    [[nodiscard]] double progress() const { return _progress; }
    // The fill's share of the width as painted, 0.02 .. 1.
    [[nodiscard]] double value() const { return _v; }
    [[nodiscard]] double from() const { return _from; }
    // The progress of the bar shown last in this run; none before the first.
    [[nodiscard]] static std::optional<double> lastShown();
    [[nodiscard]] QSize sizeHint() const override { return {200, 5}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void runTo(double progress);

    double _progress;
    double _from;
    double _v;
    engine::Animation _animation;
};

// --- Buttons and card

// The page's main action: large clear glass, a pill. A page disables it while it has no action.
class SetupPrimaryButton : public GlassButton {
    Q_OBJECT
public:
    explicit SetupPrimaryButton(QString label, std::optional<double> width = std::nullopt, QWidget* parent = nullptr);
};

// The bottom bar's back chip.
class SetupBackButton : public GlassChip {
    Q_OBJECT
public:
    explicit SetupBackButton(QString label, QWidget* parent = nullptr);
};

// A flat grey text button, as small as its text, optionally underlined.
class SetupQuietButton : public GlassControl {
    Q_OBJECT
public:
    SetupQuietButton(QString label, bool underline = false, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] engine::TextStyle labelStyle() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _underline;
};

// White panel glass, radius 24, 18 inside on every side.
class SetupCard : public GlassPanel {
    Q_OBJECT
public:
    explicit SetupCard(QWidget* child, QWidget* parent = nullptr);
};

// --- Key caps

// The lit look of a key, one number t from 0 (at rest) to 1 (pressed) that runs in 140 ms on an
// ease-out; a key first shown pressed starts lit.
class KeyLight {
public:
    static constexpr std::chrono::milliseconds kRun{140};
    KeyLight(bool pressed, std::function<void()> onChange);
    void setPressed(bool pressed);
    [[nodiscard]] bool isPressed() const { return _pressed; }
    [[nodiscard]] double t() const { return _t.value(); }

private:
    bool _pressed;
    GlassValue _t;
};

// A key cap that lights up while its key is held: glyph, label and side in a column on glass
// blending from the button's look to the lit key's, shrinking by 4 % when lit.
class SetupKeycap : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString spokenText READ spokenText)
public:
    SetupKeycap(KeySpec spec, bool pressed, double size = 84, QWidget* parent = nullptr);

    void setSpec(KeySpec spec);
    void setPressed(bool pressed);
    [[nodiscard]] const KeySpec& spec() const { return _spec; }
    // "ctrl (right) key", lit or not.
    [[nodiscard]] QString spokenText() const;
    [[nodiscard]] double t() const { return _light.t(); }
    [[nodiscard]] double scale() const { return 1 - 0.04 * t(); }
    [[nodiscard]] double cornerRadius() const { return 0.21 * _size; }
    [[nodiscard]] GlassRecipePtr recipe() const;
    // The cap's box: size high, 1.35 × size wide past 6 characters of label.
    [[nodiscard]] static QSizeF boxFor(const KeySpec& spec, double size);
    // The glyph's, label's and side's styles at t.
    [[nodiscard]] engine::TextStyle glyphStyle() const { return glyphStyle(_size, t()); }
    [[nodiscard]] engine::TextStyle labelStyle() const { return labelStyle(_size, t()); }
    [[nodiscard]] engine::TextStyle sideStyle() const { return sideStyle(_size, t()); }
    [[nodiscard]] static engine::TextStyle glyphStyle(double size, double t);
    [[nodiscard]] static engine::TextStyle labelStyle(double size, double t);
    [[nodiscard]] static engine::TextStyle sideStyle(double size, double t);
    // The cap at t in `box` (its glass, then its column), scaled about the box's centre.
    static void paintGlass(QPainter& painter, const QRectF& box, double size, double t);
    static void paintContent(QPainter& painter, const QRectF& box, const KeySpec& spec, double size, double t);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed();

    KeySpec _spec;
    double _size;
    KeyLight _light;
    GlassLayer* _glass = nullptr;
};

// A key named inside a sentence, lit like the cap; 5 px clear on each side.
class InlineKeyChip : public QWidget {
    Q_OBJECT
    // The sentence it stands in reads it.
    Q_PROPERTY(QString label READ label)
public:
    InlineKeyChip(QString label, bool pressed, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    [[nodiscard]] const QString& label() const { return _label; }
    void setPressed(bool pressed);
    [[nodiscard]] double t() const { return _light.t(); }
    [[nodiscard]] GlassRecipePtr recipe() const;
    [[nodiscard]] engine::TextStyle labelStyle() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed();
    [[nodiscard]] QRectF chipRect() const;

    QString _label;
    KeyLight _light;
    GlassLayer* _glass = nullptr;
};

// --- Language pill and shell

// The dictation language at the right of the top bar; opens the language dialog.
class SetupLanguagePill : public GlassChip {
    Q_OBJECT
public:
    // `session` null: the root view's.
    explicit SetupLanguagePill(SessionController* session = nullptr, QWidget* parent = nullptr);

    // "Auto-detect" for "auto" and for a code the language list does not hold.
    [[nodiscard]] static QString textFor(const QString& code);
    [[nodiscard]] QString text() const;
    // Opens the language dialog over the window.
    void open();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    SessionController* session() const;

    QPointer<SessionController> _session;
    QWidget* _row = nullptr;
    VeskIcon* _sparkle = nullptr;
    VeskText* _flag = nullptr;
    VeskText* _text = nullptr;
};

// The top bar: pressing and dragging on it moves the window.
class SetupDragArea : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// The frame of a setup page: the gradient, the top bar with the progress and the language, the
// page, and the bottom bar with the back chip (`back`) and an optional trailing action.
class SetupShell : public QWidget {
    Q_OBJECT
public:
    struct Params {
        double progress = 0;
        QWidget* child = nullptr;
        QString backLabel = QStringLiteral("Back");
        QWidget* trailing = nullptr;
        SessionController* session = nullptr; // the language pill's; null: the root view's
    };
    explicit SetupShell(Params params, QWidget* parent = nullptr);

    [[nodiscard]] SetupProgressBar* progressBar() const { return _bar; }
    [[nodiscard]] SetupLanguagePill* languagePill() const { return _pill; }
    [[nodiscard]] SetupBackButton* backButton() const { return _back; }
    [[nodiscard]] SetupDragArea* topBar() const { return _top; }
    // The device pixels per unit the shell was last painted at (a render into an image of another
    // ratio included); 0 before its first paint.
    [[nodiscard]] double paintedRatio() const { return _paintedRatio; }

signals:
    void back();

protected:
    void paintEvent(QPaintEvent* event) override;
    // A new page starts with the focus on its first control.
    void showEvent(QShowEvent* event) override;
    // The page's content offers a control it had none of on arrival (a Continue that shows once
    // the checks are in): the focus the bar held meanwhile goes to it, unless the user moved it.
    void contentControlsChanged();

private:
    // What the focus stood on for want of a control of the page's own on arrival.
    QPointer<QWidget> _arrivedOnBar;
    QMetaObject::Connection _arrivalWatch;
    SetupDragArea* _top = nullptr;
    SetupProgressBar* _bar = nullptr;
    SetupLanguagePill* _pill = nullptr;
    SetupBackButton* _back = nullptr;
    QWidget* _child = nullptr;
    double _paintedRatio = 0;
};

} // namespace vesk
