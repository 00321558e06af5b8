#pragma once

#include "app/config/components/glass_dialog.h"
#include "app/view_model/controllers/account/delete_account_controller.h"

#include <QPointer>

class QAbstractButton;
class QPlainTextEdit;

namespace vesk {

class GlassButton;

// "Delete Account": asks why, and sends the deletion request through DeleteAccountController.
class DeleteAccountDialog : public GlassDialog {
    Q_OBJECT
public:
    explicit DeleteAccountDialog(DeleteAccountController& controller, QWidget* parent = nullptr);

    // Over the window of `context`, with the default barrier; the result is not used.
    static QCoro::Task<void> show(QWidget* context, DeleteAccountController& controller);
    // The "Delete Account" handler: the request, then, when the dialog is still shown, it closes
    // with the result's toast.
    QCoro::Task<void> requestDeletion();

    [[nodiscard]] GlassButton* closeButton() const { return _close; }
    [[nodiscard]] QAbstractButton* cancelButton() const { return _cancel; }
    [[nodiscard]] GlassButton* deleteButton() const { return _delete; }
    [[nodiscard]] QPlainTextEdit* reasonField() const { return _reason; }

private:
    void sync();

    QPointer<DeleteAccountController> _controller;
    GlassButton* _close = nullptr;
    QAbstractButton* _cancel = nullptr;
    GlassButton* _delete = nullptr;
    QPlainTextEdit* _reason = nullptr;
};

} // namespace vesk
