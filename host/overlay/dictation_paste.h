#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <optional>

namespace vesk::platform {
class Permissions;
}

namespace vesk::host {

// A running application as the paste sees it; the process id identifies it.
struct RunningApplication {
    qint64 pid = 0;
    QString name;
    QIcon icon;
    // This program itself.
    [[nodiscard]] bool isHost() const;
};

// How one paste ended.
enum class PasteOutcome {
    Pasted,       // pasted without a read receipt (into this program itself)
    Read,         // something read the pasted text
    NotRead,      // nothing read it in time; the text is on the clipboard
    NoTarget,     // no window to paste into; the text is on the clipboard
    AutoPasteOff, // not allowed to post keystrokes; the text is on the clipboard
};

// What the overlay controller asks of pasting. `done` runs once, on the main thread, with
// the outcome and the application it concerned.
class DictationPaste {
public:
    using Done = std::function<void(PasteOutcome, std::optional<RunningApplication>)>;
    virtual ~DictationPaste() = default;

    [[nodiscard]] virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // A dictation's text: into `target`, brought to the front first, or into whatever is
    // frontmost when there is none.
    virtual void deliverResult(const QString& text, std::optional<RunningApplication> target, Done done) = 0;
    // Into `app` as it stands, without bringing it to the front.
    virtual void pasteAndConfirm(const QString& text, std::optional<RunningApplication> app, Done done) = 0;
    // The text on the clipboard as plain text.
    virtual void copyToClipboard(const QString& text) = 0;
};

// Stands where the desktop's paste goes until it exists: no keystroke can be posted, so
// every text goes to the clipboard and is shown, and no dictation is lost.
class ClipboardOnlyPaste final : public DictationPaste {
public:
    explicit ClipboardOnlyPaste(platform::Permissions& permissions) : _permissions(permissions) {}

    [[nodiscard]] std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    void deliverResult(const QString& text, std::optional<RunningApplication> target, Done done) override;
    void pasteAndConfirm(const QString& text, std::optional<RunningApplication> app, Done done) override;
    void copyToClipboard(const QString& text) override;

private:
    platform::Permissions& _permissions;
};

} // namespace vesk::host
