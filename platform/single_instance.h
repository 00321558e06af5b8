#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace vesk::platform {

// What one start of the program asks for: links, files, or (neither) to bring the app back.
struct LaunchRequest {
    QStringList urls;
    QStringList files; // absolute paths

    [[nodiscard]] bool isReopen() const { return urls.isEmpty() && files.isEmpty(); }
    // Arguments without the program name; relative paths are resolved against `workingDir`.
    [[nodiscard]] static LaunchRequest fromArguments(const QStringList& arguments, const QString& workingDir);
    [[nodiscard]] QByteArray encode() const;
    [[nodiscard]] static std::optional<LaunchRequest> decode(const QByteArray& line);
    bool operator==(const LaunchRequest&) const = default;
};

// One running instance per user: the first start listens on a local socket in the
// private folder; later starts hand their request to it and end. Only peers of our
// own user id are served, and requests are only sent to a server of our own user id.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // Standalone: forwarding could not be set up here, so this start runs on its own.
    // NoAnswer: an instance holds the claim but did not take the request.
    enum class Role { Primary, Forwarded, Standalone, NoAnswer };

    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the primary instance, or forwards `request` to the one already running.
    [[nodiscard]] Role claim(const LaunchRequest& request);
    [[nodiscard]] QString socketPath() const;

signals:
    void requestReceived(const vesk::platform::LaunchRequest& request);

private:
    [[nodiscard]] bool listen();
    [[nodiscard]] bool forward(const LaunchRequest& request);
    void accept();
    void serve(QLocalSocket* socket);

    QString _folder;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
};

// The peer's user id of a connected local socket, or nothing when it cannot be read.
[[nodiscard]] std::optional<unsigned> peerUid(qintptr socketDescriptor);

} // namespace vesk::platform
