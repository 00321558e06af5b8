#include "platform/headless/headless_file_chooser.h"

namespace vesk::platform {

std::optional<QString> HeadlessFileChooser::chooseFile(const FileChooserRequest& request) {
    _requests.push_back(request);
    if (_answers.empty()) return std::nullopt;
    std::optional<QString> answer = std::move(_answers.front());
    _answers.pop_front();
    return answer;
}

} // namespace vesk::platform
