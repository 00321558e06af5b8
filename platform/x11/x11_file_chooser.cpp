/*
 * Turns a request into one modal Qt file dialog and hands back the chosen paths. The three public
 * methods differ in the accept and file modes they pass to a shared helper. The two that want a
 * single path take the front of its list, so a cancelled dialog becomes nullopt there and an empty
 * list in the multiple choice.
 */
#include "platform/x11/x11_file_chooser.h"

#include <QFileDialog>

namespace vesk::platform {
namespace {

// The chosen paths, empty when the dialog was cancelled.
QStringList run(const FileChooserRequest& request, QFileDialog::AcceptMode accept, QFileDialog::FileMode mode) {
    QFileDialog dialog;
    dialog.setWindowTitle(request.title);
    if (!request.prompt.isEmpty()) dialog.setLabelText(QFileDialog::Accept, request.prompt);
    dialog.setAcceptMode(accept);
    dialog.setFileMode(mode);
    // Qt takes the globs from the parentheses, separated by spaces: title Pick with patterns *.png
    // and *.jpg gives "Pick (*.png *.jpg)".
    if (!request.patterns.isEmpty())
        dialog.setNameFilter(request.title + QStringLiteral(" (") + request.patterns.join(QLatin1Char(' '))
                             + QLatin1Char(')'));
    if (!request.suggestedName.isEmpty()) dialog.selectFile(request.suggestedName);
    if (dialog.exec() != QDialog::Accepted) return {};
    QStringList chosen = dialog.selectedFiles();
    chosen.removeAll(QString());
    return chosen;
}

std::optional<QString> first(const QStringList& paths) {
    if (paths.isEmpty()) return std::nullopt;
    return paths.front();
}

} // namespace

std::optional<QString> X11FileChooser::chooseFile(const FileChooserRequest& request) {
    return first(run(request, QFileDialog::AcceptOpen, QFileDialog::ExistingFile));
}

QStringList X11FileChooser::chooseFiles(const FileChooserRequest& request) {
    return run(request, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles);
}

std::optional<QString> X11FileChooser::chooseSaveLocation(const FileChooserRequest& request) {
    return first(run(request, QFileDialog::AcceptSave, QFileDialog::AnyFile));
}

} // namespace vesk::platform
