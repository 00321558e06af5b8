#pragma once

#include "platform/file_chooser.h"

#include <deque>
#include <vector>

namespace vesk::platform {

// Answers from a script, one per panel; a panel without a scripted answer is cancelled.
class HeadlessFileChooser final : public FileChooser {
public:
    [[nodiscard]] std::optional<QString> chooseFile(const FileChooserRequest& request) override;

    // The user's next choice: a path, or nothing for cancel.
    void scriptAnswer(std::optional<QString> path) { _answers.push_back(std::move(path)); }
    [[nodiscard]] const std::vector<FileChooserRequest>& requests() const { return _requests; }

private:
    std::deque<std::optional<QString>> _answers;
    std::vector<FileChooserRequest> _requests;
};

} // namespace vesk::platform
