#pragma once

#include "host/voice_intro/intro_motion.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace vesk::host {

class GlassButton;
struct GlassField;
class GlassFieldContainer;
class VoiceIntroModel;

// The name step's panel: first and last name side by side, a round arrow that submits, and
// under them the keyboard hint or the current message. A failed check shakes the row once.
class NameEntry final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kFieldWidth = 220, kFieldHeight = 48, kSpacing = 10, kRowGap = 14;
    // Room around the row for the glass's shadows and rings.
    static constexpr int kMargin = 28;
    static constexpr double kShakeAmplitude = 8;

    NameEntry(VoiceIntroModel& model, std::function<bool()> advance, std::function<void()> submit, QString iconFolder,
              QWidget* parent = nullptr);

    // The first name, trimmed of space-like separators and tabs, is not empty.
    [[nodiscard]] bool canSubmit() const;
    [[nodiscard]] std::optional<int> focused() const { return _focused; }
    [[nodiscard]] GlassFieldContainer* firstField() const { return _first; }
    [[nodiscard]] GlassFieldContainer* lastField() const { return _last; }
    [[nodiscard]] GlassButton* submitButton() const { return _submit; }
    // The message line as shown: the error, else the hint.
    [[nodiscard]] QString message() const;
    // Whether the line says what is wrong with the names, and where its text stands.
    [[nodiscard]] bool showsError() const;
    [[nodiscard]] QRect messageRect() const;
    [[nodiscard]] QColor messageColor() const;
    // The row's horizontal offset of the shake now.
    [[nodiscard]] double shakeOffset() const;
    // sin(travel × 6π) × 8.
    [[nodiscard]] static double shake(double travel);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    // A reader finds the message on the fields, and hears it as each rejected attempt sets it.
    void describeError();
    void announceError();
    [[nodiscard]] GlassField firstValue();
    [[nodiscard]] GlassField lastValue();
    void focusReport(int index, bool focused);
    void layoutRow();

    QPointer<VoiceIntroModel> _model;
    std::function<bool()> _advance;
    std::function<void()> _submitAction;
    GlassFieldContainer* _first = nullptr;
    GlassFieldContainer* _last = nullptr;
    GlassButton* _submit = nullptr;
    std::optional<int> _focused;
    QString _seenFirst, _seenLast;
    int _seenShake = 0;
    std::optional<QString> _seenError;
    IntroMotion _firstFocus{0, [this] { layoutRow(); }};
    IntroMotion _lastFocus{0, [this] { layoutRow(); }};
    IntroMotion _submitOpacity{0.4, [this] { layoutRow(); }};
    IntroMotion _travel{0, [this] { layoutRow(); }};
    IntroMotion _errorShown{0, [this] { update(); }};
};

} // namespace vesk::host
