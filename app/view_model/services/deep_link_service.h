#pragma once

#include <QObject>
#include <QUrl>

#include <memory>

namespace vesk {

namespace engine {
class DeepLinks;
}

// One stream of the application's links: the launch link, later links of the deep-link
// plug-in and those the host forwards. Links sent while nobody listens are dropped.
class DeepLinkService : public QObject {
    Q_OBJECT
public:
    // A null plug-in leaves only the forwarded links.
    explicit DeepLinkService(std::shared_ptr<engine::DeepLinks> plugin, QObject* parent = nullptr);
    ~DeepLinkService() override;

    // Asks for the launch link on the next turn of the event loop, and listens for later ones.
    void initialize();
    void addUri(const QUrl& uri);

    // The link as logs may show it: its scheme and host only ("veskvoice://callback"); nothing for text that is no URL.
    [[nodiscard]] static QString forLog(const QUrl& uri);
    [[nodiscard]] static QString forLog(const QString& text);
    // The browser's return after a sign-in: veskvoice://callback or a path of /callback.
    [[nodiscard]] static bool isAuthCallback(const QUrl& uri);

signals:
    void uriReceived(const QUrl& uri);

private:
    void checkInitialLink();
    std::shared_ptr<engine::DeepLinks> _plugin;
};

} // namespace vesk
