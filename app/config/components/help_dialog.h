#pragma once

#include "app/config/components/glass_dialog.h"
#include "app/view_model/controllers/help/help_controller.h"

#include <QAbstractButton>
#include <QPointer>

#include <map>

class QLineEdit;
class QPlainTextEdit;

namespace vesk {

class GlassButton;
class GlassChip;
class GlassFieldSurface;
class VeskText;

// One picked screenshot, 70 x 70 with a round remove button at its top right; a broken-image
// mark when the file cannot be drawn. Files are read off the UI thread (screenshots are large)
// and kept small in a cache shared by every dialog; until then a plain tile shows.
class AttachmentThumbnail : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 70;

    explicit AttachmentThumbnail(const QString& path, QWidget* parent = nullptr);
    [[nodiscard]] bool isLoading() const { return _loading; }
    [[nodiscard]] bool isDrawable() const { return !_image.isNull(); }
    [[nodiscard]] QAbstractButton* removeButton() const { return _remove; }
    [[nodiscard]] QSize sizeHint() const override { return {kSide, kSide}; }

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showPicture(const QImage& image);

    QImage _image;
    bool _loading = true;
    QAbstractButton* _remove;
};

// The help form: report an issue or share feedback, with screenshots, sent by HelpController.
// Every change of the controller is shown at once; the draft stays in the controller.
class HelpDialog : public GlassDialog {
    Q_OBJECT
public:
    explicit HelpDialog(HelpController& controller, QWidget* parent = nullptr);

    // Over the window of `context`, with the default barrier; the result is not used.
    static QCoro::Task<void> show(QWidget* context, HelpController& controller);
    // The "Send Message" handler: the form's toasts, the send, and once it ends the dialog closes
    // with the result's toast, when it is still shown.
    QCoro::Task<void> send();

    [[nodiscard]] VeskText* title() const { return _title; }
    [[nodiscard]] GlassButton* closeButton() const { return _close; }
    [[nodiscard]] GlassButton* attachButton() const { return _attach; }
    [[nodiscard]] GlassButton* sendButton() const { return _send; }
    [[nodiscard]] GlassChip* tab(HelpDialogType type) const { return _tabs.at(type); }
    [[nodiscard]] GlassChip* requestChip(RequestType type) const { return _requestChips.at(type); }
    [[nodiscard]] QPlainTextEdit* messageField() const { return _message; }
    [[nodiscard]] QLineEdit* contactField() const { return _contact; }
    [[nodiscard]] GlassFieldSurface* contactSurface() const { return _contactSurface; }
    [[nodiscard]] QWidget* contactNote() const { return _accountNote; }
    [[nodiscard]] VeskText* contactError() const { return _contactError; }
    [[nodiscard]] QList<AttachmentThumbnail*> thumbnails() const;

private:
    void sync();
    void syncThumbnails();

    QPointer<HelpController> _controller;
    VeskText* _title = nullptr;
    VeskText* _intro = nullptr;
    GlassButton* _close = nullptr;
    std::map<HelpDialogType, GlassChip*> _tabs;
    std::map<HelpDialogType, VeskText*> _tabLabels;
    QWidget* _requestSection = nullptr;
    std::map<RequestType, GlassChip*> _requestChips;
    std::map<RequestType, VeskText*> _requestLabels;
    VeskText* _messageLabel = nullptr;
    QPlainTextEdit* _message = nullptr;
    QWidget* _attachmentSection = nullptr;
    QWidget* _thumbnailRow = nullptr;
    QStringList _shownAttachments;
    QWidget* _accountNote = nullptr;
    QWidget* _contactSection = nullptr;
    VeskText* _contactLabel = nullptr;
    VeskText* _relayNote = nullptr;
    QLineEdit* _contact = nullptr;
    GlassFieldSurface* _contactSurface = nullptr;
    VeskText* _contactError = nullptr;
    GlassButton* _attach = nullptr;
    GlassButton* _send = nullptr;
};

// "Support & Feedback": a small clear pill at the bottom left of its space that opens the help
// dialog with the root view's controller.
class HelpButton : public QWidget {
    Q_OBJECT
public:
    // `controller`: the form to show; none: the root view's.
    // Below the pill's face, left for its shadow.
    static constexpr int kShadowRoom = 12;

    explicit HelpButton(HelpController* controller = nullptr, QWidget* parent = nullptr);
    [[nodiscard]] GlassButton* button() const { return _button; }

private:
    QPointer<HelpController> _controller;
    GlassButton* _button;
};

} // namespace vesk
