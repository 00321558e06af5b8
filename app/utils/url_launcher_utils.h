#pragma once

#include <QString>

#include <memory>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

namespace engine {
class UrlLauncher;
}

// Opens links outside the application, in the program that handles them; false, never an
// error, when a link does not parse or cannot be opened. The root view makes one over the host's
// link opener and hands it to the screens that open links; a copy shares the opener.
class UrlLauncherUtils {
public:
    // Null: no link opens.
    explicit UrlLauncherUtils(std::shared_ptr<engine::UrlLauncher> launcher = nullptr);

    // The task keeps the opener alive, so it may outlive this value.
    [[nodiscard]] QCoro::Task<bool> openUrl(QString link) const;
    [[nodiscard]] QCoro::Task<bool> openInBrowser(QString link) const;

private:
    std::shared_ptr<engine::UrlLauncher> _launcher;
};

} // namespace vesk
