#pragma once

#include <QUrl>

namespace vesk::engine {

// Opens a web link in the user's default browser; the host implements it.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // True when the desktop took the link.
    virtual bool openUrl(const QUrl& url) = 0;
};

} // namespace vesk::engine
