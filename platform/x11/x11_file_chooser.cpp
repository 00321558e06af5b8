#include "platform/x11/x11_file_chooser.h"

#include <QFileDialog>

namespace vesk::platform {

std::optional<QString> X11FileChooser::chooseFile(const FileChooserRequest& request) {
    QFileDialog dialog;
    dialog.setWindowTitle(request.title);
    dialog.setLabelText(QFileDialog::Accept, request.prompt);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!request.patterns.isEmpty())
        dialog.setNameFilter(request.title + QStringLiteral(" (") + request.patterns.join(QLatin1Char(' '))
                             + QLatin1Char(')'));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return chosen.front();
}

} // namespace vesk::platform
