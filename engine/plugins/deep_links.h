#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace vesk::engine {

// Links of the application's URL scheme as the desktop delivers them; the host implements it.
class DeepLinks {
public:
    virtual ~DeepLinks() = default;
    // The link the process was started with, or an empty URL.
    virtual QUrl initialLink() = 0;
    // Installs the one receiver of later links and of delivery failures, replacing any earlier one.
    virtual void setLinkHandler(std::function<void(const QUrl& link)> onLink,
                                std::function<void(const QString& error)> onError) = 0;
};

} // namespace vesk::engine
