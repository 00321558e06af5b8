/*
 * Hands dictated text to the clipboard, the one way of delivery here. deliverResult and
 * pasteAndConfirm end in the same steps: copy first, then report through done before returning,
 * with the application passed back unchanged.
 */
#include "host/overlay/dictation_paste.h"

#include "engine/log.h"
#include "platform/permissions.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

namespace vesk::host {

bool RunningApplication::isHost() const { return pid == QCoreApplication::applicationPid(); }

void ClipboardOnlyPaste::deliverResult(const QString& text, std::optional<RunningApplication> target, Done done) {
    pasteAndConfirm(text, std::move(target), std::move(done));
}

void ClipboardOnlyPaste::pasteAndConfirm(const QString& text, std::optional<RunningApplication> app, Done done) {
    copyToClipboard(text);
    if (!_permissions.isAccessibilityTrusted(false)) {
        engine::logLine(
            QStringLiteral("[DictationOverlay] ⚠️ Accessibility permission not granted — cannot auto-paste."));
        done(PasteOutcome::AutoPasteOff, std::move(app));
        return;
    }
    // Even with the permission granted nothing is pasted, so the outcome is NoTarget whether or
    // not an application was given.
    done(PasteOutcome::NoTarget, std::move(app));
}

void ClipboardOnlyPaste::copyToClipboard(const QString& text) {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

} // namespace vesk::host
