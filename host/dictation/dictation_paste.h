#pragma once

#include "engine/scheduler.h"
#include "platform/workspace.h"

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vesk::platform {
class ClipboardOffer;
class PasteKeystroke;
class Pasteboard;
class Permissions;
} // namespace vesk::platform

namespace vesk::host {

// How one paste ended.
enum class PasteOutcome {
    Pasted,       // pasted without a read receipt (into this program itself)
    Read,         // something read the pasted text
    NotRead,      // nothing read it in time, or the keystroke could not be posted; the text is on the clipboard
    NoTarget,     // no window to paste into; the text is on the clipboard
    AutoPasteOff, // not allowed to post keystrokes; the text is on the clipboard
};

// A text on the clipboard that tells whether anybody read it: offered lazily, so the first
// program that asks for it (the target, or any other) marks it read.
class PasteReceipt {
public:
    PasteReceipt(platform::Pasteboard& pasteboard, QString text);
    ~PasteReceipt();

    [[nodiscard]] const QString& text() const { return _text; }
    [[nodiscard]] bool isRead() const;
    // Runs once on the first read, from the event loop.
    void setOnRead(std::function<void()> onRead);
    // Puts the offer on the clipboard in place of its content; false when it could not.
    [[nodiscard]] bool place();
    // Unread, and nobody took the clipboard since it was placed: the plain text replaces
    // the offer, so the clipboard keeps the text on its own.
    void settle();

private:
    platform::Pasteboard& _pasteboard;
    QString _text;
    std::shared_ptr<platform::ClipboardOffer> _offer;
};

// Whether an application has anything on screen to paste into.
struct PasteTarget {
    // None of its on-screen windows is wider than 40 and taller than 20 points. No
    // application, or this program itself, is never missing.
    [[nodiscard]] static bool isMissing(const std::optional<platform::RunningApplication>& app,
                                        platform::Workspace& workspace);
};

// The paste into the application that had the focus: bringing it back to the front, the
// text on the clipboard with a read receipt, the keystroke, and the wait for the read.
// `done` runs at most once, on the event loop's thread, with the outcome and the
// application it concerned; a paste made stale by a newer activation never finishes.
class DictationPaste final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(PasteOutcome, std::optional<platform::RunningApplication>)>;

    static constexpr std::chrono::milliseconds pasteReadTimeout{800};
    static constexpr std::chrono::milliseconds activationTimeout{1000};
    // Time the activated window gets to take the keyboard focus.
    static constexpr std::chrono::milliseconds activatedSettleDelay{50};
    static constexpr std::chrono::milliseconds frontmostPasteDelay{150};

    DictationPaste(engine::Scheduler& scheduler, platform::Permissions& permissions, platform::Workspace& workspace,
                   platform::Pasteboard& pasteboard, platform::PasteKeystroke& keystroke, QObject* parent = nullptr);
    ~DictationPaste() override;

    [[nodiscard]] std::optional<platform::RunningApplication> frontmostApplication();
    // The application's icon; null when it has none.
    [[nodiscard]] QIcon icon(const std::optional<platform::RunningApplication>& app);

    // A dictation's text: into `target`, brought to the front first, or into whatever is
    // frontmost a moment later when there is none (or it ended).
    void deliverResult(const QString& text, std::optional<platform::RunningApplication> target, Done done);
    // Brings `app` to the front; `completion` runs once it is there, or after the timeout,
    // unless a newer activation started first.
    void activate(const platform::RunningApplication& app, std::function<void()> completion);
    // Into `app` as it stands, without bringing it to the front.
    void pasteAndConfirm(const QString& text, std::optional<platform::RunningApplication> app, Done done);
    // The text on the clipboard as plain text.
    void copyToClipboard(const QString& text);

    // Grows by one when an activation starts and by one when it finishes.
    [[nodiscard]] qint64 pasteGeneration() const { return _pasteGeneration; }

private:
    void cancelActivationObserver();
    // Posts the keystroke; false when it could not be posted.
    [[nodiscard]] bool pasteFromClipboard();

    engine::Scheduler& _scheduler;
    platform::Permissions& _permissions;
    platform::Workspace& _workspace;
    platform::Pasteboard& _pasteboard;
    platform::PasteKeystroke& _keystroke;
    qint64 _pasteGeneration = 0;
    QMetaObject::Connection _activationObserver;
    // The last provider-backed paste, kept while the clipboard may still ask it.
    std::shared_ptr<PasteReceipt> _pasteReceipt;
    // The last icon given and its picture: each new QIcon leaves its own scaled copies in Qt's
    // pixmap cache, which a new one every dictation would fill.
    QImage _iconImage;
    QIcon _icon;
};

} // namespace vesk::host
