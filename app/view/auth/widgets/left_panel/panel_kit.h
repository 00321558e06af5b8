#pragma once

// What the four sign-in panels share: the text models the screen keeps across panels, the
// a→b sizes, the title and subtitle, the flat text buttons and the form that validates fields.

#include "app/config/components/glass_control.h"
#include "engine/text_layout.h"

#include <QAbstractButton>
#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace vesk {

class CustomTextField;
class GlassButton;
class LoginController;
class VeskDots;
class VeskText;

// One text the screen owns while its panels come and go; a bound field shows and edits it.
class TextController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    [[nodiscard]] const QString& text() const { return _text; }
    void setText(const QString& text);
    void clear() { setText(QString()); }

signals:
    void textChanged(const QString& text);

private:
    QString _text;
};

// a→b: clamp(a × s, b, a).
[[nodiscard]] double scaledSize(double a, double b, double s);

// A flat text button: its label in one style, at an opacity, or three dots in its place.
class PanelTextButton : public GlassControl {
    Q_OBJECT
public:
    PanelTextButton(QString label, engine::TextStyle style, QWidget* parent = nullptr);
    void setTextOpacity(double opacity);
    void setShowsDots(bool dots, double dotSize = 4.5);
    [[nodiscard]] bool showsDots() const { return _dots != nullptr; }
    [[nodiscard]] double textOpacity() const { return _opacity; }
    [[nodiscard]] const engine::TextStyle& labelStyle() const { return _style; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    engine::TextStyle _style;
    double _opacity = 1;
    VeskDots* _dots = nullptr;
};

// A sign-in panel: a column stretched to the width, whose fields validate together.
class AuthPanel : public QWidget {
    Q_OBJECT
public:
    AuthPanel(LoginController* login, QWidget* parent);

signals:
    // The password field was submitted while the panel was not busy.
    void passwordSubmitted();

public:
    // Runs every field's validator (each shows its message); true when all pass. A failing check
    // puts the focus on the first field in error, whose description is its message.
    bool validate();
    [[nodiscard]] const std::vector<QPointer<CustomTextField>>& formFields() const { return _fields; }

protected:
    void showEvent(QShowEvent* event) override;
    // Shows and edits the model's text; the field takes part in validation.
    void bindField(CustomTextField* field, TextController* model);
    void leaveForm(CustomTextField* field);
    // Called on every status change of the login controller.
    virtual void refreshBusy() {}
    [[nodiscard]] QVBoxLayout* column() const { return _column; }
    [[nodiscard]] LoginController* login() const;
    void addTitle(const QString& title, const QString& subtitle, std::optional<double> titleSize = {},
                  std::optional<double> subtitleSize = {});
    // The panel's main action: a white round button of that height, added to the column.
    GlassButton* addMainButton(const QString& label, double height, double fontSize, const QString& name);
    // The address chosen in the first step, shown in a disabled field.
    CustomTextField* addAddressField(const QMargins& padding, TextController* model);
    // A hidden-text field with its eye, added to the column and bound to the model; submitting it
    // emits `submitted` unless the panel is busy.
    CustomTextField* addPasswordField(const QString& label, const QString& hint, const QMargins& padding,
                                      std::optional<QString> (*validator)(const QString&), TextController* model);
    [[nodiscard]] virtual bool panelBusy() const { return false; }
    // Called first in refreshBusy: a busy step disables its fields and links, which would leave
    // the focus nowhere, so it waits on `holder` (the busy main action, kept enabled) and goes
    // back where it was once the step is free again (a failed sign-in: the password).
    void holdFocusWhileBusy(bool busy, QWidget* holder);
    // A field's padding for a height, with its text at `fontSize`.
    [[nodiscard]] static QMargins paddingFor(double height, double fontSize);

private:
    QPointer<LoginController> _login;
    QVBoxLayout* _column;
    std::vector<QPointer<CustomTextField>> _fields;
    QPointer<QWidget> _focusBeforeBusy;
};

} // namespace vesk

namespace vesk {

// "By signing up, you agree to our Terms of Service and Privacy Policy.", the two names opening
// the web site's pages; made only when the product has a web site.
// A screen reader reads the sentence whole.
class TermsText : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString spokenText READ spokenText)
public:
    static constexpr const char* kTermsPath = "/terms-of-service";
    static constexpr const char* kPrivacyPath = "/privacy-policy";

    // Null without a web site.
    [[nodiscard]] static TermsText* create(const QString& site, QWidget* parent);
    TermsText(QString site, QWidget* parent = nullptr);
    // The link under a point of the widget, empty when none.
    [[nodiscard]] QString linkAt(const QPointF& point) const;
    [[nodiscard]] QString spokenText() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Piece {
        QString text;
        QString link;
        QRectF box;
    };
    void layoutPieces();
    QString _site;
    std::vector<Piece> _pieces;
};

// The brand row above the panels: a black mark 44 × s high and "Vesk".
class LogoWidget : public QWidget {
    Q_OBJECT
public:
    explicit LogoWidget(double scale, QWidget* parent = nullptr);
};

} // namespace vesk
