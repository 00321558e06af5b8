#include "app/config/components/delete_account_dialog.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/support_dialog_parts.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "app/utils/snackbar_utils.h"

#include "engine/async.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vesk {
namespace {

namespace parts = support_dialog;

// "Cancel": bold grey text at 13 px, padding 16 by 8, a click cursor.
class TextButton final : public QAbstractButton {
public:
    explicit TextButton(const QString& text) {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        _style = withColor(interStyle(13, 700), parts::kGrey);
    }
    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetricsF m(engine::TextLayout::font(_style));
        return QSizeF(m.horizontalAdvance(text()) + 32, m.height() + 16).toSize();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        engine::TextLayout::paint(p, QRectF(rect()), text(), _style, Qt::AlignCenter, 1);
    }

private:
    engine::TextStyle _style;
};

GlassDialog::Params frame() {
    auto* box = new QWidget;
    box->setFixedWidth(parts::kWidth);
    box->setMaximumHeight(parts::kMaxHeight);
    GlassDialog::Params params;
    params.child = box;
    params.radius = parts::kRadius;
    return params;
}

} // namespace

DeleteAccountDialog::DeleteAccountDialog(DeleteAccountController& controller, QWidget* parent)
    : GlassDialog(frame(), parent), _controller(&controller) {
    auto* column = new QVBoxLayout(child());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(parts::header(VeskText::heading(QStringLiteral("Delete Account"), parts::titleStyle(), 2), &_close));

    auto* body = new QWidget;
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(parts::kInset, parts::kInset, parts::kInset, parts::kInset);
    content->setSpacing(0);
    auto* intro = new VeskText(
        QStringLiteral("We're sorry to see you go. Please let us know why you'd like to delete your account."),
        parts::introStyle());
    intro->setMaxLines(0);
    content->addWidget(intro);
    content->addSpacing(24);
    const QString question = QStringLiteral("Why are you leaving?");
    content->addWidget(new VeskText(question, parts::labelStyle()));
    content->addSpacing(8);
    _reason = new QPlainTextEdit;
    _reason->setAccessibleName(question);
    content->addWidget(parts::textArea(_reason, QStringLiteral("Share your reason here...")));
    connect(_reason, &QPlainTextEdit::textChanged, this, [this] {
        if (_controller) _controller->setReason(_reason->toPlainText());
    });
    content->addSpacing(16);
    content->addWidget(new parts::NoteBox(QStringLiteral("icons/exclamationmark.triangle.fill.svg"),
                                          QStringLiteral("Your recordings and personal data will be permanently "
                                                         "deleted within 30 days."),
                                          parts::kRed));
    content->addStretch(1);
    column->addWidget(parts::scrolling(body), 1);

    auto* bar = new parts::BottomBar;
    bar->row()->addStretch(1);
    _cancel = new TextButton(QStringLiteral("Cancel"));
    connect(_cancel, &QAbstractButton::clicked, this, [this] { (void)closeVeskDialog(this); });
    bar->row()->addWidget(_cancel);
    bar->row()->addSpacing(12);
    GlassButton::Params remove;
    remove.label = QStringLiteral("Delete Account");
    remove.size = GlassSize::medium;
    remove.tone = GlassTone::clear;
    remove.ink = parts::kRed;
    remove.width = 160;
    _delete = new GlassButton(remove);
    connect(_delete, &QAbstractButton::clicked, this,
            [this] { engine::fireAndForget(requestDeletion(), "DeleteAccountDialog: the request"); });
    bar->row()->addWidget(_delete);
    column->addWidget(bar);

    connect(&controller, &engine::ChangeNotifier::changed, this, &DeleteAccountDialog::sync);
    sync();
}

void DeleteAccountDialog::sync() {
    if (!_controller) return;
    if (_reason->toPlainText() != _controller->reason()) _reason->setPlainText(_controller->reason());
    const bool loading = _controller->deleteStatus().status == Status::loading;
    _delete->setLoading(loading);
    _delete->setEnabled(loading || !_controller->reason().trimmed().isEmpty());
}

QCoro::Task<void> DeleteAccountDialog::requestDeletion() {
    QPointer<DeleteAccountController> controller = _controller;
    if (!controller) co_return;
    QPointer<DeleteAccountDialog> self(this);
    auto sending = controller->sendDeletionRequest();
    const bool sent = co_await sending;
    if (!self) co_return;
    VeskDialog* dialog = VeskDialog::of(self);
    if (dialog == nullptr || dialog->isClosing()) co_return;
    (void)closeVeskDialog(self);
    SnackbarUtils::showResponsiveSnackBar(sent ? QStringLiteral("Deletion request sent successfully")
                                               : QStringLiteral("Failed to send request. Please try again later."),
                                          sent ? SnackbarType::success : SnackbarType::error);
}

QCoro::Task<void> DeleteAccountDialog::show(QWidget* context, DeleteAccountController& controller) {
    QPointer<DeleteAccountController> form(&controller);
    auto shown = showVeskDialog(context, [form](QWidget*) -> QWidget* {
        return form ? new DeleteAccountDialog(*form) : new QWidget;
    });
    (void)co_await shown;
}

} // namespace vesk
