#pragma once

#include "platform/file_chooser.h"

#include <deque>
#include <vector>

namespace vesk::platform {

// Answers from a script, one per panel; a panel without a scripted answer is cancelled.
class HeadlessFileChooser final : public FileChooser {
public:
    enum class Panel { openOne, openSeveral, save };

    [[nodiscard]] std::optional<QString> chooseFile(const FileChooserRequest& request) override;
    [[nodiscard]] QStringList chooseFiles(const FileChooserRequest& request) override;
    [[nodiscard]] std::optional<QString> chooseSaveLocation(const FileChooserRequest& request) override;

    // The user's next choice in a one-file or save panel: a path, or nothing for cancel.
    void scriptAnswer(std::optional<QString> path) { _answers.push_back(std::move(path)); }
    // The user's next choice in a several-files panel: the paths, or none for cancel.
    void scriptFiles(QStringList paths) { _fileLists.push_back(std::move(paths)); }
    [[nodiscard]] const std::vector<FileChooserRequest>& requests() const { return _requests; }
    // Which panel each request opened, in the same order.
    [[nodiscard]] const std::vector<Panel>& panels() const { return _panels; }

private:
    std::optional<QString> nextAnswer();

    std::deque<std::optional<QString>> _answers;
    std::deque<QStringList> _fileLists;
    std::vector<FileChooserRequest> _requests;
    std::vector<Panel> _panels;
};

} // namespace vesk::platform
