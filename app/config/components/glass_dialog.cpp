#include "app/config/components/glass_dialog.h"

#include "app/config/components/backdrop_blur.h"
#include "app/config/components/glass_button.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_motion.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "engine/colors.h"
#include "engine/curves.h"
#include "engine/focus.h"

#include <QApplication>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace vesk {

namespace {

constexpr double kFromScale = 0.96;
const QColor kDefaultBarrier = QColor(0, 0, 0, 56); // black at 22 %

double easeInCubic(double t) { return engine::curves::cubicBezier(0.55, 0.055, 0.675, 0.19, t); }

// The stage the content stands on, as large as the window, the content centred on it within the
// dialog frame's insets.
class DialogStage final : public QWidget {
public:
    explicit DialogStage(QWidget* content) : _content(content) {
        setAttribute(Qt::WA_TranslucentBackground);
        content->setParent(this);
    }

    void place() {
        if (!_content) return;
        QMargins insets;
        if (auto* dialog = qobject_cast<GlassDialog*>(_content.data())) insets = dialog->insetPadding();
        const QRect room = rect().marginsRemoved(insets);
        QSize s = _content->sizeHint().expandedTo(_content->minimumSize());
        s.setWidth(std::min(s.width(), room.width()));
        if (_content->hasHeightForWidth()) s.setHeight(_content->heightForWidth(s.width()));
        s.setHeight(std::min(s.height(), room.height()));
        QRect at(QPoint(0, 0), s);
        at.moveCenter(room.center());
        _content->setGeometry(at);
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest) place();
        return QWidget::event(e);
    }

private:
    QPointer<QWidget> _content;
};

engine::Navigator* navigatorFor(QWidget* context) {
    if (!context) return nullptr;
    if (auto* navigator = engine::Navigator::of(context)) return navigator;
    return context->window()->findChild<engine::Navigator*>();
}

} // namespace

QCoro::Task<engine::RouteResult> showVeskDialog(QWidget* context, VeskDialogBuilder builder,
                                                std::optional<QColor> barrierColor) {
    engine::Navigator* navigator = navigatorFor(context);
    if (!navigator) co_return std::nullopt;
    auto* host = new VeskDialog(barrierColor.value_or(kDefaultBarrier), builder);
    // The host dims the window and takes the clicks outside the content itself. What moves on
    // the page beneath (a demo, a carousel) stands still under the dim while the dialog is open,
    // so its glass is not blurred again at every frame of it.
    engine::ModalOptions options(QStringLiteral("vesk_dialog"), false, QColor(Qt::transparent));
    options.freezesPages = true;
    auto shown = navigator->showModal(host, options);
    engine::RouteResult result = co_await shown;
    co_return result;
}

bool closeVeskDialog(QWidget* inside, engine::RouteResult result) {
    VeskDialog* dialog = VeskDialog::of(inside);
    return dialog && dialog->close(std::move(result));
}

// --- VeskDialog

VeskDialog::VeskDialog(QColor barrier, const VeskDialogBuilder& builder) : _barrier(barrier) {
    // A screen reader meets a dialog named by its title; the dim itself is no stop of its own.
    setAccessibleRole(this, QAccessible::Dialog);
    setObjectName(QStringLiteral("veskDialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    QWidget* content = builder ? builder(this) : nullptr;
    if (!content) content = new QWidget;
    _content = content;
    _stage = new DialogStage(content);
    _stage->setParent(this);
    _fade.setContent(_stage);
    // The opener: the control just clicked (a click leaves the focus where it was), else what
    // has the focus (a key pressed on it).
    QWidget* focused = QApplication::focusWidget();
    GlassControl* pressed = GlassControl::lastPressed();
    const bool clicked = pressed && (pressed == focused || pressed->underMouse());
    _openedByKeyboard = focused && (!clicked || pressed == focused);
    _opener = clicked ? static_cast<QWidget*>(pressed) : focused;
    setProgress(0);
    _animation.start(
        0, 1, kEnter, [this](double a) { setProgress(a); }, engine::curves::linear);
}

VeskDialog* VeskDialog::of(QWidget* inside) {
    for (QWidget* w = inside; w; w = w->parentWidget())
        if (auto* dialog = qobject_cast<VeskDialog*>(w)) return dialog;
    return nullptr;
}

bool VeskDialog::close(engine::RouteResult result) {
    if (_closing) return false;
    engine::Navigator* navigator = engine::Navigator::of(this);
    const engine::Route* top = navigator ? navigator->currentRoute() : nullptr;
    if (!top || top->page() != this) return false;
    _closing = true;
    return navigator->pop(std::move(result));
}

bool VeskDialog::focusNextPrevChild(bool next) {
    QWidget* from = focusWidget() && isAncestorOf(focusWidget()) ? focusWidget() : this;
    // With nothing else to go to, the focus stays where it is.
    if (QWidget* w = engine::nextTabStop(from, next, this)) w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void VeskDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once the navigator has placed it and given it the focus.
    focusFirstControlSoon(this, _openedByKeyboard ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

void VeskDialog::returnFocus() {
    QWidget* opener = _opener.data();
    // An opener shown only while its row is hovered or focused (a row's Edit) hands the focus to
    // the row it stands in.
    if (opener && !opener->isVisible())
        while (opener->parentWidget() && !opener->isWindow()
               && !(opener->isVisible() && opener->isEnabled() && (opener->focusPolicy() & Qt::TabFocus)))
            opener = opener->parentWidget();
    if (!opener || isAncestorOf(opener) || !opener->isVisible() || !opener->isEnabled()) return;
    if (QWidget* now = QApplication::focusWidget(); now && now != this && !isAncestorOf(now)) return;
    opener->setFocus(_openedByKeyboard ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

void VeskDialog::playExit(std::function<void()> done) {
    returnFocus();
    _closing = true;
    _leaving = true;
    if (_a <= 0) {
        done();
        return;
    }
    const auto length = std::chrono::milliseconds(std::max<qint64>(1, std::llround(double(kExit.count()) * _a)));
    _animation.start(
        _a, 0, length, [this](double a) { setProgress(a); }, engine::curves::linear, std::move(done));
}

double VeskDialog::opacity() const { return engine::curves::easeOut(_a); }

double VeskDialog::scale() const {
    // Grows in on the kit's curve and shrinks back on an ease-in cubic.
    const double c = _leaving ? easeInCubic(_a) : glassEase(_a);
    return kFromScale + (1 - kFromScale) * c;
}

QSize VeskDialog::sizeHint() const { return parentWidget() ? parentWidget()->size() : QSize(); }

void VeskDialog::setProgress(double a) {
    _a = a;
    BackdropBlur::invalidate(this); // the dim beneath the dialog's glass changes
    _fade.set(opacity(), 0, scale());
    update();
}

void VeskDialog::resizeEvent(QResizeEvent*) { _fade.place(); }

void VeskDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), engine::colors::scaleOpacity(_barrier, opacity()));
    _fade.paint(p);
}

void VeskDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        close(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(e);
}

bool VeskDialog::outsideContent(const QPointF& at) const {
    // The content's place on the stage, which stands over this page once in place.
    return _content && !_content->geometry().contains(at.toPoint());
}

void VeskDialog::mousePressEvent(QMouseEvent* e) {
    e->accept(); // nothing beneath takes the click
    _pressedOutside = outsideContent(e->position());
}

void VeskDialog::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    const bool outside = _pressedOutside && outsideContent(e->position());
    _pressedOutside = false;
    if (outside) close(std::nullopt);
}

GlassButton* dialogCloseButton(QWidget* dialog) {
    GlassButton::Params close;
    close.icon = QStringLiteral("icons/close.svg");
    close.size = GlassSize::small;
    close.tone = GlassTone::clear;
    close.ink = VeskTheme::lightTheme().colorScheme.tertiary; // the theme's grey
    close.padding = QMarginsF();
    close.tooltip = QStringLiteral("Close");
    auto* button = new GlassButton(close);
    QObject::connect(button, &QAbstractButton::clicked, dialog, [dialog] { closeVeskDialog(dialog); });
    return button;
}

// --- GlassDialog

double GlassDialog::radiusFor(const Params& params) {
    if (params.radius) return *params.radius;
    if (params.shape) return params.shape->topLeft;
    return 24;
}

GlassDialog::GlassDialog(Params params, QWidget* parent)
    : GlassPanel(params.child, radiusFor(params), std::nullopt, VeskGlass::dialog(), parent),
      _insets(params.insetPadding.value_or(QMargins(40, 24, 40, 24))) {
    setBlur(kBackdropBlur);
}

void GlassDialog::mousePressEvent(QMouseEvent* event) {
    event->accept(); // a click on the dialog's body is not a click outside it
}

// --- showVeskChoice, showVeskConfirm

namespace {

QWidget* choiceContent(QWidget* dialog, const QString& title, const QString& message,
                       const std::vector<VeskChoice>& choices) {
    auto* box = new QWidget;
    // A third button needs more than the two's width, or its label is cut short.
    box->setFixedWidth(choices.size() > 2 ? 460 : 400);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(0);

    auto* heading = VeskText::heading(title, jakartaStyle(18, 700, Qt::black, -0.3), 2);
    heading->setMaxLines(0);
    heading->setObjectName(QStringLiteral("veskConfirmTitle"));
    column->addWidget(heading);
    column->addSpacing(8);

    auto* body = new VeskText(message, interStyle(13.5, 400, VeskColors::mutedInk(), 0, 1.5));
    body->setMaxLines(0);
    body->setObjectName(QStringLiteral("veskConfirmMessage"));
    column->addWidget(body);
    column->addSpacing(22);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addStretch(1);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const VeskChoice& choice = choices[i];
        const engine::EncodableValue answer(static_cast<int32_t>(i));
        if (i > 0) row->addSpacing(8);
        if (choice.look == VeskChoice::Look::quiet) {
            auto* quiet = new QPushButton(choice.label);
            quiet->setFlat(true);
            quiet->setObjectName(choice.objectName);
            quiet->setProperty("veskLabelColor", VeskColors::mutedInk());
            quiet->setProperty("veskLabelWeight", 500);
            QObject::connect(quiet, &QPushButton::clicked, dialog, [dialog, answer] { closeVeskDialog(dialog, answer); });
            row->addWidget(quiet);
            continue;
        }
        GlassButton::Params p;
        p.label = choice.label;
        p.size = GlassSize::medium;
        p.tone = GlassTone::clear;
        if (choice.look == VeskChoice::Look::destructive) p.ink = VeskTheme::lightTheme().colorScheme.error;
        auto* button = new GlassButton(p);
        QObject::connect(button, &GlassButton::clicked, dialog, [dialog, answer] { closeVeskDialog(dialog, answer); });
        button->setObjectName(choice.objectName);
        row->addWidget(button);
    }
    column->addLayout(row);

    GlassDialog::Params frame;
    frame.child = box;
    frame.radius = 22;
    return new GlassDialog(frame);
}

} // namespace

QCoro::Task<std::optional<int>> showVeskChoice(QWidget* context, QString title, QString message,
                                               std::vector<VeskChoice> choices) {
    const std::size_t count = choices.size();
    auto shown = showVeskDialog(context, [title, message, choices = std::move(choices)](QWidget* dialog) {
        return choiceContent(dialog, title, message, choices);
    });
    const engine::RouteResult result = co_await shown;
    const int32_t* index = result ? result->getIf<int32_t>() : nullptr;
    if (index == nullptr || *index < 0 || std::size_t(*index) >= count) co_return std::nullopt;
    co_return *index;
}

QCoro::Task<bool> showVeskConfirm(QWidget* context, QString title, QString message, QString confirmLabel) {
    auto asked = showVeskChoice(context, std::move(title), std::move(message),
                                {{QStringLiteral("Cancel"), VeskChoice::Look::quiet, QStringLiteral("veskConfirmCancel")},
                                 {std::move(confirmLabel), VeskChoice::Look::destructive,
                                  QStringLiteral("veskConfirmButton")}});
    const std::optional<int> answer = co_await asked;
    co_return answer == 1;
}

} // namespace vesk
