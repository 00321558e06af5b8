#pragma once

#include <QString>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

namespace engine {
class PluginRegistry;
}

// Opens links outside the application, in the program that handles them; false, never an
// error, when a link does not parse or cannot be opened.
class UrlLauncherUtils {
public:
    // Where the host's link opener is found; set once at start-up.
    static void setPlugins(engine::PluginRegistry* plugins);

    static QCoro::Task<bool> openUrl(QString link);
    static QCoro::Task<bool> openInBrowser(QString link);
};

} // namespace vesk
