/*
 * Logs each panel's request and kind, then hands out the oldest scripted answer. One-file and save
 * panels draw from one queue, so their answers must be scripted in the order the panels open.
 */
#include "platform/headless/headless_file_chooser.h"

namespace vesk::platform {

// An empty queue and a scripted cancel look the same to the caller, but the cancel uses up its
// entry.
std::optional<QString> HeadlessFileChooser::nextAnswer() {
    if (_answers.empty()) return std::nullopt;
    std::optional<QString> answer = std::move(_answers.front());
    _answers.pop_front();
    return answer;
}

std::optional<QString> HeadlessFileChooser::chooseFile(const FileChooserRequest& request) {
    _requests.push_back(request);
    _panels.push_back(Panel::openOne);
    return nextAnswer();
}

QStringList HeadlessFileChooser::chooseFiles(const FileChooserRequest& request) {
    _requests.push_back(request);
    _panels.push_back(Panel::openSeveral);
    if (_fileLists.empty()) return {};
    QStringList answer = std::move(_fileLists.front());
    _fileLists.pop_front();
    return answer;
}

std::optional<QString> HeadlessFileChooser::chooseSaveLocation(const FileChooserRequest& request) {
    _requests.push_back(request);
    _panels.push_back(Panel::save);
    return nextAnswer();
}

} // namespace vesk::platform
